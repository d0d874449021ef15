#pragma once
// Writing RandR monitors of ours and their published facts on an open X connection, for the
// display back end's helpers and the display-device simulator (which keeps a connection of its
// own). The caller serialises use of the connection and syncs it afterwards; X errors go to the
// connection's handler.
#include <Platform/Base/Geometry.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Display {

// Root-window properties that carry an output-less monitor's EDID (8-bit INTEGER) and backing
// scale (32-bit CARDINAL), named after the monitor.
inline constexpr std::string_view kMonitorEDIDPropertyPrefix = "_QV_EDID_";
inline constexpr std::string_view kMonitorScalePropertyPrefix = "_QV_SCALE_";
// Base block plus every extension block an EDID can announce (255 × 128 bytes).
inline constexpr std::size_t kMaxMonitorEDIDBytes = 256 * 128;

// Whether the root window has a monitor of that name.
bool x11HasMonitor(::Display* connection, Window root, Atom name);
// Adds the output-less monitor, or replaces one of the same name (the server refuses a plain
// replacement: the old one is deleted first under a server grab, so no client sees it missing).
void x11WriteMonitor(::Display* connection, Window root, const std::string& name, Rect rootRect);
// Deletes the monitor when it exists; false when there was none.
bool x11DeleteMonitor(::Display* connection, Window root, const std::string& name);
// Publishes the facts; an empty EDID or a scale ≤ 0 withdraws the property. False (nothing
// written) for an EDID over kMaxMonitorEDIDBytes.
bool x11WriteMonitorEDID(::Display* connection, Window root, const std::string& name, const std::vector<uint8_t>& edid);
void x11WriteMonitorScale(::Display* connection, Window root, const std::string& name, int scale);

}  // namespace Platform::Display
