#pragma once
// Where replayed input goes: posts SyntheticEvents and answers the input state the replay waits
// on (pointer, buttons, keys, modifiers). Key events carry the Mac virtual key code in
// SyntheticEventKeyboardEventKeycode; flags-changed events carry the whole modifier state wanted
// in `flags`; scroll events carry pixel deltas in the point-delta fields. Every poster stamps
// SyntheticEventSourceUnixProcessID with getpid(). One thread at a time (the main thread).
#include <Platform/Base/Geometry.h>
#include <Platform/Display/SyntheticEvent.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace Platform::Display {

class EventPoster {
public:
    virtual ~EventPoster() = default;

    // Whether post() can carry events of this type at all.
    virtual bool carries(SyntheticEventType type) const = 0;
    // Whether post() would carry this event (a poster may take only some events of a type).
    virtual bool carriesEvent(const SyntheticEvent& event) const { return carries(event.type); }
    // Posts the event; false when it could not be (not carried, connection gone).
    virtual bool post(const SyntheticEvent& event) = 0;

    // Global Quartz points; empty when unknown.
    virtual std::optional<Point> pointerLocation() = 0;
    // Bit n set while button n (0 left, 1 right, 2 middle) is down.
    virtual uint32_t pressedButtons() = 0;
    virtual bool isKeyDown(uint16_t macKeyCode) = 0;
    // SyntheticEventFlagMask… bits held now (caps lock: its lock state).
    virtual uint64_t modifierFlags() = 0;

    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    // Blocks the calling thread (the fixed waits between some postings).
    virtual void pause(std::chrono::microseconds duration) = 0;
};

}  // namespace Platform::Display
