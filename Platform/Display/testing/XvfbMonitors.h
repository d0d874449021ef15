#pragma once
// Monitor arrangements for tests on a private X server. Header-only; the test links X11 and
// Xrandr.
#include <Platform/Base/Geometry.h>

#include <string>
// Xlib's macros (None, Bool) break GoogleTest's headers: include this after them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Platform::Testing {

// Gives the server's first output to a primary monitor `name` over `frame`, as a desktop
// arranges its real screen (a monitor without outputs cannot be primary); this also retires the
// output's automatic monitor. False when the server cannot be reached or has no output.
inline bool setPrimaryMonitorOnFirstOutput(const std::string& displayName, const char* name, Platform::Rect frame) {
    ::Display* c = XOpenDisplay(displayName.c_str());
    if (!c) return false;
    const Window root = DefaultRootWindow(c);
    XRRScreenResources* resources = XRRGetScreenResources(c, root);
    const bool possible = resources && resources->noutput > 0;
    if (possible) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(c, 1);
        monitor->name = XInternAtom(c, name, False);
        monitor->primary = True;
        monitor->x = static_cast<int>(frame.origin.x);
        monitor->y = static_cast<int>(frame.origin.y);
        monitor->width = static_cast<int>(frame.size.width);
        monitor->height = static_cast<int>(frame.size.height);
        monitor->mwidth = monitor->width / 4;
        monitor->mheight = monitor->height / 4;
        monitor->outputs[0] = resources->outputs[0];
        XRRSetMonitor(c, root, monitor);
        XFree(monitor);
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(c, False);
    XCloseDisplay(c);
    return possible;
}

}  // namespace Platform::Testing
