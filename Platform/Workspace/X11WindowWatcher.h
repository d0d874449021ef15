#pragma once
// Follows the EWMH window manager's root properties on an X connection of its own: the active
// window (_NET_ACTIVE_WINDOW) and the client list (_NET_CLIENT_LIST), read again on each of their
// PropertyNotify events by a small thread ("X11WindowWatch") that hands every change to a
// callback on that thread. Window properties are outside input: each read is bounded in type,
// format and length, and X errors are trapped on the connection (a window may vanish while read).
// Without a window manager that announces itself (_NET_SUPPORTING_WM_CHECK) there is no active
// window, said once per process.
//
// Owned by one object; start and destruction from any one thread.
#include <Platform/Workspace/DesktopEntries.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace Platform::Workspace {

struct WindowList {
    std::optional<WindowFacts> active;  // none without a window manager or an active window
    std::vector<WindowFacts> clients;   // the client list's windows, in its order
    bool windowManager = false;
    bool operator==(const WindowList&) const = default;
};

// Windows read from the client list at the most.
inline constexpr size_t kMaxClientWindows = 1024;
// Bytes of a WM_CLASS or _GTK_APPLICATION_ID property read at the most.
inline constexpr size_t kMaxWindowStringBytes = 512;

// One window's facts, bounded; unreadable parts are left empty.
WindowFacts readWindowFacts(::Display* display, unsigned long window);
// The root's state now.
WindowList readWindowList(::Display* display);

class X11WindowWatcher {
public:
    using Callback = std::function<void(const WindowList& list)>;
    // Opens the connection (displayName empty: $DISPLAY), reads once, calls back with that first
    // list and after each change; null when the display cannot be opened.
    static std::unique_ptr<X11WindowWatcher> start(const std::string& displayName, Callback callback);
    ~X11WindowWatcher();

    struct State;

private:
    explicit X11WindowWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace Platform::Workspace
