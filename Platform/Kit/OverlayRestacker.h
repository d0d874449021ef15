#pragma once
// Keeps the raised windows (levels above normal) above other programs' windows when no window
// manager does: watches the root window's children and, when another client's window is mapped
// or restacked, raises ours again in order of level, once per main-loop turn, and puts the
// overlays' input-only windows back above them. Our own windows' events are ignored, so our
// raising never feeds itself. xcb only; main thread only.
namespace Platform::Kit {

class OverlayRestacker {
public:
    // Starts watching (once; later calls do nothing). False off xcb.
    static bool install();
    // How many restacks other clients caused (tests).
    static unsigned long restackCount();
    // Raises the windows above normal level in order, then the input-only windows.
    static void restackRaisedWindows();
};

}  // namespace Platform::Kit
