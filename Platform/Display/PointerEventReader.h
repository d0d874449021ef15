#pragma once
// Reads the X server's pointer events through XInput 2 and turns them into SyntheticEvents in
// global Quartz points, stamping SyntheticEventSourceUnixProcessID with this process's id for the
// events this process caused: those of its own input devices (names starting with
// SyntheticEventOwnDeviceNamePrefix) and XTest events that match a note of XTestEventPoster
// (XTestPostNotes). Every other event gets 0.
//
// Owns its own X connection; one thread at a time (the window layer's event thread). Raw events
// are selected on the root window, so every pointer event of the server is seen once whichever
// window it goes to; ordinary events, which carry their root position, are read where the
// reader was asked for them instead. Raw events carry no position except the XTest device's
// motion (absolute root pixels): a raw button event is placed where the last motion read left
// the pointer, other raw motion where the pointer is when the event is read.
#include <Platform/Base/Clock.h>
#include <Platform/Display/SyntheticEvent.h>
#include <Platform/Display/XTestEventPoster.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Display {

// Who produced an event, as told by its source device.
enum class PointerEventSource { Other, OwnDevice, XTest };

// One pointer event as read from the server, before conversion.
struct PointerSample {
    PointerEventKind kind = PointerEventKind::Motion;
    int rootX = 0;
    int rootY = 0;
    unsigned button = 0;     // X button number of a press or release
    uint32_t heldButtons = 0;  // bit n set while X button n is down, before this event
    PointerEventSource source = PointerEventSource::Other;
};

class PointerEventReader {
public:
    enum class Selection {
        Raw,       // XI_RawMotion / XI_RawButtonPress / XI_RawButtonRelease on the root window
        Ordinary,  // XI_Motion / XI_ButtonPress / XI_ButtonRelease on the root window
    };

    // Null when the server cannot be reached or lacks XInput 2.2.
    static std::unique_ptr<PointerEventReader> open(const std::string& displayName, Selection selection = Selection::Raw);
    ~PointerEventReader();
    PointerEventReader(const PointerEventReader&) = delete;
    PointerEventReader& operator=(const PointerEventReader&) = delete;

    // The connection's file descriptor, readable when events wait.
    int fileDescriptor() const;
    // Converts every event that has arrived, in order; a scroll-wheel click (X buttons 4 to 7) is
    // one ScrollWheel event with its line delta (+1 up or left, −1 down or right) in field 11 or 12.
    std::vector<SyntheticEvent> readEvents();
    // readEvents() until at least `count` events were read or `limit` passed (real time).
    std::vector<SyntheticEvent> readEvents(std::size_t count, std::chrono::milliseconds limit);

    // The source a device name stands for: our prefix, the server's XTest pointer, or other.
    static PointerEventSource sourceForDeviceName(std::string_view name);
    // The event for a sample: type from kind, button and held buttons; location through the
    // screens (root pixel to global Quartz); field 41 stamped as the header says (taking the
    // XTest note it matches). Null for the release of a scroll-wheel button.
    static std::optional<SyntheticEvent> syntheticEventFromSample(const PointerSample& sample, Clock::TimePoint now);
    // A root-window pixel in global Quartz points: through the screen whose root rectangle holds
    // it, else relative to the first screen's root origin, else unchanged.
    static Point quartzPointFromRootPixel(Point rootPixel);

    struct Impl;
    explicit PointerEventReader(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Display
