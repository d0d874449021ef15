#pragma once
// Keeps the tablet informed of the Mac's screens and places the virtual display beside them.
// Publishes global.screen.allScreens at each host connection and display reconfiguration; while a
// host is connected keeps global.screen.selectedScreenIndex on the streamed screen and follows
// the tablet when it picks another. Moves the virtual display on request (ending its mirroring
// first) with a permanent display configuration, and opens the display settings.
//
// A process-wide singleton (sharedManager); tests make their own with an environment. Tablet
// requests arrive on a receive thread and are carried to the main queue: moves coalesce (the
// latest wins), display-settings requests are served at most once per 2 s. Everything else runs
// on the main thread.
//
// Main-loop bound under any flood of channel-14 messages: at most one move waits for the main
// queue (a later one replaces it on the receive thread), so a main-loop turn makes at most one
// display configuration however many moves arrive, and the next move is queued behind whatever
// else waits by then; at most one settings pane opens per 2 s. The lines a move ends with are
// throttled, each kind to a few a second.
#include <Nexel/QVNexelServiceObserver.h>
#include <ScreenArrangement/QVScreenArrangementGeometry.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Display/Display.h>
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
class Screen;
}
class QVLogThrottle;

struct QVScreenArrangementEnvironment {
    // The screen of the screen manager's selection, and the screen manager's setSelectedScreen.
    std::function<std::shared_ptr<Platform::Screen>()> selectionScreen;
    std::function<void(const std::shared_ptr<Platform::Screen>&)> setSelectedScreen;
    // Desktop entries of display settings programs, the first installed one wins.
    std::vector<std::string> displaySettingsDesktopIDs = {"gnome-display-panel.desktop", "kcm_kscreen.desktop",
                                                          "xfce-display-settings.desktop", "lxqt-config-monitor.desktop",
                                                          "arandr.desktop"};
    // Where screen-selection changes are announced (QVScreenManager's notification).
    std::string selectionDidChangeNotification;

    static QVScreenArrangementEnvironment standard();
};

inline constexpr std::chrono::seconds QVDisplaySettingsRequestInterval{2};

class QVScreenArrangementManager final : public QVRuntimeObjectObserver,
                                         public QVNexelServiceObserver,
                                         public std::enable_shared_from_this<QVScreenArrangementManager> {
    struct Private {};

public:
    static std::shared_ptr<QVScreenArrangementManager> sharedManager();
    static std::shared_ptr<QVScreenArrangementManager> managerWithEnvironment(QVScreenArrangementEnvironment environment);
    QVScreenArrangementManager(Private, QVScreenArrangementEnvironment environment);
    ~QVScreenArrangementManager() override;

    // Receive thread (tablet requests).
    void didReceiveMoveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment) override;
    void didReceiveDisplaySystemPreferences() override;

    // Main thread. Its lines are throttled (each kind to a few a second): a tablet's moves reach it.
    void moveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment);
    void openDisplaySystemPreferences();
    void rebuildScreenList();
    void hostDidConnect();
    void hostDidDisconnect();
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;

private:
    void boot();
    void updateSelectedScreenIndexPreferringNexel(bool preferNexel);
    static void reconfigured(Platform::Display::DisplayID display, uint32_t flags, void* userInfo);

    const QVScreenArrangementEnvironment environment_;
    std::unique_ptr<QVLogThrottle> peerLog_;
    struct MoveLogs;
    std::unique_ptr<MoveLogs> moveLogs_;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations_;
    std::unique_ptr<Platform::NotificationObservation> selectionObservation_;
    bool observingSelection_ = false;

    std::mutex mutex_;
    struct Move {
        uint64_t direction, alignment;
    };
    std::optional<Move> pendingMove_;
    bool preferencesQueued_ = false;
    std::optional<Platform::Clock::TimePoint> lastPreferences_;
};
