#pragma once
// Display identities and facts shared by every back end. A display's number is the 32-bit
// FNV-1a hash of its RandR monitor's name (automatic monitors carry their output's name), so it
// stays the same across mode changes, replugs and server restarts. Pure functions; thread-safe.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Display {

using DisplayID = uint32_t;

// Change summary flags of a reconfiguration notice, with the platform's bit values.
enum DisplayChangeFlags : uint32_t {
    DisplayBeginConfigurationFlag = 1u << 0,
    DisplayMovedFlag = 1u << 1,
    DisplaySetMainFlag = 1u << 2,
    DisplaySetModeFlag = 1u << 3,
    DisplayAddFlag = 1u << 4,
    DisplayRemoveFlag = 1u << 5,
    DisplayEnabledFlag = 1u << 8,
    DisplayDisabledFlag = 1u << 9,
    DisplayMirrorFlag = 1u << 10,
    DisplayUnMirrorFlag = 1u << 11,
    DisplayDesktopShapeChangedFlag = 1u << 12,
};

// FNV-1a (32 bits) of the monitor's name; 0, which means "no display", becomes 1.
DisplayID displayIDForMonitorName(std::string_view name);

// The manufacturer number of an EDID block (bytes 8 and 9, big-endian), or 0 when the bytes are
// not an EDID (shorter than 128 bytes or without the fixed 8-byte header).
uint32_t vendorNumberFromEDID(std::span<const uint8_t> edid);

// One display as a back end sees it.
struct DisplayDescription {
    DisplayID displayID = 0;
    std::string name;  // the RandR monitor's name
    Rect frame;        // in the global desktop (root window), pixels
    double scale = 1;  // backing scale factor the monitor publishes (2, else 1)
    bool isMain = false;
    uint32_t vendorNumber = 0;
    std::vector<uint8_t> edid;  // empty when the display has none
    std::vector<uint8_t> iccProfile;  // the screen's ICC profile; empty when none is published
};

// Numbers every display by its name (displayIDForMonitorName). When two names share a number,
// the later display takes the next free one (0 skipped) and the collision is logged. A name
// already numbered in `previous` keeps that number while it is free, so a display keeps its
// number while others come and go and only a newcomer moves on.
void assignDisplayIDs(std::vector<DisplayDescription>& displays, const std::vector<DisplayDescription>& previous);

// The notices that turn the display set `before` into `after`: one (display, flags) pair per
// display that was added, removed, moved, resized or became the main one, in the order of
// `after` then removed displays in the order of `before`. Changes of the EDID alone are not
// reconfigurations.
std::vector<std::pair<DisplayID, uint32_t>> reconfigurationChanges(const std::vector<DisplayDescription>& before,
                                                                   const std::vector<DisplayDescription>& after);

}  // namespace Platform::Display
