#pragma once
// Private X servers for benchmarks: one per screen height (3840 x 2160 for 2160, else 1920 x the
// height), started on first use and kept until the process ends, each with a connection to paint
// through and the display number of its one screen. Header-only; the program links X11 and
// PlatformDisplay. Main thread only.
#include <Platform/Display/Display.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
// Xlib's macros (None, Bool) break other headers: include this after them.
#include <X11/Xlib.h>

namespace Platform::Testing {

struct XvfbScreen {
    std::unique_ptr<XvfbServer> server;
    ::Display* painter = nullptr;
    Platform::Display::DisplayID display = 0;
    int width = 0, height = 0;
};

// The server of that height, or null when Xvfb is missing or the server cannot be reached (asked
// again, the answer stays the same).
inline XvfbScreen* xvfbScreenFor(int height) {
    static std::map<int, std::unique_ptr<XvfbScreen>> screens;
    auto& slot = screens[height];
    if (slot) return slot->display ? slot.get() : nullptr;
    slot = std::make_unique<XvfbScreen>();
    slot->width = height == 2160 ? 3840 : 1920;
    slot->height = height;
    if (!XvfbServer::available()) return nullptr;
    const std::string geometry = std::to_string(slot->width) + "x" + std::to_string(height) + "x24";
    slot->server = std::make_unique<XvfbServer>(std::chrono::seconds(20), geometry.c_str());
    if (slot->server->displayName().empty()) return nullptr;
    slot->painter = XOpenDisplay(slot->server->displayName().c_str());
    auto backend = Platform::Display::X11DisplayBackend::open(slot->server->displayName());
    if (!slot->painter || !backend || backend->displays().empty()) return nullptr;
    slot->display = backend->displays().front().displayID;
    return slot.get();
}

}  // namespace Platform::Testing
