#include "X11Monitors.h"

#include "X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace Platform::Display {

namespace {

Atom propertyAtom(::Display* connection, std::string_view prefix, const std::string& name) {
    return XInternAtom(connection, (std::string(prefix) + name).c_str(), False);
}

// Physical size at 96 pixels per inch.
int millimetres(double pixels) {
    return std::max(1, static_cast<int>(std::lround(pixels * 25.4 / 96)));
}

// After a request that found the server gone, no other may follow: libX11 can hang in it.
bool lost(::Display* connection) {
    return X11ErrorTrap::isBroken(connection);
}

}  // namespace

bool x11HasMonitor(::Display* connection, Window root, Atom name) {
    int count = 0;
    bool exists = false;
    if (lost(connection)) return false;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(connection, root, False, &count)) {
        for (int i = 0; i < count; ++i) exists = exists || monitors[i].name == name;
        XRRFreeMonitors(monitors);
    }
    return exists;
}

void x11WriteMonitor(::Display* connection, Window root, const std::string& name, Rect rootRect) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(connection, 0);
    if (!monitor) return;
    monitor->name = lost(connection) ? None : XInternAtom(connection, name.c_str(), False);
    if (lost(connection)) {
        XFree(monitor);
        return;
    }
    monitor->x = static_cast<int>(rootRect.origin.x);
    monitor->y = static_cast<int>(rootRect.origin.y);
    monitor->width = static_cast<int>(rootRect.size.width);
    monitor->height = static_cast<int>(rootRect.size.height);
    monitor->mwidth = millimetres(rootRect.size.width);
    monitor->mheight = millimetres(rootRect.size.height);
    XGrabServer(connection);
    if (x11HasMonitor(connection, root, monitor->name)) XRRDeleteMonitor(connection, root, monitor->name);
    if (!lost(connection)) XRRSetMonitor(connection, root, monitor);
    if (!lost(connection)) XUngrabServer(connection);
    XFree(monitor);
}

bool x11DeleteMonitor(::Display* connection, Window root, const std::string& name) {
    if (lost(connection)) return false;
    const Atom atom = XInternAtom(connection, name.c_str(), False);
    if (!x11HasMonitor(connection, root, atom)) return false;
    XRRDeleteMonitor(connection, root, atom);
    return true;
}

bool x11WriteMonitorEDID(::Display* connection, Window root, const std::string& name, const std::vector<uint8_t>& edid) {
    if (edid.size() > kMaxMonitorEDIDBytes) return false;
    if (lost(connection)) return false;
    const Atom atom = propertyAtom(connection, kMonitorEDIDPropertyPrefix, name);
    if (lost(connection)) return false;
    if (edid.empty()) {
        XDeleteProperty(connection, root, atom);
    } else {
        XChangeProperty(connection, root, atom, XA_INTEGER, 8, PropModeReplace, edid.data(), static_cast<int>(edid.size()));
    }
    return true;
}

std::string x11ScreenICCProfilePropertyName(std::size_t screenIndex) {
    std::string name(kScreenICCProfileProperty);
    if (screenIndex > 0) name += "_" + std::to_string(screenIndex);
    return name;
}

bool x11WriteScreenICCProfile(::Display* connection, Window root, std::size_t screenIndex,
                              const std::vector<uint8_t>& profile) {
    if (profile.size() > kMaxScreenICCProfileBytes) return false;
    if (lost(connection)) return false;
    const Atom atom = XInternAtom(connection, x11ScreenICCProfilePropertyName(screenIndex).c_str(), False);
    if (lost(connection)) return false;
    if (profile.empty()) {
        XDeleteProperty(connection, root, atom);
    } else {
        XChangeProperty(connection, root, atom, XA_CARDINAL, 8, PropModeReplace, profile.data(),
                        static_cast<int>(profile.size()));
    }
    return true;
}

void x11WriteMonitorScale(::Display* connection, Window root, const std::string& name, int scale) {
    if (lost(connection)) return;
    const Atom atom = propertyAtom(connection, kMonitorScalePropertyPrefix, name);
    if (lost(connection)) return;
    if (scale <= 0) {
        XDeleteProperty(connection, root, atom);
        return;
    }
    const long value = scale;  // format 32 travels as long in Xlib
    XChangeProperty(connection, root, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace Platform::Display
