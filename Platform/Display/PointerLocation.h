#pragma once
// Where the pointer is now, in root-window pixels (y down), read with one XQueryPointer on a
// connection of its own, opened on first use and kept (reopened after it breaks). Tests replace
// the read. Any thread (reads are serialised).
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace Platform::Display {

// None without a display.
std::optional<Point> pointerLocation();
// The location and the buttons held (bit n-1: button n), from the same query. A replaced read
// holds no button.
struct PointerState {
    Point location;
    uint32_t buttons = 0;
};
std::optional<PointerState> pointerState();
// Replaces the read; an empty function restores the X11 one.
void setPointerLocationProviderForTesting(std::function<std::optional<Point>()> provider);

}  // namespace Platform::Display
