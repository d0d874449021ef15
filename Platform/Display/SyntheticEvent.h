#pragma once
// An input event as the window layer and the event posters exchange it: its type, its location
// in global Quartz points (origin at the first screen's top-left corner, y down) or "at the
// pointer" (keys, scrolls), its button, modifier flags, and integer and double fields by number. Posters stamp SyntheticEventSourceUnixProcessID with getpid(); readers
// of the X server's events stamp it only for events they can tell this process posted. A plain
// value; not thread-safe.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <map>
#include <string>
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
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    ScrollWheel = 22,
    TabletProximity = 24,
    Gesture = 29,
};

// "LeftMouseDown", …; "[unknown:%d]" for other values.
std::string_view syntheticEventTypeName(SyntheticEventType type);

// Modifier flags (device-independent part of the event flags).
inline constexpr uint64_t SyntheticEventFlagMaskAlphaShift = 0x10000;  // caps lock
inline constexpr uint64_t SyntheticEventFlagMaskShift = 0x20000;
inline constexpr uint64_t SyntheticEventFlagMaskControl = 0x40000;
inline constexpr uint64_t SyntheticEventFlagMaskAlternate = 0x80000;  // option
inline constexpr uint64_t SyntheticEventFlagMaskCommand = 0x100000;
inline constexpr uint64_t SyntheticEventModifierFlagsMask = 0x1F0000;

// Button numbers of the event record: 0 left, 1 right, 2 middle, then further buttons.
inline constexpr uint32_t SyntheticEventButtonLeft = 0;
inline constexpr uint32_t SyntheticEventButtonRight = 1;
inline constexpr uint32_t SyntheticEventButtonCenter = 2;

// The field holding the Unix process id of the event's poster; 0 when unknown.
inline constexpr uint32_t SyntheticEventSourceUnixProcessID = 41;

// Field numbers (integer unless marked double).
inline constexpr uint32_t SyntheticEventMouseEventNumber = 0;
inline constexpr uint32_t SyntheticEventMouseEventClickState = 1;
inline constexpr uint32_t SyntheticEventMouseEventPressure = 2;  // double
inline constexpr uint32_t SyntheticEventMouseEventButtonNumber = 3;
inline constexpr uint32_t SyntheticEventMouseEventSubtype = 7;  // 0 default, 1 tablet point, 2 proximity
inline constexpr uint32_t SyntheticEventKeyboardEventAutorepeat = 8;
inline constexpr uint32_t SyntheticEventKeyboardEventKeycode = 9;  // Mac virtual key code
inline constexpr uint32_t SyntheticEventScrollWheelEventDeltaAxis1 = 11;
inline constexpr uint32_t SyntheticEventScrollWheelEventDeltaAxis2 = 12;
inline constexpr uint32_t SyntheticEventTabletEventPointX = 15;
inline constexpr uint32_t SyntheticEventTabletEventPointY = 16;
inline constexpr uint32_t SyntheticEventTabletEventPointZ = 17;
inline constexpr uint32_t SyntheticEventTabletEventPointButtons = 18;
inline constexpr uint32_t SyntheticEventTabletEventPointPressure = 19;  // double
inline constexpr uint32_t SyntheticEventTabletEventTiltX = 20;           // double
inline constexpr uint32_t SyntheticEventTabletEventTiltY = 21;           // double
inline constexpr uint32_t SyntheticEventTabletProximityEventVendorID = 28;
inline constexpr uint32_t SyntheticEventTabletProximityEventTabletID = 29;
inline constexpr uint32_t SyntheticEventTabletProximityEventSystemTabletID = 32;
inline constexpr uint32_t SyntheticEventTabletProximityEventVendorPointerSerialNumber = 34;
inline constexpr uint32_t SyntheticEventTabletProximityEventVendorUniqueID = 35;
inline constexpr uint32_t SyntheticEventTabletProximityEventCapabilityMask = 36;
inline constexpr uint32_t SyntheticEventTabletProximityEventPointerType = 37;
inline constexpr uint32_t SyntheticEventTabletProximityEventEnterProximity = 38;
inline constexpr uint32_t SyntheticEventSourceStateID = 45;
inline constexpr uint32_t SyntheticEventScrollWheelEventIsContinuous = 88;
inline constexpr uint32_t SyntheticEventScrollWheelEventPointDeltaAxis1 = 96;  // pixels
inline constexpr uint32_t SyntheticEventScrollWheelEventPointDeltaAxis2 = 97;  // pixels
inline constexpr uint32_t SyntheticEventScrollWheelEventScrollPhase = 99;
inline constexpr uint32_t SyntheticEventScrollWheelEventMomentumPhase = 123;

// Input devices this program creates (uinput) carry names starting with this prefix, so that
// their events can be told apart from the user's.
inline constexpr std::string_view SyntheticEventOwnDeviceNamePrefix = "Nexel View virtual ";

struct SyntheticEvent {
    SyntheticEventType type = SyntheticEventType::Null;
    Point location;
    // Keys, flag changes and scrolls go wherever the pointer is: location is not used.
    bool atPointer = false;
    uint32_t button = 0;
    uint64_t flags = 0;

    // 0 for a field never set.
    int64_t integerValueField(uint32_t field) const {
        const auto it = fields_.find(field);
        return it == fields_.end() ? 0 : it->second;
    }
    void setIntegerValueField(uint32_t field, int64_t value) { fields_[field] = value; }
    // 0 for a field never set.
    double doubleValueField(uint32_t field) const {
        const auto it = doubleFields_.find(field);
        return it == doubleFields_.end() ? 0 : it->second;
    }
    void setDoubleValueField(uint32_t field, double value) { doubleFields_[field] = value; }

    // One line: "LeftMouseDown (10, 20) button 0 flags 0x20000 1=1 41=123 d2=0.5"; fields in
    // number order, doubles marked d; "at pointer" instead of a location.
    std::string description() const;

    friend bool operator==(const SyntheticEvent&, const SyntheticEvent&) = default;

private:
    std::map<uint32_t, int64_t> fields_;
    std::map<uint32_t, double> doubleFields_;
};

// A double converted to a 64-bit integer, saturating at the ends; NaN gives 0.
int64_t syntheticEventSaturatedInteger(double value);

// Whether events of the type press, or release, their mouse button.
inline bool syntheticEventTypePressesButton(SyntheticEventType type) {
    return type == SyntheticEventType::LeftMouseDown || type == SyntheticEventType::RightMouseDown ||
           type == SyntheticEventType::OtherMouseDown;
}
inline bool syntheticEventTypeReleasesButton(SyntheticEventType type) {
    return type == SyntheticEventType::LeftMouseUp || type == SyntheticEventType::RightMouseUp ||
           type == SyntheticEventType::OtherMouseUp;
}

}  // namespace Platform
