#pragma once
// The main menu as one tree of QMenu/QAction. Installed, it becomes the tray icon's menu
// (QSystemTrayIcon: StatusNotifierItem or XEmbed) when a tray host runs, or else the menu bar of
// a small window of its own, one menu-bar entry per top-level item. The tree stays the same
// objects either way, so outlets and actions found by object name work in both. A badge label
// is drawn onto the icon (the tray's, or the window's) and named in the tooltip or the window's
// title. Main thread.
#include <QIcon>
#include <QMenu>

#include <memory>
#include <optional>
#include <string>

class QSystemTrayIcon;

namespace Platform::Kit {

class Window;

class MainMenu {
public:
    enum class Presentation { None, TrayIcon, MenuBarWindow };

    explicit MainMenu(std::unique_ptr<QMenu> root);
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    QMenu* menu() const;
    // The item of that object name anywhere in the tree; null when there is none.
    QAction* itemWithName(const char* objectName) const;

    // Shows the tree: the tray icon when a tray host is available, else the menu-bar window
    // titled `title`. A second call changes nothing.
    Presentation install(const QIcon& icon, const std::string& title);
    Presentation presentation() const { return presentation_; }
    // The fallback window while it is the presentation; null otherwise.
    Window* menuBarWindow() const { return window_.get(); }

    // A short label ("1", "!", a configuration's name) shown on the icon, or none to clear it;
    // kept until the menu is installed when set before.
    void setBadgeLabel(const std::optional<std::string>& label);
    const std::optional<std::string>& badgeLabel() const { return badge_; }
    // The icon shown now: the installed one with the badge drawn on it.
    QIcon currentIcon() const;
    // The title shown now: the installed one, followed by the badge when there is one.
    std::string currentTitle() const;

    // The icon with the label in a red pill in its top right corner, half the icon high, as a
    // Dock badge sits, in the sizes trays ask for (the text elided where the icon is too narrow
    // for it); the icon itself without a label.
    static QIcon badgedIcon(const QIcon& icon, const std::optional<std::string>& label);

private:
    void showBadge();

    std::unique_ptr<QMenu> root_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<Window> window_;
    Presentation presentation_ = Presentation::None;
    QIcon icon_;
    std::string title_;
    std::optional<std::string> badge_;
};

}  // namespace Platform::Kit
