#include "X11DisplayBackend.h"

#include "Reconfiguration.h"
#include "X11ErrorTrap.h"
#include "X11Monitors.h"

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
#include <string_view>
#include <thread>
#include <unordered_map>

namespace Platform::Display {

namespace {

constexpr long kMaxEDIDBytes = static_cast<long>(kMaxMonitorEDIDBytes);
constexpr std::string_view kEDIDPropertyPrefix = kMonitorEDIDPropertyPrefix;
constexpr std::string_view kScalePropertyPrefix = kMonitorScalePropertyPrefix;

// Runs change(connection, root) on a connection of its own and reports whether the server
// took it without an error. A request about an output or monitor that vanished meanwhile fails
// with an X error, and a server that goes away fails the change; neither ends the process.
template <class Change>
bool changeOnOwnConnection(const std::string& displayName, Change change) {
    ::Display* connection = XOpenDisplay(displayName.c_str());
    if (!connection) return false;
    X11ErrorTrap trap;
    trap.install(connection);
    change(connection, DefaultRootWindow(connection));
    XSync(connection, False);
    const bool taken = trap.errorCount() == 0 && !trap.isBroken();
    if (!trap.isBroken()) XCloseDisplay(connection);
    return taken;
}

// Fetches a property with get(type, format, count, remaining, data) and hands its value to
// take(data, count) when it has the wanted format (8: bytes; 32: longs, as Xlib gives them).
template <class Get, class Take>
void withProperty(int wantedFormat, unsigned long maxItems, Get get, Take take) {
    unsigned char* data = nullptr;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    if (get(&type, &format, &count, &remaining, &data) == Success && data) {
        if (format == wantedFormat) take(data, std::min(count, maxItems));
        XFree(data);
    }
}

}  // namespace

struct X11DisplayBackend::Impl {
    ::Display* connection = nullptr;
    // A request about an output or monitor that vanished meanwhile fails with an X error, whose
    // reply reads as empty; a server that goes away ends the event thread, not the process.
    X11ErrorTrap trap;
    Window root = 0;
    Atom edidAtom = 0;
    int randrEventBase = 0;
    bool hasMonitors = true;  // RandR 1.5; else active outputs stand for monitors
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::shared_ptr<DisplayPublisher> publisher;

    // Xlib calls on `connection` from the event thread and from refresh().
    std::mutex connectionMutex;
    // Whether a root property atom is one of ours; filled as property events arrive.
    std::unordered_map<Atom, bool> ourProperties;

    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        if (wakeFd >= 0) close(wakeFd);
        if (connection && !trap.isBroken()) XCloseDisplay(connection);
    }

    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
    }

    // Once the server is lost no request may go out: libX11 can hang in the next one. Every
    // reader below checks this before its request.
    bool lost() const { return trap.isBroken(); }

    std::vector<uint8_t> readOutputEDID(RROutput output) const {
        std::vector<uint8_t> edid;
        if (lost()) return edid;
        withProperty(
            8, kMaxEDIDBytes,
            [&](Atom* type, int* format, unsigned long* count, unsigned long* remaining, unsigned char** data) {
                return XRRGetOutputProperty(connection, output, edidAtom, 0, kMaxEDIDBytes / 4, False, False,
                                            AnyPropertyType, type, format, count, remaining, data);
            },
            [&](unsigned char* data, unsigned long n) { edid.assign(data, data + n); });
        return edid;
    }

    // A root property of ours named after the monitor; None when nobody ever made it.
    Atom ourAtom(std::string_view prefix, const std::string& name) const {
        if (lost()) return None;
        std::string atomName(prefix);
        atomName += name;
        return XInternAtom(connection, atomName.c_str(), True);
    }

    std::vector<uint8_t> readRootEDID(const std::string& name) const {
        std::vector<uint8_t> edid;
        const Atom atom = ourAtom(kEDIDPropertyPrefix, name);
        if (atom == None) return edid;
        withProperty(
            8, kMaxEDIDBytes,
            [&](Atom* type, int* format, unsigned long* count, unsigned long* remaining, unsigned char** data) {
                return XGetWindowProperty(connection, root, atom, 0, kMaxEDIDBytes / 4, False, AnyPropertyType, type,
                                          format, count, remaining, data);
            },
            [&](unsigned char* data, unsigned long n) { edid.assign(data, data + n); });
        return edid;
    }

    double readRootScale(const std::string& name) const {
        double scale = 1;
        const Atom atom = ourAtom(kScalePropertyPrefix, name);
        if (atom == None) return scale;
        withProperty(
            32, 1,
            [&](Atom* type, int* format, unsigned long* count, unsigned long* remaining, unsigned char** data) {
                return XGetWindowProperty(connection, root, atom, 0, 1, False, XA_CARDINAL, type, format, count, remaining,
                                          data);
            },
            [&](unsigned char* data, unsigned long n) {
                if (n == 1 && reinterpret_cast<const long*>(data)[0] == 2) scale = 2;
            });
        return scale;
    }

    // The screen's ICC profile root property; empty when missing, not 8-bit, or over the bound
    // (a cut profile would describe wrong colours).
    std::vector<uint8_t> readScreenICCProfile(std::size_t screenIndex) const {
        std::vector<uint8_t> profile;
        if (lost()) return profile;
        const Atom atom = XInternAtom(connection, x11ScreenICCProfilePropertyName(screenIndex).c_str(), True);
        if (atom == None) return profile;
        constexpr long kMaxLongs = static_cast<long>(kMaxScreenICCProfileBytes / 4);
        unsigned char* data = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        if (XGetWindowProperty(connection, root, atom, 0, kMaxLongs, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data) == Success &&
            data) {
            if (format == 8 && remaining == 0 && count <= kMaxScreenICCProfileBytes) profile.assign(data, data + count);
            XFree(data);
        }
        return profile;
    }

    std::string atomName(Atom atom) const {
        std::string name;
        if (lost()) return name;
        if (char* text = XGetAtomName(connection, atom)) {
            name = text;
            XFree(text);
        }
        return name;
    }

    void readMonitors(std::vector<DisplayDescription>& result) const {
        int count = 0;
        if (lost()) return;
        XRRMonitorInfo* monitors = XRRGetMonitors(connection, root, True, &count);
        if (!monitors) return;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            DisplayDescription d;
            d.name = atomName(m.name);
            if (d.name.empty()) continue;
            d.frame = makeRect(m.x, m.y, m.width, m.height);
            d.isMain = m.primary;
            d.edid = m.noutput > 0 && m.outputs ? readOutputEDID(m.outputs[0]) : readRootEDID(d.name);
            result.push_back(std::move(d));
        }
        XRRFreeMonitors(monitors);
    }

    // Servers without monitors: every output that drives a CRTC, named after the output.
    void readActiveOutputs(std::vector<DisplayDescription>& result) const {
        if (lost()) return;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(connection, root);
        if (!resources) return;
        const RROutput primary = lost() ? 0 : XRRGetOutputPrimary(connection, root);
        for (int i = 0; i < resources->noutput && !lost(); ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(connection, resources, resources->outputs[i]);
            if (!output) continue;
            if (output->crtc && output->connection != RR_Disconnected && !lost()) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(connection, resources, output->crtc)) {
                    if (crtc->mode != None) {
                        DisplayDescription d;
                        d.name.assign(output->name, static_cast<std::size_t>(std::max(output->nameLen, 0)));
                        d.frame = makeRect(crtc->x, crtc->y, crtc->width, crtc->height);
                        d.isMain = resources->outputs[i] == primary;
                        d.edid = readOutputEDID(resources->outputs[i]);
                        result.push_back(std::move(d));
                    }
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(output);
        }
        XRRFreeScreenResources(resources);
    }

    // Reads the server's displays; connectionMutex held.
    DisplayFacts readFacts() const {
        DisplayFacts facts;
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!lost() && XGetGeometry(connection, root, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
            facts.rootSize = Size{double(width), double(height)};
        }
        if (hasMonitors) {
            readMonitors(facts.displays);
        } else {
            readActiveOutputs(facts.displays);
        }
        for (auto& d : facts.displays) {
            d.scale = readRootScale(d.name);
            d.vendorNumber = vendorNumberFromEDID(d.edid);
        }
        std::stable_partition(facts.displays.begin(), facts.displays.end(), [](const auto& d) { return d.isMain; });
        for (std::size_t i = 0; i < facts.displays.size(); ++i) facts.displays[i].iccProfile = readScreenICCProfile(i);
        return facts;
    }

    // Reads and stores the displays as the publisher's newest set; a lost server leaves the last
    // set in place (its failed reads would look like every display unplugged).
    bool readAndStore() {
        std::lock_guard lock(connectionMutex);
        DisplayFacts facts = readFacts();
        if (trap.isBroken()) return false;
        publisher->update(std::move(facts));
        return true;
    }

    // Whether the event can change what readFacts() returns; connectionMutex held.
    bool changesDisplays(const XEvent& event) {
        if (event.type == ConfigureNotify) return true;
        if (event.type == PropertyNotify) {
            const Atom atom = event.xproperty.atom;
            auto it = ourProperties.find(atom);
            if (it == ourProperties.end()) {
                const std::string name = atomName(atom);
                const bool ours = name.starts_with(kEDIDPropertyPrefix) || name.starts_with(kScalePropertyPrefix) ||
                                  name.starts_with(kScreenICCProfileProperty);
                it = ourProperties.emplace(atom, ours).first;
            }
            return it->second;
        }
        return event.type >= randrEventBase && event.type <= randrEventBase + RRNotify;
    }

    void run() {
        setCurrentThreadName("X11DisplayEvents");
        pollfd fds[2] = {{ConnectionNumber(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping) {
            // Events may already sit in Xlib's queue, read along with an earlier reply.
            bool changed = false;
            {
                std::lock_guard lock(connectionMutex);
                while (!trap.isBroken() && XPending(connection) > 0) {
                    XEvent event;
                    XNextEvent(connection, &event);
                    XRRUpdateConfiguration(&event);
                    if (changesDisplays(event)) changed = true;
                }
            }
            if (changed && readAndStore()) {
                RunLoop::main().post([publisher = publisher] { publisher->publish(); });
                continue;  // the reads may have queued more events
            }
            if (trap.isBroken()) return;
            fds[0].revents = fds[1].revents = 0;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                uint64_t count = 0;
                [[maybe_unused]] auto got = read(wakeFd, &count, sizeof count);
            }
        }
    }
};

X11DisplayBackend::X11DisplayBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11DisplayBackend::~X11DisplayBackend() = default;

std::shared_ptr<X11DisplayBackend> X11DisplayBackend::open(const std::string& displayName, bool activeOutputsOnly) {
    auto impl = std::make_unique<Impl>();
    impl->connection = XOpenDisplay(displayName.c_str());
    if (!impl->connection) return nullptr;
    impl->trap.install(impl->connection);
    int errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(impl->connection, &impl->randrEventBase, &errorBase) ||
        !XRRQueryVersion(impl->connection, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
        return nullptr;
    }
    impl->hasMonitors = !activeOutputsOnly && (major > 1 || minor >= 5);
    impl->root = DefaultRootWindow(impl->connection);
    impl->edidAtom = XInternAtom(impl->connection, RR_PROPERTY_RANDR_EDID, False);
    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return nullptr;
    // Listen before the first read so that no change falls between the two. Adding or deleting a
    // monitor shows only as the root's ConfigureNotify; our EDID and scale properties as
    // PropertyNotify.
    XSelectInput(impl->connection, impl->root, StructureNotifyMask | PropertyChangeMask);
    XRRSelectInput(impl->connection, impl->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
    XSync(impl->connection, False);
    Impl* raw = impl.get();
    auto backend = std::make_shared<X11DisplayBackend>(std::move(impl));
    raw->publisher = backend->publisher();
    raw->publisher->start(raw->readFacts());
    raw->thread = std::thread([raw] { raw->run(); });
    return backend;
}

bool X11DisplayBackend::setVirtualMonitor(const std::string& displayName, const std::string& name, Rect frame) {
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        x11WriteMonitor(connection, root, name, frame);
    });
}

bool X11DisplayBackend::setMonitorEDID(const std::string& displayName, const std::string& name,
                                       const std::vector<uint8_t>& edid) {
    if (edid.size() > kMaxMonitorEDIDBytes) return false;
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        x11WriteMonitorEDID(connection, root, name, edid);
    });
}

bool X11DisplayBackend::setMonitorScale(const std::string& displayName, const std::string& name, int scale) {
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        x11WriteMonitorScale(connection, root, name, scale);
    });
}

bool X11DisplayBackend::setScreenICCProfile(const std::string& displayName, std::size_t screenIndex,
                                            const std::vector<uint8_t>& profile) {
    if (profile.size() > kMaxScreenICCProfileBytes) return false;
    return changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        x11WriteScreenICCProfile(connection, root, screenIndex, profile);
    });
}

bool X11DisplayBackend::deleteMonitor(const std::string& displayName, const std::string& name) {
    bool existed = false;
    const bool taken = changeOnOwnConnection(displayName, [&](::Display* connection, Window root) {
        existed = x11DeleteMonitor(connection, root, name);
    });
    return taken && existed;
}

std::vector<DisplayDescription> X11DisplayBackend::displays() const {
    return publisher()->latest().displays;
}

std::optional<Size> X11DisplayBackend::rootSize() const {
    return publisher()->latest().rootSize;
}

void X11DisplayBackend::refresh() {
    if (!impl_->readAndStore()) return;
    impl_->wake();  // replies read here may have brought events into Xlib's queue
    publisher()->publish();
}

}  // namespace Platform::Display
