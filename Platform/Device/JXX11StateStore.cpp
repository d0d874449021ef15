#include "JXX11StateStore.h"

#include "JXDeviceCore.h"

#include <Platform/Base/Thread.h>
#include <Platform/Display/X11ErrorTrap.h>
#include <Platform/Display/X11Monitors.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Records are small; anything longer another client wrote is cut here.
constexpr long kMaxRecordNumbers = 64;
constexpr long kMaxRecordTextBytes = 4096;
constexpr const char* kRecordPrefix = "_JX_";
// Outputs looked at, at most; machines have a handful.
constexpr int kMaxOutputs = 64;
// An output's EDID is read no further than its base block, which names the manufacturer.
constexpr long kEDIDBaseBlockBytes = 128;

// A write on a connection whose server went raises SIGPIPE, whose default ends the process, and
// Xlib has no MSG_NOSIGNAL: for its scope the calling thread holds SIGPIPE back, and takes one its
// writes raised before letting go. The write fails with EPIPE instead, which breaks the
// connection's trap, so the store reports the loss.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

// The request connection held for a call: its mutex, with SIGPIPE held back.
class RequestLock {
public:
    explicit RequestLock(std::mutex& mutex) : lock_(mutex) {}

private:
    PipeSignalHeld signalHeld_;
    std::lock_guard<std::mutex> lock_;
};

int millimetres(double pixels) {
    // 96 pixels per inch.
    return std::max(1, static_cast<int>(std::lround(pixels * 25.4 / 96)));
}

}  // namespace

struct JXX11StateStore::Impl {
    std::string displayName;
    mutable std::mutex mutex;  // the request connection
    ::Display* connection = nullptr;
    Platform::Display::X11ErrorTrap trap;
    Window root = 0;
    // Set by the watcher when its connection to the same server broke.
    std::atomic<bool> serverLost{false};

    std::mutex handlerMutex;
    std::function<void()> handler;
    std::function<void()> lostHandler;
    // The watcher: a connection of its own and its thread, made with the first handler.
    std::mutex watchMutex;
    ::Display* watchConnection = nullptr;
    Platform::Display::X11ErrorTrap watchTrap;
    int watchRandrEventBase = -1;
    Atom watchEDIDAtom = None;
    int wakeFd = -1;
    std::thread watchThread;

    ~Impl() {
        stopWatching();
        // Xlib can hang closing a connection that broke, or whose server is gone; such a one is
        // left as it is.
        const PipeSignalHeld signalHeld;
        if (connection && !lost()) XCloseDisplay(connection);
    }

    // Once the server is lost no request may go out: libX11 can hang in the next one on a broken
    // connection. Every request below is preceded by this check.
    bool lost() const { return serverLost.load() || trap.isBroken(); }

    Atom atom(const std::string& name) const { return lost() ? None : XInternAtom(connection, name.c_str(), False); }
    static std::string recordName(std::string_view key) { return kRecordPrefix + std::string(key); }

    // Reads a property's items of the given format; empty when absent or of another format.
    std::vector<unsigned long> readLocked(Atom property, int wantedFormat, long maxItems) const {
        std::vector<unsigned long> items;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const long longs = wantedFormat == 32 ? maxItems : (maxItems + 3) / 4;
        if (lost() || XGetWindowProperty(connection, root, property, 0, longs, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data) != Success) {
            return items;
        }
        if (data && format == wantedFormat) {
            count = std::min<unsigned long>(count, static_cast<unsigned long>(maxItems));
            for (unsigned long i = 0; i < count; ++i) {
                // Xlib hands 32-bit items over as longs.
                items.push_back(format == 32 ? reinterpret_cast<unsigned long*>(data)[i] : data[i]);
            }
        }
        if (data) XFree(data);
        return items;
    }

    std::vector<uint32_t> numbersLocked(Atom property) const {
        std::vector<uint32_t> result;
        for (unsigned long v : readLocked(property, 32, kMaxRecordNumbers)) result.push_back(static_cast<uint32_t>(v));
        return result;
    }

    void writeNumbersLocked(Atom property, const std::vector<uint32_t>& values) {
        if (lost()) return;
        if (values.empty()) {
            XDeleteProperty(connection, root, property);
            return;
        }
        std::vector<long> longs(values.begin(), values.end());
        XChangeProperty(connection, root, property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
    }

    bool syncLocked() {
        if (lost()) return false;
        const uint64_t before = trap.errorCount();
        XSync(connection, False);
        return !trap.isBroken() && trap.errorCount() == before;
    }

    void stopWatching() {
        const PipeSignalHeld signalHeld;
        std::lock_guard lock(watchMutex);
        if (watchThread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
            watchThread.join();
        }
        if (wakeFd >= 0) close(wakeFd);
        wakeFd = -1;
        if (watchConnection && !watchTrap.isBroken()) XCloseDisplay(watchConnection);
        watchConnection = nullptr;
    }

    void startWatching() {
        const PipeSignalHeld signalHeld;
        std::lock_guard lock(watchMutex);
        if (watchThread.joinable()) return;
        watchConnection = XOpenDisplay(displayName.c_str());
        if (!watchConnection) return;
        watchTrap.install(watchConnection);
        const Window watchRoot = DefaultRootWindow(watchConnection);
        XSelectInput(watchConnection, watchRoot, PropertyChangeMask);
        // Outputs coming, going, connecting and changing their EDID.
        int errorBase = 0;
        if (XRRQueryExtension(watchConnection, &watchRandrEventBase, &errorBase)) {
            watchEDIDAtom = XInternAtom(watchConnection, RR_PROPERTY_RANDR_EDID, False);
            XRRSelectInput(watchConnection, watchRoot,
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask | RRResourceChangeNotifyMask);
        }
        XSync(watchConnection, False);
        wakeFd = eventfd(0, EFD_CLOEXEC);
        watchThread = std::thread([this] { watch(); });
    }

    bool outputsChanged(const XRRNotifyEvent& event) const {
        switch (event.subtype) {
        case RRNotify_OutputChange:
        case RRNotify_ResourceChange:
            return true;
        case RRNotify_OutputProperty:
            return reinterpret_cast<const XRROutputPropertyNotifyEvent&>(event).property == watchEDIDAtom;
        default:
            return false;
        }
    }

    // The base block of an output's "EDID" property (8-bit items); empty when it has none.
    std::vector<uint8_t> outputEDIDLocked(RROutput output, Atom edidAtom) const {
        std::vector<uint8_t> edid;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (lost() || XRRGetOutputProperty(connection, output, edidAtom, 0, kEDIDBaseBlockBytes / 4, False, False,
                                 AnyPropertyType, &type, &format, &count, &remaining, &data) != Success) {
            return edid;
        }
        if (data && format == 8) edid.assign(data, data + std::min<unsigned long>(count, kEDIDBaseBlockBytes));
        if (data) XFree(data);
        return edid;
    }

    void watch() {
        Platform::setCurrentThreadName("JXStateWatch");
        // The server can go between reading a change and asking about it.
        const PipeSignalHeld signalHeld;
        // Whether an atom names one of our records; desktops change other root properties often,
        // so each name is asked for once (the cache is bounded).
        std::unordered_map<Atom, bool> ours;
        pollfd fds[2] = {{ConnectionNumber(watchConnection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            bool changed = false;
            while (!watchTrap.isBroken() && XPending(watchConnection) > 0) {
                XEvent event;
                XNextEvent(watchConnection, &event);
                if (event.type == watchRandrEventBase + RRNotify) {
                    changed = changed || outputsChanged(reinterpret_cast<const XRRNotifyEvent&>(event));
                    continue;
                }
                if (event.type != PropertyNotify) continue;
                auto it = ours.find(event.xproperty.atom);
                if (it == ours.end()) {
                    if (ours.size() >= 4096) ours.clear();
                    char* name = XGetAtomName(watchConnection, event.xproperty.atom);
                    it = ours.emplace(event.xproperty.atom, name && std::string_view(name).starts_with(kRecordPrefix)).first;
                    if (name) XFree(name);
                }
                changed = changed || it->second;
            }
            if (changed) {
                std::lock_guard lock(handlerMutex);
                if (handler) handler();
            }
            if (watchTrap.isBroken()) {
                serverLost = true;
                std::lock_guard lock(handlerMutex);
                if (lostHandler) lostHandler();
                return;
            }
            fds[0].revents = fds[1].revents = 0;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }
};

JXX11StateStore::JXX11StateStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JXX11StateStore::~JXX11StateStore() = default;

std::shared_ptr<JXX11StateStore> JXX11StateStore::open(const std::string& displayName) {
    const PipeSignalHeld signalHeld;
    auto impl = std::make_unique<Impl>();
    impl->displayName = displayName;
    impl->connection = XOpenDisplay(displayName.c_str());
    if (!impl->connection) return nullptr;
    impl->trap.install(impl->connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(impl->connection, &eventBase, &errorBase) ||
        !XRRQueryVersion(impl->connection, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return nullptr;
    }
    impl->root = DefaultRootWindow(impl->connection);
    return std::make_shared<JXX11StateStore>(std::move(impl));
}

const std::string& JXX11StateStore::displayName() const { return impl_->displayName; }

std::vector<uint32_t> JXX11StateStore::numbers(std::string_view key) const {
    RequestLock lock(impl_->mutex);
    return impl_->numbersLocked(impl_->atom(Impl::recordName(key)));
}

bool JXX11StateStore::setNumbers(std::string_view key, const std::vector<uint32_t>& values) {
    RequestLock lock(impl_->mutex);
    impl_->writeNumbersLocked(impl_->atom(Impl::recordName(key)), values);
    return impl_->syncLocked();
}

std::optional<std::vector<uint32_t>> JXX11StateStore::updateNumbers(
    std::string_view key, const std::function<void(std::vector<uint32_t>&)>& change) {
    RequestLock lock(impl_->mutex);
    const Atom property = impl_->atom(Impl::recordName(key));
    if (impl_->lost()) return std::nullopt;
    XGrabServer(impl_->connection);
    auto values = impl_->numbersLocked(property);
    change(values);
    impl_->writeNumbersLocked(property, values);
    if (!impl_->lost()) XUngrabServer(impl_->connection);
    if (!impl_->syncLocked()) return std::nullopt;
    return values;
}

std::string JXX11StateStore::text(std::string_view key) const {
    RequestLock lock(impl_->mutex);
    std::string result;
    for (unsigned long c : impl_->readLocked(impl_->atom(Impl::recordName(key)), 8, kMaxRecordTextBytes)) {
        result.push_back(static_cast<char>(c));
    }
    return result;
}

bool JXX11StateStore::setText(std::string_view key, std::string_view text) {
    RequestLock lock(impl_->mutex);
    const Atom property = impl_->atom(Impl::recordName(key));
    text = text.substr(0, kMaxRecordTextBytes);
    const Atom type = impl_->atom("UTF8_STRING");
    if (impl_->lost()) return false;
    XChangeProperty(impl_->connection, impl_->root, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return impl_->syncLocked();
}

std::vector<uint8_t> JXX11StateStore::bytes(std::string_view key) const {
    RequestLock lock(impl_->mutex);
    std::vector<uint8_t> result;
    for (unsigned long c : impl_->readLocked(impl_->atom(Impl::recordName(key)), 8, static_cast<long>(kJXMaxRecordBytes))) {
        result.push_back(static_cast<uint8_t>(c));
    }
    return result;
}

bool JXX11StateStore::setBytes(std::string_view key, const std::vector<uint8_t>& bytes) {
    RequestLock lock(impl_->mutex);
    const Atom property = impl_->atom(Impl::recordName(key));
    if (impl_->lost()) return false;
    if (bytes.empty()) {
        XDeleteProperty(impl_->connection, impl_->root, property);
    } else {
        XChangeProperty(impl_->connection, impl_->root, property, XA_INTEGER, 8, PropModeReplace, bytes.data(),
                        static_cast<int>(std::min(bytes.size(), kJXMaxRecordBytes)));
    }
    return impl_->syncLocked();
}

std::vector<uint8_t> JXX11StateStore::monitorEDID(const std::string& name) const {
    RequestLock lock(impl_->mutex);
    std::vector<uint8_t> result;
    const std::string property = std::string(Platform::Display::kMonitorEDIDPropertyPrefix) + name;
    for (unsigned long c :
         impl_->readLocked(impl_->atom(property), 8, static_cast<long>(Platform::Display::kMaxMonitorEDIDBytes))) {
        result.push_back(static_cast<uint8_t>(c));
    }
    return result;
}

std::vector<uint32_t> JXX11StateStore::deviceOutputs() const {
    RequestLock lock(impl_->mutex);
    ::Display* c = impl_->connection;
    std::vector<uint32_t> found;
    if (impl_->lost()) return found;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c, impl_->root);
    if (!resources) return found;
    const Atom edidAtom = impl_->atom(RR_PROPERTY_RANDR_EDID);
    // An output that vanishes meanwhile fails its requests (trapped) and counts as gone.
    for (int i = 0; i < std::min(resources->noutput, kMaxOutputs) && !impl_->lost(); ++i) {
        const RROutput output = resources->outputs[i];
        XRROutputInfo* info = XRRGetOutputInfo(c, resources, output);
        const bool connected = info && info->connection == RR_Connected;
        if (info) XRRFreeOutputInfo(info);
        if (connected && JXEDIDCarriesDeviceVendor(impl_->outputEDIDLocked(output, edidAtom))) {
            found.push_back(static_cast<uint32_t>(output));
        }
    }
    XRRFreeScreenResources(resources);
    return found;
}

std::vector<JXMonitor> JXX11StateStore::monitors() const {
    RequestLock lock(impl_->mutex);
    std::vector<JXMonitor> result;
    int count = 0;
    if (impl_->lost()) return result;
    XRRMonitorInfo* monitors = XRRGetMonitors(impl_->connection, impl_->root, True, &count);
    if (!monitors) return result;
    for (int i = 0; i < count && !impl_->lost(); ++i) {
        const XRRMonitorInfo& m = monitors[i];
        char* name = XGetAtomName(impl_->connection, m.name);
        if (!name) continue;
        result.push_back(JXMonitor{name, Platform::makeRect(m.x, m.y, m.width, m.height), m.primary != 0});
        XFree(name);
    }
    XRRFreeMonitors(monitors);
    return result;
}

Platform::Size JXX11StateStore::rootSize() const {
    RequestLock lock(impl_->mutex);
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (impl_->lost() || !XGetGeometry(impl_->connection, impl_->root, &root, &x, &y, &width, &height, &border, &depth)) return {};
    return Platform::Size{static_cast<double>(width), static_cast<double>(height)};
}

Platform::Size JXX11StateStore::maxRootSize() const {
    RequestLock lock(impl_->mutex);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (impl_->lost() || !XRRGetScreenSizeRange(impl_->connection, impl_->root, &minWidth, &minHeight, &maxWidth, &maxHeight)) return {};
    return Platform::Size{static_cast<double>(maxWidth), static_cast<double>(maxHeight)};
}

bool JXX11StateStore::setRootSize(Platform::Size size) {
    RequestLock lock(impl_->mutex);
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    if (width < 1 || height < 1 || impl_->lost()) return false;
    XRRSetScreenSize(impl_->connection, impl_->root, width, height, millimetres(width), millimetres(height));
    return impl_->syncLocked();
}

bool JXX11StateStore::setMonitor(const std::string& name, Platform::Rect rootRect, const std::vector<uint8_t>& edid,
                                 int scale) {
    RequestLock lock(impl_->mutex);
    ::Display* c = impl_->connection;
    // The facts first, so a reader that sees the monitor also finds them.
    if (impl_->lost() || !Platform::Display::x11WriteMonitorEDID(c, impl_->root, name, edid)) return false;
    if (!impl_->lost()) Platform::Display::x11WriteMonitorScale(c, impl_->root, name, scale);
    if (!impl_->lost()) Platform::Display::x11WriteMonitor(c, impl_->root, name, rootRect);
    return impl_->syncLocked();
}

bool JXX11StateStore::deleteMonitor(const std::string& name) {
    RequestLock lock(impl_->mutex);
    ::Display* c = impl_->connection;
    if (!impl_->lost()) Platform::Display::x11DeleteMonitor(c, impl_->root, name);
    if (!impl_->lost()) Platform::Display::x11WriteMonitorEDID(c, impl_->root, name, {});
    if (!impl_->lost()) Platform::Display::x11WriteMonitorScale(c, impl_->root, name, 0);
    return impl_->syncLocked();
}

bool JXX11StateStore::moveMonitor(const std::string& name, Platform::Point origin) {
    RequestLock lock(impl_->mutex);
    ::Display* c = impl_->connection;
    const Window root = impl_->root;
    const Atom atom = impl_->atom(name);
    const int x = static_cast<int>(origin.x), y = static_cast<int>(origin.y);
    bool found = false;
    if (impl_->lost()) return false;
    XGrabServer(c);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(c, root, False, &count);
    for (int i = 0; monitors && i < count && !found && !impl_->lost(); ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.name != atom) continue;
        found = true;
        if (m.automatic) {
            // An output's own monitor follows its CRTC.
            XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c, root);
            for (int o = 0; resources && o < m.noutput && !impl_->lost(); ++o) {
                XRROutputInfo* output = XRRGetOutputInfo(c, resources, m.outputs[o]);
                XRRCrtcInfo* crtc = output && output->crtc && !impl_->lost() ? XRRGetCrtcInfo(c, resources, output->crtc) : nullptr;
                if (crtc && !impl_->lost()) {
                    XRRSetCrtcConfig(c, resources, output->crtc, CurrentTime, crtc->x + (x - m.x), crtc->y + (y - m.y),
                                     crtc->mode, crtc->rotation, crtc->outputs, crtc->noutput);
                }
                if (crtc) XRRFreeCrtcInfo(crtc);
                if (output) XRRFreeOutputInfo(output);
            }
            if (resources) XRRFreeScreenResources(resources);
        } else {
            // The server refuses to replace a monitor in place: deleted and set again, with its
            // outputs, inside the grab.
            XRRMonitorInfo* moved = XRRAllocateMonitor(c, m.noutput);
            if (!moved) {
                found = false;
                break;
            }
            moved->name = m.name;
            moved->primary = m.primary;
            moved->x = x;
            moved->y = y;
            moved->width = m.width;
            moved->height = m.height;
            moved->mwidth = m.mwidth;
            moved->mheight = m.mheight;
            std::copy(m.outputs, m.outputs + m.noutput, moved->outputs);
            XRRDeleteMonitor(c, root, m.name);
            XRRSetMonitor(c, root, moved);
            XFree(moved);
        }
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (!impl_->lost()) XUngrabServer(c);
    return impl_->syncLocked() && found;
}

void JXX11StateStore::setChangeHandler(std::function<void()> handler) {
    const bool watch = static_cast<bool>(handler);
    {
        std::lock_guard lock(impl_->handlerMutex);
        impl_->handler = std::move(handler);
    }
    if (watch) impl_->startWatching();
}

void JXX11StateStore::setConnectionLostHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->lostHandler = std::move(handler);
}
