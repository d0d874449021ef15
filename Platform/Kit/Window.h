#pragma once
// A top-level window: owns one QWidget shown as a window, with its frame in global Cocoa points
// (y up), converted once to Qt's root pixels through Platform/Display's screens (KitGeometry.h),
// and a level. Levels are kept by our own restacking, since no window manager may run: visible
// windows are raised in order of level, then of when each was last ordered front (levels above
// 0 also ask a window manager to keep them on top). The key window is the last of ours the
// window system activated, or made key here; Platform::Screen::mainScreen() answers its screen.
// Main thread only.
#include <Platform/Base/Geometry.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace Platform {
class Screen;
}

namespace Platform::Kit {

inline constexpr int NormalWindowLevel = 0;
inline constexpr int StatusWindowLevel = 25;
// Windows the user called up that stay above the selection windows (26): the manual-pairing
// code, alerts above them. The shell also uses 36 (alerts raised over the selection interface).
inline constexpr int AboveSelectionWindowLevel = 27;

class Window {
public:
    // Takes the widget (made a top-level window if it was not).
    explicit Window(std::unique_ptr<QWidget> contents);
    // Hides and destroys the widget.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    QWidget* widget() const;

    // Global Cocoa points; the widget's own area (a window manager's decoration is outside it).
    Rect frame() const;
    void setFrame(const Rect& frame);
    // Centres the window on the main screen, a little above the middle.
    void center();

    int level() const;
    void setLevel(int level);

    // Whether the window shows on every desktop (workspace) of a window manager that has several
    // (default no), and whether it asks for the window system's shadow (default yes). Kept
    // through hiding and showing again.
    void setShowsOnAllDesktops(bool onAllDesktops);
    bool showsOnAllDesktops() const;
    void setHasShadow(bool hasShadow);
    bool hasShadow() const;

    void setTitle(const std::string& title);
    std::string title() const;

    // Shows the window, raises it to the top of its level and gives it the keyboard focus. While
    // the application is hidden, a window that can hide shows only when it unhides.
    void makeKeyAndOrderFront();
    // Shows the window at the top of its level without focusing it (held back likewise).
    void orderFront();
    // Hides the window; it stays ready to be shown again.
    void orderOut();
    // Hides the window and calls the close handler once per close.
    void close();
    // Called by close() and when the user closes the window.
    void setCloseHandler(std::function<void()> handler);

    // Whether Application::hide() hides the window (default yes; the selection windows stay).
    void setCanHide(bool canHide);
    bool canHide() const;

    bool isVisible() const;
    bool isKeyWindow() const;
    // The screen holding the larger part of the window; null without screens.
    std::shared_ptr<Platform::Screen> screen() const;

    // The key window, if still visible; null otherwise.
    static Window* keyWindow();
    // Our windows from bottom to top of the stacking order, hidden ones included.
    static std::vector<Window*> orderedWindows();
    // The Window owning that top-level widget; null when none does.
    static Window* windowForWidget(const QWidget* widget);
    // Raises every visible window in stacking order (after any change of ours or an activation).
    static void restack();
    // Makes Platform::Screen::mainScreen() the key window's screen (Application::initialize).
    static void installMainScreenProvider();

    struct Impl;

private:
    // Whether the window was shown (not held back for a hidden application).
    bool orderFrontUnlessHidden();

    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Kit
