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
// The colour-management convention's root properties: the first screen's ICC profile in
// "_ICC_PROFILE", screen n's (n ≥ 1, in screen order) in "_ICC_PROFILE_<n>" (8-bit CARDINAL).
inline constexpr std::string_view kScreenICCProfileProperty = "_ICC_PROFILE";
// Larger profiles are ignored: display profiles are a few kilobytes, big LUT ones a few megabytes.
inline constexpr std::size_t kMaxScreenICCProfileBytes = 16u << 20;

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
// The ICC profile property's name for the screen at that index of the screen order.
std::string x11ScreenICCProfilePropertyName(std::size_t screenIndex);
// Publishes the screen's ICC profile; an empty one withdraws the property. False (nothing
// written) for a profile over kMaxScreenICCProfileBytes.
bool x11WriteScreenICCProfile(::Display* connection, Window root, std::size_t screenIndex,
                              const std::vector<uint8_t>& profile);

}  // namespace Platform::Display
