#pragma once
// What the application shell's logic asks of the user interface: modifier keys, alerts, the
// application object's activation and termination, and the few menu items and windows the
// launch and boot touch. The shell implements it over its widget toolkit; tests use a recording
// fake. Main thread only.
//
// Alert texts are localisation keys looked up by the implementation (QVLocalizedString), except
// where a text is marked literal. A key's arguments fill its "%@" placeholders in order; they are
// never read as a format themselves.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVL10nService;
class QVScreenManager;
class QVWicketController;

// A button index reported when an alert is closed without a button.
inline constexpr long QVAlertNotFound = 0x7fffffffffffffffL;
// Results of a modal alert: the first button, the second, ...
inline constexpr long QVAlertFirstButtonReturn = 1000;
inline constexpr long QVAlertSecondButtonReturn = 1001;
// The Option key's bit of the modifier flags (Alt on this platform).
inline constexpr uint64_t QVEventModifierFlagOption = 0x80000;

struct QVAlertText {
    std::string text;                    // a localisation key, or the text itself when literal
    std::vector<std::string> arguments;  // fill the looked-up text's "%@" placeholders in order
    bool literal = false;

    static QVAlertText key(std::string key, std::vector<std::string> arguments = {}) {
        return {std::move(key), std::move(arguments), false};
    }
    static QVAlertText plain(std::string text) { return {std::move(text), {}, true}; }
    friend bool operator==(const QVAlertText&, const QVAlertText&) = default;
};

enum class QVAlertStyle { Warning, Informational, Critical };

struct QVAlertSpec {
    QVAlertText message;
    QVAlertText informativeText;
    std::vector<QVAlertText> buttons;
    QVAlertStyle style = QVAlertStyle::Warning;
    int windowLevel = 0;  // 0: the toolkit's own level for alerts
};

// A non-modal alert on screen. close() removes it; its completion then runs with QVAlertNotFound
// unless a button already completed it (each alert completes at most once).
class QVAppAlert {
public:
    virtual ~QVAppAlert() = default;
    virtual void close() = 0;
};

// The program's own windows that menu actions open.
enum class QVAppWindow {
    Preferences,       // given the delegate's preferences and RPC services
    About,
    Feedback,
    ManualConnection,  // the manual-pairing QR code
};

class QVAppUI {
public:
    virtual ~QVAppUI() = default;

    // The keyboard's modifier flags now (QVEventModifierFlagOption for Alt).
    virtual uint64_t modifierFlags() const = 0;
    // Runs an application-modal alert; returns QVAlertFirstButtonReturn + the button's index.
    virtual long runModalAlert(const QVAlertSpec& alert) = 0;
    // Shows a non-modal alert over the selection; completion gets the button's index (0 first)
    // or QVAlertNotFound when closed otherwise. Never completes inside this call.
    virtual std::shared_ptr<QVAppAlert> runAlertOverWicket(const QVAlertSpec& alert,
                                                           std::function<void(long buttonIndex)> completion) = 0;

    // The application object.
    virtual bool isActive() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
    // Asks the application to terminate: the delegate's applicationShouldTerminate decides, as for
    // the Quit item.
    virtual void terminate() = 0;
    virtual void beep() = 0;

    // The main interface file's window: fully transparent and ignoring the mouse (boot).
    virtual void makeMainWindowInvisible() = 0;
    // The statistics recording items.
    virtual void setStartRecordingItemEnabled(bool enabled) = 0;
    virtual void setStopRecordingItemEnabled(bool enabled) = 0;
    // The main menu and its size item, for the log, and the size item's removal (display product).
    virtual std::string mainMenuDescription() const = 0;
    virtual std::string sizeMainMenuItemDescription() const = 0;
    virtual void removeSizeMainMenuItem() = 0;
    // Titles the item that sent the fullscreen action (a localisation key).
    virtual void setFullscreenItemTitle(const std::string& key) = 0;

    // The localisation tool's menu, appended to the main menu (launch, when the tool is on), and
    // the channel service its tablet items use (boot).
    virtual void appendL10nMenu() = 0;
    virtual void setL10nMenuService(std::shared_ptr<QVL10nService> service) = 0;

    // The display device's menus, appended to the end of the main menu (each at most once): the
    // device menu and the device test menu. The help menu's item that removes the retina driver
    // (QVAppDelegate::uninstallRetinaDriverAction) is shown for the display product only. The
    // defaults have none of them.
    virtual void appendNexelMenu() {}
    virtual void appendNexelTestMenu() {}
    virtual void showUninstallRetinaDriverItem() {}

    // Shows a window of the kind: a new one for About and Feedback, the existing one brought
    // forward otherwise. Closing it by the user is reported to QVAppDelegate::windowWillClose.
    virtual void showAppWindow(QVAppWindow window) = 0;
    // Closes that window if it is open (no report).
    virtual void closeAppWindow(QVAppWindow window) = 0;
    // Shows a new window of the kind inside the screen manager's reverse window, which owns it
    // from then on; false when this UI cannot (the caller shows it as usual).
    virtual bool reverseAppWindow(QVAppWindow window, QVScreenManager& manager) {
        (void)window;
        (void)manager;
        return false;
    }
    // The selection toolbar's app and size buttons pop these menus of the main menu (boot).
    virtual void setSelectionToolbarMenus(QVWicketController& wicket) { (void)wicket; }
};
