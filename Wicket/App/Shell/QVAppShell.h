#pragma once
// The widget shell: QVAppUI over the application kit and the alert of AboutUI, the main menu
// whose items drive the application delegate, the program's windows through their factories,
// and the kit's application callbacks passed on to the delegate. One per process, made after
// Application::initialize() and kept until run() returned. Main thread only.
#include <WicketApp/QVAppWindows.h>

#include <Wicket/QVAppUI.h>

#include <Platform/Kit/Application.h>
#include <Platform/Kit/MainMenu.h>

#include <map>
#include <memory>
#include <string>

class JXMenuController;
class JXTestMenuController;
class QVAppDelegate;
class QVL10nMenuController;
class QWidget;

// Object names of the main menu's items and submenus.
namespace QVMainMenuItem {
inline constexpr const char* appMenu = "appMenu";
inline constexpr const char* about = "aboutItem";
inline constexpr const char* preferences = "preferencesItem";
inline constexpr const char* manualConnection = "manualConnectionItem";
inline constexpr const char* quit = "quitItem";
inline constexpr const char* sizeItem = "sizeMainMenuItem";
inline constexpr const char* sizeMenu = "sizeMenu";
inline constexpr const char* nativeSize = "nativeSizeItem";
inline constexpr const char* halfSize = "halfSizeItem";
inline constexpr const char* fullscreen = "fullscreenItem";
inline constexpr const char* statsMenu = "statsMenu";
inline constexpr const char* networkStats = "networkStatsItem";
inline constexpr const char* startRecording = "startRecordingItem";
inline constexpr const char* stopRecording = "stopRecordingItem";
inline constexpr const char* resizeTest = "resizeTestItem";
inline constexpr const char* helpMenu = "helpMenu";
inline constexpr const char* support = "supportItem";
inline constexpr const char* feedback = "feedbackItem";
inline constexpr const char* uninstallRetina = "uninstallRetinaItem";
}  // namespace QVMainMenuItem

// Fills the text's "%@" placeholders with the arguments in order ("%%" is a percent sign); the
// arguments are inserted as they are. Placeholders without an argument stay empty.
std::string QVFillPlaceholders(const std::string& format, const std::vector<std::string>& arguments);

// Localises every interface file the kit loads from now on (once per process).
void QVAppShellInstallInterfaceLocalization();

class QVAppShell final : public QVAppUI, public Platform::Kit::ApplicationDelegate {
public:
    // The menu's titles are looked up at once; the menu is not shown before installMainMenu().
    explicit QVAppShell(QVAppWindowFactories factories = QVAppWindowFactories::withBuiltInWindows());
    ~QVAppShell() override;

    // The delegate the menu items and window closes go to (held weakly: it holds the shell).
    void setDelegate(std::weak_ptr<QVAppDelegate> delegate);
    QVAppWindowFactories& windowFactories() { return factories_; }

    // Shows the main menu (tray icon, or the menu-bar window without a tray host), with the
    // program's badge drawn on its icon.
    Platform::Kit::MainMenu::Presentation installMainMenu(const std::string& title);
    Platform::Kit::MainMenu& mainMenu() { return *mainMenu_; }
    // The main interface's window, made invisible at boot.
    QWidget* mainWindow() const;
    // The program's window of that kind while shown; null otherwise.
    QWidget* appWindow(QVAppWindow kind) const;
    QVL10nMenuController* l10nMenuController() const { return l10nMenu_.get(); }
    JXMenuController* nexelMenuController() const { return nexelMenu_.get(); }
    JXTestMenuController* nexelTestMenuController() const { return nexelTestMenu_.get(); }

    // QVAppUI.
    uint64_t modifierFlags() const override;
    long runModalAlert(const QVAlertSpec& alert) override;
    std::shared_ptr<QVAppAlert> runAlertOverWicket(const QVAlertSpec& alert,
                                                   std::function<void(long buttonIndex)> completion) override;
    bool isActive() const override;
    void activateIgnoringOtherApps() override;
    void terminate() override;
    void beep() override;
    void makeMainWindowInvisible() override;
    void setStartRecordingItemEnabled(bool enabled) override;
    void setStopRecordingItemEnabled(bool enabled) override;
    std::string mainMenuDescription() const override;
    std::string sizeMainMenuItemDescription() const override;
    void removeSizeMainMenuItem() override;
    void setFullscreenItemTitle(const std::string& key) override;
    void appendL10nMenu() override;
    void setL10nMenuService(std::shared_ptr<QVL10nService> service) override;
    void appendNexelMenu() override;
    void appendNexelTestMenu() override;
    void showUninstallRetinaDriverItem() override;
    void showAppWindow(QVAppWindow window) override;
    void closeAppWindow(QVAppWindow window) override;
    bool reverseAppWindow(QVAppWindow window, QVScreenManager& manager) override;
    void setSelectionToolbarMenus(QVWicketController& wicket) override;

    // Platform::Kit::ApplicationDelegate.
    void applicationDidFinishLaunching() override;
    void applicationDidBecomeActive() override;
    void applicationWillResignActive() override;
    Platform::Kit::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;

private:
    void buildMainMenu();
    // Adds a top-level item to the menu, and to the menu-bar window when that is shown.
    void appendTopLevelItem(QAction* item);
    void appendInternalMenu();
    // Runs the action on the delegate when there is one.
    void withDelegate(const std::function<void(QVAppDelegate&)>& action);
    void toggleRecording(bool start);
    // Enables the items that can act now and titles the help item truthfully.
    void validateMenuItems();

    QVAppWindowFactories factories_;
    std::weak_ptr<QVAppDelegate> delegate_;
    std::unique_ptr<Platform::Kit::MainMenu> mainMenu_;
    std::unique_ptr<QWidget> mainWindow_;
    std::map<QVAppWindow, std::unique_ptr<QVAppWindowHandle>> windows_;
    std::unique_ptr<QVL10nMenuController> l10nMenu_;
    std::shared_ptr<JXMenuController> nexelMenu_;
    std::shared_ptr<JXTestMenuController> nexelTestMenu_;
    std::string fullscreenKey_ = "mainMenu/size/fullScreen";
    // The program's badge (the input rendering's debug label) shown on the menu's icon.
    int badgeObserver_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
