#pragma once
// The program's own windows as the shell opens them: a handle per shown window, and the factories
// that make them, one per QVAppWindow kind plus one for the internal menu. The shell registers the
// windows of the libraries it links (about, feedback, manual connection); the others are
// registered where those libraries are linked in. A kind with no factory is not available (the
// shell logs it). Main thread only.
#include <Wicket/QVAppUI.h>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QVAppDelegate;
class QWidget;
namespace Platform::Kit {
class Window;
}

class QVAppWindowHandle {
public:
    virtual ~QVAppWindowHandle() = default;
    // The top-level widget on screen.
    virtual QWidget* widget() const = 0;
    // Shows the window and brings it forward.
    virtual void show() = 0;
    // Closes the window without reporting it.
    virtual void close() = 0;
    // Runs once when the user closes the window (not after close()).
    virtual void setUserCloseHandler(std::function<void()> handler) = 0;
    // The Kit window, keeping what owns it alive (the reverse window takes it); null for others.
    virtual std::shared_ptr<Platform::Kit::Window> kitWindow() const { return nullptr; }
};

// The handle of a Kit window: owner keeps the window (or the controller holding it) alive for as
// long as the handle; show brings it forward.
std::unique_ptr<QVAppWindowHandle> QVKitWindowHandle(std::shared_ptr<void> owner, Platform::Kit::Window& window,
                                                     std::function<void()> show);

class QVAppWindowFactories {
public:
    using Factory = std::function<std::unique_ptr<QVAppWindowHandle>(QVAppDelegate& delegate)>;
    // Makes the internal menu's top item (kept by the menu it is added to); null when it cannot.
    using MenuFactory = std::function<QAction*(QVAppDelegate& delegate)>;

    // A later registration of the same kind replaces the earlier one; an empty one removes it.
    void setFactory(QVAppWindow kind, Factory factory);
    const Factory* factory(QVAppWindow kind) const;

    void setInternalMenuFactory(MenuFactory factory) { internalMenu_ = std::move(factory); }
    const MenuFactory& internalMenuFactory() const { return internalMenu_; }

    // The factories of the windows this library can make itself: about, feedback, the QR code.
    static QVAppWindowFactories withBuiltInWindows();

private:
    std::map<QVAppWindow, Factory> factories_;
    MenuFactory internalMenu_;
};

// The kind's name, for log lines.
const char* QVAppWindowName(QVAppWindow kind);
