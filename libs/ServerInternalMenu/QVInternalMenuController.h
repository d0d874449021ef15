#pragma once
// The internal debug menu, appended to the main menu when the defaults bool
// "IncludeInternalDebugMenu" is set. Loaded with its menu from the interface file "QVInternalMenu"
// of this library's bundle: a QMenu tree whose top-level menu (_containerMenu) holds the item the
// shell adds to its main menu (menuItem(), the debug menu's own item). The items show the build,
// switch analytics and its debug mode, set the keyboard layout of the runtime tree, restart the
// video service (which reads the codec configuration again), crash this program or the tablet app
// for testing, switch the input-rendering debug modes, move the host onto a relay endpoint and
// open the stress tool. The keyboard, relay and rendering items are hidden; their actions work.
//
// Made once by the shell and kept for the life of the process; the services arrive later, from
// the boot, and may be absent until then. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QVHost;
class QVPreferencesService;
class QVScreenManager;
class QVStressDogWindowController;
class QVTesselCom;
class QVVideoEncoderService;
class XRKeyboardSystem;

// The keyboard layouts' four-character codes as stored in global.keyboard.layout.
inline constexpr int64_t QVKeyboardLayoutANSI = 0x414E5349;  // 'ANSI'
inline constexpr int64_t QVKeyboardLayoutISO = 0x49534F20;   // 'ISO ' (trailing blank)
inline constexpr int64_t QVKeyboardLayoutJIS = 0x4A495320;   // 'JIS '

// One channel-5 event record: an 8-byte header (the type byte at offset 4) and the payload.
using QVEventRecord = std::array<uint8_t, 40>;
inline constexpr uint8_t QVEventTypeCrashForTesting = 46;

// What the menu switches on the input rendering.
class QVInternalMenuEventRendering {
public:
    virtual ~QVInternalMenuEventRendering() = default;
    virtual bool legacyMode() const = 0;
    virtual void setLegacyMode(bool legacyMode) = 0;
    virtual bool showDebugDockLabel() const = 0;
    virtual void setShowDebugDockLabel(bool show) = 0;
    // The cursor unit's disabled flag; false without a cursor unit.
    virtual bool debugCursorUnitDisabled() const = 0;
    virtual void setDebugCursorUnitDisabled(bool disabled) = 0;
};

class QVInternalMenuController {
public:
    struct Environment {
        // The server host the relay items move; default QVConnectivity::server().
        std::function<std::shared_ptr<QVHost>()> server;
        // Makes the endpoint the host's only interface; default QVTesselConnectivity.
        std::function<void(QVHost& host, std::shared_ptr<QVTesselCom> tesselCom)> setTesselInterface;
        // Asked before the test crash of this program; default a modal question.
        std::function<bool()> confirmCrash;
        // Ends the process abnormally; default abort().
        std::function<void()> crashProcess;
        // Where the layout lives; default the global runtime tree's keyboard.
        std::shared_ptr<XRKeyboardSystem> keyboard;
        // The stress tool the menu opens; default the shared one.
        QVStressDogWindowController* stressDog = nullptr;
        // The interface file to load (tests name a missing one).
        std::string interfaceName = "QVInternalMenu";
    };
    // Sends one event record to the tablet (the event service's sendEvent).
    using EventSender = std::function<void(const QVEventRecord& event)>;

    // Loads the interface file; a failure is logged as an assertion failure ("Failed to init")
    // and leaves a controller whose steps act on the missing items without effect.
    QVInternalMenuController();
    explicit QVInternalMenuController(Environment environment);
    ~QVInternalMenuController();
    QVInternalMenuController(const QVInternalMenuController&) = delete;
    QVInternalMenuController& operator=(const QVInternalMenuController&) = delete;

    void setEventService(EventSender sender) { eventService_ = std::move(sender); }
    void setScreenManager(QVScreenManager* screenManager) { screenManager_ = screenManager; }
    // Refreshes the rendering items. Without a rendering, the legacy and active-configuration
    // items read and write the settings the rendering starts from (QVWicketEventRendering's).
    void setWicketEventRendering(std::shared_ptr<QVInternalMenuEventRendering> rendering);
    // Kept; refreshes the keyboard items.
    void setPreferencesService(std::shared_ptr<QVPreferencesService> preferencesService);
    void setVideoEncoderService(std::shared_ptr<QVVideoEncoderService> service) { videoEncoderService_ = std::move(service); }

    // The item the shell adds to its main menu; its submenu is the debug menu. Null after a
    // failed load.
    QAction* menuItem() const { return menuItem_; }
    QMenu* containerMenu() const { return containerMenu_.get(); }
    // An item of the tree by object name ("_analyticsONMenuItem"); null when there is none.
    QAction* item(const char* objectName) const;

    // Actions; each is also the triggered handler of its item.
    void analyticsOFFAction();
    void analyticsONAction();
    void analyticsDebugModeOFFAction();
    void analyticsDebugModeONAction();
    void softwareKeyboardLayoutANSIAction();
    void softwareKeyboardLayoutISOAction();
    void softwareKeyboardLayoutJISAction();
    void reloadCodecConfig();
    void internalMacCrashAction();
    void internalClientCrashAction();
    void legacyRenderingAction();
    void showActiveConfigRenderingAction();
    void debugCursorPositionAction();
    void westConnectAction();
    void eastConnectAction();
    void stressDogAction();

    // The record that asks the tablet app to crash: type 46, payload word 1 (little-endian).
    static QVEventRecord clientCrashEvent();

private:
    void setup();
    void connectActions();
    void loadAnalyticsMenuState();
    void loadSoftwareKeyboardMenuState();
    void updateKeyboardLayout(int64_t layout);
    void eventRenderingSetup();
    void connectTessel(std::shared_ptr<QVTesselCom> tesselCom, const char* itemName);
    bool legacyMode() const;
    bool showDebugDockLabel() const;

    Environment environment_;
    EventSender eventService_;
    QVScreenManager* screenManager_ = nullptr;
    std::shared_ptr<QVInternalMenuEventRendering> wicketEventRendering_;
    std::shared_ptr<QVPreferencesService> preferencesService_;
    std::shared_ptr<QVVideoEncoderService> videoEncoderService_;

    std::unique_ptr<QMenu> containerMenu_;
    QAction* menuItem_ = nullptr;
    // The relay item last chosen with a host to move; none before.
    const char* tesselItem_ = nullptr;
};
