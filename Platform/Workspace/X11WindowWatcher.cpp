#include "X11WindowWatcher.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>
#include <Platform/Display/X11ErrorTrap.h>

#include <glib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace Platform::Workspace {

namespace {

struct Atoms {
    Atom activeWindow, clientList, supportingCheck, wmPid, gtkApplicationID, utf8String;
    explicit Atoms(::Display* d)
        : activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
          clientList(XInternAtom(d, "_NET_CLIENT_LIST", False)),
          supportingCheck(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
          wmPid(XInternAtom(d, "_NET_WM_PID", False)),
          gtkApplicationID(XInternAtom(d, "_GTK_APPLICATION_ID", False)),
          utf8String(XInternAtom(d, "UTF8_STRING", False)) {}
};

// A property's items, when it has the expected type and format; at most maxItems are read (a
// longer property counts as malformed when exact is set).
struct Property {
    std::vector<unsigned long> longs;  // format 32 (Xlib hands them as longs)
    std::string bytes;                 // format 8
    bool ok = false;
};

Property readProperty(::Display* d, Window window, Atom property, Atom type, int format, size_t maxItems) {
    Property result;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units.
    const long units = long((format == 32 ? maxItems : (maxItems + 3) / 4));
    if (XGetWindowProperty(d, window, property, 0, units, False, type, &actualType, &actualFormat, &count, &after,
                           &data) != Success) {
        return result;
    }
    if (data && actualType == type && actualFormat == format && after == 0 && count <= maxItems) {
        if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            result.longs.assign(items, items + count);
        } else {
            result.bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        result.ok = true;
    }
    if (data) XFree(data);
    return result;
}

std::optional<Window> singleWindow(::Display* d, Window window, Atom property) {
    const auto p = readProperty(d, window, property, XA_WINDOW, 32, 1);
    if (!p.ok || p.longs.size() != 1 || p.longs[0] == None) return std::nullopt;
    return Window(p.longs[0]);
}

// Printable UTF-8 without control characters; anything else makes the string empty.
std::string cleanText(std::string s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return {};
    if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return {};
    return s;
}

bool hasWindowManager(::Display* d, const Atoms& atoms) {
    const Window root = DefaultRootWindow(d);
    const auto check = singleWindow(d, root, atoms.supportingCheck);
    // The check window names itself, which shows it is alive and not a stale root property.
    return check && singleWindow(d, *check, atoms.supportingCheck) == check;
}

}  // namespace

namespace {

WindowFacts readFacts(::Display* d, const Atoms& atoms, unsigned long window) {
    WindowFacts facts;
    facts.window = window;
    const auto pid = readProperty(d, window, atoms.wmPid, XA_CARDINAL, 32, 1);
    if (pid.ok && pid.longs.size() == 1 && pid.longs[0] > 0 && pid.longs[0] <= 0x3fffffff) {
        facts.processIdentifier = pid_t(pid.longs[0]);
    }
    const auto wmClass = readProperty(d, window, XA_WM_CLASS, XA_STRING, 8, kMaxWindowStringBytes);
    if (wmClass.ok) {
        // "instance\0class\0"
        const std::string& b = wmClass.bytes;
        const size_t first = b.find('\0');
        if (first != std::string::npos) {
            facts.wmInstance = cleanText(b.substr(0, first));
            const size_t second = b.find('\0', first + 1);
            facts.wmClass = cleanText(b.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
        }
    }
    const auto appID = readProperty(d, window, atoms.gtkApplicationID, atoms.utf8String, 8, kMaxWindowStringBytes);
    if (appID.ok) facts.gtkApplicationID = cleanText(appID.bytes);
    return facts;
}

}  // namespace

WindowFacts readWindowFacts(::Display* d, unsigned long window) {
    return readFacts(d, Atoms(d), window);
}

WindowList readWindowList(::Display* d) {
    const Atoms atoms(d);
    WindowList list;
    list.windowManager = hasWindowManager(d, atoms);
    if (!list.windowManager) return list;
    const Window root = DefaultRootWindow(d);
    if (const auto active = singleWindow(d, root, atoms.activeWindow)) list.active = readFacts(d, atoms, *active);
    const auto clients = readProperty(d, root, atoms.clientList, XA_WINDOW, 32, kMaxClientWindows);
    if (clients.ok) {
        for (const unsigned long w : clients.longs) {
            if (w != None) list.clients.push_back(readFacts(d, atoms, w));
        }
    }
    return list;
}

struct X11WindowWatcher::State {
    ::Display* display = nullptr;
    Platform::Display::X11ErrorTrap trap;
    int wake = -1;
    std::thread thread;
    Callback callback;

    void run() {
        setCurrentThreadName("X11WindowWatch");
        const Atoms atoms(display);
        static std::atomic<bool> saidNoManager{false};
        WindowList last;
        bool first = true;
        auto publish = [&] {
            auto list = readWindowList(display);
            if (trap.isBroken()) return;
            if (!list.windowManager && !saidNoManager.exchange(true)) {
                QVLogInfo("No EWMH window manager: no frontmost application");
            }
            if (first || list != last) {
                first = false;
                last = list;
                callback(list);
            }
        };
        publish();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        while (!trap.isBroken()) {
            bool changed = false;
            while (!trap.isBroken() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify) {
                    const Atom a = event.xproperty.atom;
                    if (a == atoms.activeWindow || a == atoms.clientList || a == atoms.supportingCheck) changed = true;
                }
            }
            if (trap.isBroken()) break;
            if (changed) {
                // Reading the properties may have queued further events inside Xlib, which
                // poll() would not see: look at the queue again before waiting.
                publish();
                continue;
            }
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        }
    }
};

std::unique_ptr<X11WindowWatcher> X11WindowWatcher::start(const std::string& displayName, Callback callback) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!state->display) return nullptr;
    state->trap.install(state->display);
    state->callback = std::move(callback);
    state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0) {
        XCloseDisplay(state->display);
        return nullptr;
    }
    XSelectInput(state->display, DefaultRootWindow(state->display), PropertyChangeMask);
    XFlush(state->display);
    state->thread = std::thread([s = state.get()] { s->run(); });
    return std::unique_ptr<X11WindowWatcher>(new X11WindowWatcher(std::move(state)));
}

X11WindowWatcher::X11WindowWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11WindowWatcher::~X11WindowWatcher() {
    const uint64_t one = 1;
    if (state_->wake >= 0) {
        [[maybe_unused]] auto n = write(state_->wake, &one, sizeof one);
    }
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->wake >= 0) close(state_->wake);
    // A broken connection is left open: closing it would talk to a dead server.
    if (!state_->trap.isBroken()) XCloseDisplay(state_->display);
}

}  // namespace Platform::Workspace
