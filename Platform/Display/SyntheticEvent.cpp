#include "SyntheticEvent.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Platform {

std::string_view syntheticEventTypeName(SyntheticEventType type) {
    switch (type) {
    case SyntheticEventType::Null: return "Null";
    case SyntheticEventType::LeftMouseDown: return "LeftMouseDown";
    case SyntheticEventType::LeftMouseUp: return "LeftMouseUp";
    case SyntheticEventType::RightMouseDown: return "RightMouseDown";
    case SyntheticEventType::RightMouseUp: return "RightMouseUp";
    case SyntheticEventType::MouseMoved: return "MouseMoved";
    case SyntheticEventType::LeftMouseDragged: return "LeftMouseDragged";
    case SyntheticEventType::RightMouseDragged: return "RightMouseDragged";
    case SyntheticEventType::OtherMouseDown: return "OtherMouseDown";
    case SyntheticEventType::OtherMouseUp: return "OtherMouseUp";
    case SyntheticEventType::OtherMouseDragged: return "OtherMouseDragged";
    case SyntheticEventType::KeyDown: return "KeyDown";
    case SyntheticEventType::KeyUp: return "KeyUp";
    case SyntheticEventType::FlagsChanged: return "FlagsChanged";
    case SyntheticEventType::ScrollWheel: return "ScrollWheel";
    case SyntheticEventType::TabletProximity: return "TabletProximity";
    case SyntheticEventType::Gesture: return "Gesture";
    }
    return "[unknown]";
}

std::string SyntheticEvent::description() const {
    std::string out(syntheticEventTypeName(type));
    if (out == "[unknown]") out = "[unknown:" + std::to_string(static_cast<uint32_t>(type)) + "]";
    char buffer[96];
    if (atPointer) {
        out += " at pointer";
    } else {
        std::snprintf(buffer, sizeof buffer, " (%g, %g)", location.x, location.y);
        out += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " button %u flags 0x%llx", button, static_cast<unsigned long long>(flags));
    out += buffer;
    for (const auto& [field, value] : fields_) {
        std::snprintf(buffer, sizeof buffer, " %u=%lld", field, static_cast<long long>(value));
        out += buffer;
    }
    for (const auto& [field, value] : doubleFields_) {
        std::snprintf(buffer, sizeof buffer, " d%u=%g", field, value);
        out += buffer;
    }
    return out;
}

int64_t syntheticEventSaturatedInteger(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace Platform
