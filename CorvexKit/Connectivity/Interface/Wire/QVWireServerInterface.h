#pragma once
// The Mac's USB transport. While enabled and without an active session it keeps a device
// browser running against the USB multiplexing daemon, replacing it on a 5.0 s poll and when a
// host connects, the application becomes active or the network listener accepts a connection
// (at most once every 3.0 s); every device the browser reports gets a QVWireServerSession to
// the device's main USB port. An active session stops the browsing; the end of the last
// session resumes it.
//
// Made by create() and owned through std::shared_ptr (the browser holds it weakly as its
// delegate). Every member is called on the main run loop, like the browser's reports, the poll
// timer and the notifications it observes. Switching off leaves no thread behind: the browser's
// and every session's are joined, their descriptors closed. noSessions may also come from the
// thread that cancels the last session while the interface is disabled, and then does nothing.
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVWireDeviceBrowser.h>
#include <CorvexKit/QVWireServerSession.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/Timer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern const char QVWireInterfaceName[];  // "Wired"
// Posted by the application shell when the application becomes active.
extern const char QVApplicationDidBecomeActiveNotification[];  // "NSApplicationDidBecomeActiveNotification"

class QVWireServerInterface : public QVInterface, public QVWireDeviceBrowserDelegate {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr double pollingInterval = 5.0;
    static constexpr double pollingTolerance = 0.5;
    // A browser younger than this is not replaced.
    static constexpr double restartInterval = 3.0;
    static constexpr double searchTimeout = 4.0;
    // Sessions bootstrapping at once at most; a device reported meanwhile is tried at a later poll.
    static constexpr size_t maxBootstrappingSessions = 8;

    static std::shared_ptr<QVWireServerInterface> create();
    explicit QVWireServerInterface(Passkey);
    ~QVWireServerInterface() override;

    void setEnabled(bool enabled) override;
    void setActiveSession(const std::shared_ptr<QVSession>& session) override;
    void noSessions() override;
    const char* className() const override { return "QVWireServerInterface"; }

    // The current browser (null when none) and whether the poll runs; for diagnostics and tests.
    std::shared_ptr<QVWireDeviceBrowser> wireDeviceBrowser() const { return wireDeviceBrowser_; }
    bool isPolling() const { return pollingTimer_ != nullptr; }
    // The last poll found no daemon socket and searched nothing.
    bool isWaitingForDaemon() const { return daemonMissing_; }
    bool holdsBackgroundActivity() const { return backgroundActivity_; }
    // The secrets its sessions hand over: the shared access control unless another was set.
    void setAccessControl(std::shared_ptr<QVAccessControl> accessControl) { accessControl_ = std::move(accessControl); }

    // QVWireDeviceBrowserDelegate.
    void wireDeviceBrowserDidFindDeviceWithIDProperties(QVWireDeviceBrowser& browser, int64_t deviceID,
                                                        const Platform::Plist::Dictionary& properties) override;

private:
    void start();
    void stop();
    void throttledRestartDeviceBrowser();
    void startDeviceBrowser();
    void stopDeviceBrowser();
    void startPollingTimer();
    void stopPollingTimer();
    void pollingTimerCallback();
    void hostDidConnectNotification();
    void applicationDidBecomeActiveNotification();
    void netServerAboutToConnectNotification();
    void addSessionWithDeviceID(int64_t deviceID);
    // Cancels the sessions this interface made and joins their bootstrap threads.
    void joinSessionThreads();
    // Whether this runs on the main run loop (the browser and timer live there).
    static bool onMainLoop();

    std::shared_ptr<QVWireDeviceBrowser> wireDeviceBrowser_;
    std::shared_ptr<Platform::Timer> pollingTimer_;
    std::optional<Platform::Clock::TimePoint> startDeviceBrowserTime_;
    // The poll found no daemon socket last time (said once until it appears).
    bool daemonMissing_ = false;
    // Stands for the system's background-activity token: held while enabled.
    bool backgroundActivity_ = false;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations_;
    std::shared_ptr<QVAccessControl> accessControl_;
    // Every session made and not yet gone (main run loop), so switching off can join them.
    std::vector<std::weak_ptr<QVWireServerSession>> madeSessions_;
};
