#include "PointerLocation.h"

#include "X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <memory>
#include <mutex>

namespace Platform::Display {

namespace {

struct PointerReader {
    std::mutex lock;
    std::function<std::optional<Point>()> provider;
    ::Display* display = nullptr;
    std::unique_ptr<X11ErrorTrap> trap;

    std::optional<PointerState> read() {
        if (display && trap->isBroken()) {
            // Never closed: closing talks to a server that is gone.
            display = nullptr;
            (void)trap.release();
        }
        if (!display) {
            display = XOpenDisplay(nullptr);
            if (!display) return std::nullopt;
            trap = std::make_unique<X11ErrorTrap>();
            trap->install(display);
        }
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return std::nullopt;
        if (trap->isBroken()) return std::nullopt;
        // Button1Mask is bit 8; Button5Mask bit 12.
        return PointerState{Point{double(rootX), double(rootY)}, (mask >> 8) & 0x1fu};
    }
};

PointerReader& reader() {
    static PointerReader& shared = *new PointerReader;  // its connection lives to process exit
    return shared;
}

}  // namespace

std::optional<PointerState> pointerState() {
    auto& r = reader();
    std::lock_guard guard(r.lock);
    if (r.provider) {
        const auto location = r.provider();
        return location ? std::optional(PointerState{*location, 0}) : std::nullopt;
    }
    return r.read();
}

std::optional<Point> pointerLocation() {
    const auto state = pointerState();
    return state ? std::optional(state->location) : std::nullopt;
}

void setPointerLocationProviderForTesting(std::function<std::optional<Point>()> provider) {
    auto& r = reader();
    std::lock_guard guard(r.lock);
    r.provider = std::move(provider);
}

}  // namespace Platform::Display
