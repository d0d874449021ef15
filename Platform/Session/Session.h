#pragma once
// What this desktop session lets the program do, as the permission panes and the launch ask it:
// whether an X display is reachable (an X11 session, or XWayland inside a Wayland session, where
// capture and posted input reach only the windows of X programs), whether that server has the
// XTEST extension (pointer and keys are posted through it), and whether /dev/uinput can be
// written (the pen, the scroll wheel and the touchpad are virtual devices made through it).
//
// The facts come from a replaceable back end: the system's by default, an in-process fake in
// tests (FakeSessionBackend). Every function may be called from any thread; reading the facts
// opens and closes one X connection, so it is meant for occasional checks (a 1 s poll at most).
#include <memory>
#include <optional>
#include <string>

namespace Platform::Session {

enum class UinputAccess {
    Writable,
    Missing,  // no device node: the uinput module is not loaded
    Denied,   // the node is there but this user may not write it
};

struct SessionFacts {
    bool waylandSession = false;  // $WAYLAND_DISPLAY is set or $XDG_SESSION_TYPE is "wayland"
    bool xDisplayReachable = false;
    bool xTest = false;
    UinputAccess uinput = UinputAccess::Missing;

    // Everything the input replay needs.
    bool canPostEvents() const { return xDisplayReachable && xTest && uinput == UinputAccess::Writable; }
    // The screen is read from the X display; any client may read it.
    bool canCaptureScreen() const { return xDisplayReachable; }
    bool operator==(const SessionFacts&) const = default;
};

class SessionBackend {
public:
    SessionBackend() = default;
    virtual ~SessionBackend() = default;
    SessionBackend(const SessionBackend&) = delete;
    SessionBackend& operator=(const SessionBackend&) = delete;

    // An environment variable of the session; none when unset.
    virtual std::optional<std::string> environmentValue(const std::string& name) const = 0;
    // Opens the named X display: whether it answers, and whether it has XTEST.
    virtual bool probeXDisplay(const std::string& displayName, bool* hasXTest) const = 0;
    virtual UinputAccess uinputAccess() const = 0;
};

// The system's back end: the process environment, Xlib, and an open of /dev/uinput for writing.
class SystemSessionBackend final : public SessionBackend {
public:
    explicit SystemSessionBackend(std::string uinputPath = "/dev/uinput") : uinputPath_(std::move(uinputPath)) {}
    std::optional<std::string> environmentValue(const std::string& name) const override;
    bool probeXDisplay(const std::string& displayName, bool* hasXTest) const override;
    UinputAccess uinputAccess() const override;

private:
    const std::string uinputPath_;
};

// Null restores the system's back end.
void setBackend(std::shared_ptr<SessionBackend> backend);
std::shared_ptr<SessionBackend> backend();

bool isWaylandSession();
// Whether the named X display answers and has XTEST (false for an empty name).
bool displayHasXTest(const std::string& displayName);
SessionFacts currentFacts();

}  // namespace Platform::Session
