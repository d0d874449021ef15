#pragma once
// Screen helpers shared by the selection, the screen manager and input replay: conversions
// between the two global coordinate systems, the own-process event test, point-in-rectangle with
// every edge included, and screen identification by display number.
//
// Global Cocoa (y up) and global Quartz (y down) are both anchored at the first screen
// (Platform::Screen::screens()[0]); H is its height, read afresh at every call (0 without
// screens). Every function returns a neutral value (zero rectangle, null screen, false, empty
// string) instead of failing. Main thread.
#include <Platform/Base/Geometry.h>
#include <Platform/Display/SyntheticEvent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform {
class Screen;
}

// Whether the event's source process field (41) is this process's id.
bool QVEventIsFromOwnProcess(const Platform::SyntheticEvent& event);
// The first screen's frame (global Cocoa); the zero rectangle without screens.
Platform::Rect QVMainScreenFrame();
// (x, H − y); the same formula converts back.
Platform::Point QVFlipPointCocoaToQuartz(Platform::Point point);
// (x, H − y − h, w, h), each way.
Platform::Rect QVFlipRectCocoaToQuartz(Platform::Rect rect);
Platform::Rect QVFlipRectQuartzToCocoa(Platform::Rect rect);
// All four edges belong to the rectangle.
bool QVPointInRectInclusive(Platform::Point point, Platform::Rect rect);

// The first screen whose frame holds the point (global Cocoa, edges included); else, logged,
// the first screen; null without screens.
std::shared_ptr<Platform::Screen> screenAtPoint(Platform::Point point);
// The attached, valid screen whose identifier() is the given one; null for none.
std::shared_ptr<Platform::Screen> screenWithIdentifier(const std::optional<std::string>& identifier);
// The attached screen with that display number and a non-zero device size; null for none.
std::shared_ptr<Platform::Screen> screenWithDisplayID(uint32_t displayID);

// Whether a screen with this one's display number is attached and this screen's device size is
// not zero (logged step by step at Info).
bool isValid(const std::shared_ptr<Platform::Screen>& screen);
// Whether the screen is the display device's virtual display (its vendor number).
bool isNexel(const std::shared_ptr<Platform::Screen>& screen);
// The display number in decimal; empty when the screen or its number is missing.
std::optional<std::string> identifier(const std::shared_ptr<Platform::Screen>& screen);
std::optional<std::string> displayIDString(const std::shared_ptr<Platform::Screen>& screen);
// The display number; 0 when missing.
long screenNumber(const std::shared_ptr<Platform::Screen>& screen);
uint32_t displayID(const std::shared_ptr<Platform::Screen>& screen);

// A short text naming the screen for log lines: "<Screen 123 "name" {{x, y}, {w, h}}>".
std::string QVScreenDescription(const std::shared_ptr<Platform::Screen>& screen);
