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

    std::optional<Point> read() {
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
        return Point{double(rootX), double(rootY)};
    }
};

PointerReader& reader() {
    static PointerReader& shared = *new PointerReader;  // its connection lives to process exit
    return shared;
}

}  // namespace

std::optional<Point> pointerLocation() {
    auto& r = reader();
    std::lock_guard guard(r.lock);
    if (r.provider) return r.provider();
    return r.read();
}

void setPointerLocationProviderForTesting(std::function<std::optional<Point>()> provider) {
    auto& r = reader();
    std::lock_guard guard(r.lock);
    r.provider = std::move(provider);
}

}  // namespace Platform::Display
