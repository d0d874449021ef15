#pragma once
// A test's own X connection playing an EWMH window manager: it announces itself on the root
// (_NET_SUPPORTING_WM_CHECK), makes client windows with WM_CLASS, _NET_WM_PID and
// _GTK_APPLICATION_ID, keeps the root's _NET_CLIENT_LIST and sets _NET_ACTIVE_WINDOW, each change
// synced to the server. Header-only so that any test target can use it; include it after the
// test framework's headers (Xlib's macros). Not thread-safe.
#include <Platform/Display/X11ErrorTrap.h>
#include <Platform/Display/XvfbServer.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace Platform::Testing {

class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) : d_(display.empty() ? nullptr : XOpenDisplay(display.c_str())) {
        if (d_) trap_.install(d_);
    }
    ~FakeWindowManager() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    ::Display* display() const { return d_; }
    Window root() const { return DefaultRootWindow(d_); }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    void announce() {
        check_ = XCreateSimpleWindow(d_, root(), 0, 0, 1, 1, 0, 0, 0);
        setWindow(check_, "_NET_SUPPORTING_WM_CHECK", check_);
        setWindow(root(), "_NET_SUPPORTING_WM_CHECK", check_);
    }
    Window client(const char* instance, const char* cls, long pid, const char* gtkID = nullptr) {
        const Window w = XCreateSimpleWindow(d_, root(), 0, 0, 10, 10, 0, 0, 0);
        std::string wmClass = std::string(instance) + '\0' + cls + '\0';
        XChangeProperty(d_, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wmClass.data()), int(wmClass.size()));
        if (pid) setCardinal(w, "_NET_WM_PID", pid);
        if (gtkID) setBytes(w, "_GTK_APPLICATION_ID", atom("UTF8_STRING"), gtkID, std::strlen(gtkID));
        clients_.push_back(w);
        XChangeProperty(d_, root(), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clients_.data()), int(clients_.size()));
        XSync(d_, False);
        return w;
    }
    void activate(Window w) {
        setWindow(root(), "_NET_ACTIVE_WINDOW", w);
    }
    void setWindow(Window on, const char* property, Window value) {
        long v = long(value);
        XChangeProperty(d_, on, atom(property), XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
        XSync(d_, False);
    }
    void setCardinal(Window on, const char* property, long value) {
        XChangeProperty(d_, on, atom(property), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        XSync(d_, False);
    }
    void setBytes(Window on, const char* property, Atom type, const char* bytes, size_t size) {
        XChangeProperty(d_, on, atom(property), type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes),
                        int(size));
        XSync(d_, False);
    }

private:
    ::Display* d_;
    Platform::Display::X11ErrorTrap trap_;
    Window check_ = 0;
    std::vector<Window> clients_;
};

// A private X server with the window manager's connection on it.
struct XvfbWithWindowManager {
    XvfbServer server;
    FakeWindowManager wm{server.displayName()};
    bool ok() const { return !server.displayName().empty() && wm.ok(); }
    const std::string& displayName() const { return server.displayName(); }
};

}  // namespace Platform::Testing
