#include "WindowProbe.h"

#include <X11/Xlib.h>

namespace qv_bench {

XExposer::XExposer() : display_(XOpenDisplay(nullptr)) {}

XExposer::~XExposer() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XExposer::exposePixel(unsigned long window) {
    auto* display = static_cast<Display*>(display_);
    XClearArea(display, window, 0, 0, 1, 1, True);
    XFlush(display);
}

}  // namespace qv_bench
