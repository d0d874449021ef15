#pragma once
// A pointer event as the window layer and the event posters exchange it: its type, its location
// in global Quartz points (origin at the first screen's top-left corner, y down), its button and
// integer fields by number. Posters stamp SyntheticEventSourceUnixProcessID with getpid(); readers
// of the X server's events stamp it only for events they can tell this process posted. A plain
// value; not thread-safe.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <map>
#include <string_view>

namespace Platform {

enum class SyntheticEventType : uint32_t {
    Null = 0,
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// Button numbers of the event record: 0 left, 1 right, 2 middle, then further buttons.
inline constexpr uint32_t SyntheticEventButtonLeft = 0;
inline constexpr uint32_t SyntheticEventButtonRight = 1;
inline constexpr uint32_t SyntheticEventButtonCenter = 2;

// The field holding the Unix process id of the event's poster; 0 when unknown.
inline constexpr uint32_t SyntheticEventSourceUnixProcessID = 41;

// Input devices this program creates (uinput) carry names starting with this prefix, so that
// their events can be told apart from the user's.
inline constexpr std::string_view SyntheticEventOwnDeviceNamePrefix = "Nexel View virtual ";

struct SyntheticEvent {
    SyntheticEventType type = SyntheticEventType::Null;
    Point location;
    uint32_t button = 0;

    // 0 for a field never set.
    int64_t integerValueField(uint32_t field) const {
        const auto it = fields_.find(field);
        return it == fields_.end() ? 0 : it->second;
    }
    void setIntegerValueField(uint32_t field, int64_t value) { fields_[field] = value; }

    friend bool operator==(const SyntheticEvent&, const SyntheticEvent&) = default;

private:
    std::map<uint32_t, int64_t> fields_;
};

}  // namespace Platform
