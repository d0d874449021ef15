#pragma once
// The main menu as one tree of QMenu/QAction. Installed, it becomes the tray icon's menu
// (QSystemTrayIcon: StatusNotifierItem or XEmbed) when a tray host runs, or else the menu bar of
// a small window of its own, one menu-bar entry per top-level item. The tree stays the same
// objects either way, so outlets and actions found by object name work in both. Main thread.
#include <QIcon>
#include <QMenu>

#include <memory>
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

private:
    std::unique_ptr<QMenu> root_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<Window> window_;
    Presentation presentation_ = Presentation::None;
};

}  // namespace Platform::Kit
