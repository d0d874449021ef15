#include "X11DisplayBackend.h"

#include "Reconfiguration.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace Platform::Display {

namespace {

// Base block plus every extension block an EDID can announce (255 × 128 bytes).
constexpr long kMaxEDIDBytes = 256 * 128;

// A request about an output or monitor that vanished meanwhile fails with an X error; Xlib's
// default handler would end the process. The failed request's reply reads as empty instead, and
// an error on the connection of changeOnOwnConnection() is noted for it.
std::mutex gChangeMutex;
std::atomic<::Display*> gChangeConnection{nullptr};
std::atomic<bool> gChangeFailed{false};

int noteXError(::Display* connection, XErrorEvent*) {
    if (connection == gChangeConnection.load()) gChangeFailed = true;
    return 0;
}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(noteXError); });
}

// Runs change(connection, root) on a connection of its own and reports whether the server
// took it without an error.
template <class Change>
bool changeOnOwnConnection(const std::string& displayName, Change change) {
    installErrorHandler();
    std::lock_guard lock(gChangeMutex);
    ::Display* connection = XOpenDisplay(displayName.c_str());
    if (!connection) return false;
    gChangeFailed = false;
    gChangeConnection = connection;
    change(connection, DefaultRootWindow(connection));
    XSync(connection, False);
    gChangeConnection = nullptr;
    XCloseDisplay(connection);
    return !gChangeFailed;
}

}  // namespace

struct X11DisplayBackend::Impl {
    ::Display* connection = nullptr;
    Window root = 0;
    Atom edidAtom = 0;
    int wakeFd = -1;
    std::thread thread;

    mutable std::mutex mutex;
    std::vector<DisplayDescription> displays;

    ~Impl() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
            thread.join();
        }
        if (wakeFd >= 0) close(wakeFd);
        if (connection) XCloseDisplay(connection);
    }

    std::vector<uint8_t> readEDID(RROutput output) const {
        unsigned char* data = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        std::vector<uint8_t> edid;
        if (XRRGetOutputProperty(connection, output, edidAtom, 0, kMaxEDIDBytes / 4, False, False, AnyPropertyType,
                                 &type, &format, &count, &remaining, &data) == Success &&
            data) {
            if (format == 8) edid.assign(data, data + std::min<unsigned long>(count, kMaxEDIDBytes));
            XFree(data);
        }
        return edid;
    }

    std::vector<DisplayDescription> readDisplays() const {
        std::vector<DisplayDescription> result;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(connection, root, True, &count);
        if (!monitors) return result;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            char* atomName = XGetAtomName(connection, m.name);
            if (!atomName) continue;
            DisplayDescription d;
            d.name = atomName;
            XFree(atomName);
            d.displayID = displayIDForMonitorName(d.name);
            // Two names with the same hash: the first monitor keeps the number.
            if (std::any_of(result.begin(), result.end(), [&](const auto& o) { return o.displayID == d.displayID; })) {
                continue;
            }
            d.frame = makeRect(m.x, m.y, m.width, m.height);
            d.isMain = m.primary;
            if (m.noutput > 0 && m.outputs) d.edid = readEDID(m.outputs[0]);
            d.vendorNumber = vendorNumberFromEDID(d.edid);
            result.push_back(std::move(d));
        }
        XRRFreeMonitors(monitors);
        std::stable_partition(result.begin(), result.end(), [](const auto& d) { return d.isMain; });
        return result;
    }

    void refresh() {
        auto now = readDisplays();
        std::vector<std::pair<DisplayID, uint32_t>> changes;
        {
            std::lock_guard lock(mutex);
            changes = reconfigurationChanges(displays, now);
            displays = std::move(now);
        }
        if (changes.empty()) return;
        RunLoop::main().post([changes = std::move(changes)] {
            for (const auto& [display, flags] : changes) deliverReconfiguration(display, flags);
        });
    }

    void run() {
        setCurrentThreadName("X11DisplayEvents");
        pollfd fds[2] = {{ConnectionNumber(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            // Events may already sit in Xlib's queue, read along with an earlier reply.
            bool changed = false;
            while (XPending(connection) > 0) {
                XEvent event;
                XNextEvent(connection, &event);
                XRRUpdateConfiguration(&event);
                changed = true;
            }
            if (changed) refresh();
            fds[0].revents = fds[1].revents = 0;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }
};

X11DisplayBackend::X11DisplayBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11DisplayBackend::~X11DisplayBackend() = default;

std::shared_ptr<X11DisplayBackend> X11DisplayBackend::open(const std::string& displayName) {
    installErrorHandler();

    auto impl = std::make_unique<Impl>();
    impl->connection = XOpenDisplay(displayName.c_str());
    if (!impl->connection) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(impl->connection, &eventBase, &errorBase) ||
        !XRRQueryVersion(impl->connection, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return nullptr;
    }
    impl->root = DefaultRootWindow(impl->connection);
    impl->edidAtom = XInternAtom(impl->connection, RR_PROPERTY_RANDR_EDID, False);
    // Listen before the first read so that no change falls between the two.
    XSelectInput(impl->connection, impl->root, StructureNotifyMask);
    XRRSelectInput(impl->connection, impl->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
    XSync(impl->connection, False);
    impl->displays = impl->readDisplays();
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl->wakeFd < 0) return nullptr;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::make_shared<X11DisplayBackend>(std::move(impl));
}

bool X11DisplayBackend::setVirtualMonitor(const std::string& displayName, const std::string& name, Rect frame) {
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(connection, 0);
        if (!monitor) return;
        monitor->name = XInternAtom(connection, name.c_str(), False);
        monitor->x = static_cast<int>(frame.origin.x);
        monitor->y = static_cast<int>(frame.origin.y);
        monitor->width = static_cast<int>(frame.size.width);
        monitor->height = static_cast<int>(frame.size.height);
        // Physical size at 96 pixels per inch.
        monitor->mwidth = static_cast<int>(frame.size.width * 25.4 / 96);
        monitor->mheight = static_cast<int>(frame.size.height * 25.4 / 96);
        XRRSetMonitor(connection, root, monitor);
        XFree(monitor);
    });
}

bool X11DisplayBackend::deleteMonitor(const std::string& displayName, const std::string& name) {
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        XRRDeleteMonitor(connection, root, XInternAtom(connection, name.c_str(), False));
    });
}

std::vector<DisplayDescription> X11DisplayBackend::displays() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->displays;
}

}  // namespace Platform::Display
