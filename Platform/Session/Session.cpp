#include "Session.h"

#include <Platform/Display/X11ErrorTrap.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace Platform::Session {

namespace {

std::mutex gLock;
std::shared_ptr<SessionBackend> gBackend;

}  // namespace

std::optional<std::string> SystemSessionBackend::environmentValue(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool SystemSessionBackend::probeXDisplay(const std::string& displayName, bool* hasXTest) const {
    *hasXTest = false;
    if (displayName.empty()) return false;
    ::Display* connection = XOpenDisplay(displayName.c_str());
    if (!connection) return false;
    Platform::Display::X11ErrorTrap trap;
    trap.install(connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool xtest = XTestQueryExtension(connection, &eventBase, &errorBase, &major, &minor);
    const bool broken = trap.isBroken();
    if (!broken) XCloseDisplay(connection);
    *hasXTest = xtest && !broken;
    return !broken;
}

UinputAccess SystemSessionBackend::uinputAccess() const {
    // Opened as the input replay opens it; making no device, the open itself changes nothing.
    const int fd = ::open(uinputPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return UinputAccess::Writable;
    }
    return errno == ENOENT || errno == ENODEV || errno == ENXIO ? UinputAccess::Missing : UinputAccess::Denied;
}

void setBackend(std::shared_ptr<SessionBackend> backend) {
    std::lock_guard guard(gLock);
    gBackend = std::move(backend);
}

std::shared_ptr<SessionBackend> backend() {
    std::lock_guard guard(gLock);
    if (!gBackend) gBackend = std::make_shared<SystemSessionBackend>();
    return gBackend;
}

bool isWaylandSession() {
    const auto session = backend();
    const auto wayland = session->environmentValue("WAYLAND_DISPLAY");
    return (wayland && !wayland->empty()) || session->environmentValue("XDG_SESSION_TYPE") == "wayland";
}

bool displayHasXTest(const std::string& displayName) {
    bool xtest = false;
    return backend()->probeXDisplay(displayName, &xtest) && xtest;
}

SessionFacts currentFacts() {
    const auto session = backend();
    SessionFacts facts;
    facts.waylandSession = isWaylandSession();
    facts.xDisplayReachable = session->probeXDisplay(session->environmentValue("DISPLAY").value_or(""), &facts.xTest);
    facts.uinput = session->uinputAccess();
    return facts;
}

}  // namespace Platform::Session
