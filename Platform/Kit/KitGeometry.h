#pragma once
// Conversions between window frames in global Cocoa points (origin at the bottom-left corner of
// the first screen, y up) and Qt's geometry in root-window pixels (y down), through the screen
// that holds the larger part of the rectangle. Pure functions over screen facts; thread-safe.
#include <Platform/Base/Geometry.h>

#include <memory>
#include <optional>
#include <vector>

namespace Platform {
class Screen;
}

namespace Platform::Kit {

struct ScreenFacts {
    Rect frame;      // global Cocoa points
    Rect rootPixels; // the screen's rectangle on the root window, pixels
    double scale = 1;
};

// The facts of Platform::Screen::screens(), first screen first; empty without displays.
std::vector<ScreenFacts> currentScreenFacts();
std::vector<ScreenFacts> screenFacts(const std::vector<std::shared_ptr<Platform::Screen>>& screens);

// The index of the screen holding the larger part of rect (in its own space: Cocoa points, or
// root pixels with inRootPixels), else the nearest one's by centre; none without screens.
std::optional<std::size_t> screenIndexForRect(const std::vector<ScreenFacts>& screens, const Rect& rect,
                                              bool inRootPixels);

// Cocoa frame → root pixels (origin rounded to the nearest pixel, size rounded up). Without
// screens the frame is taken as pixels on a root window of height fallbackHeight.
Rect rootPixelsForFrame(const std::vector<ScreenFacts>& screens, const Rect& frame, double fallbackHeight);
// Root pixels → Cocoa frame, the inverse on the holding screen.
Rect frameForRootPixels(const std::vector<ScreenFacts>& screens, const Rect& pixels, double fallbackHeight);

// The stacking order of windows by level, then by when they were last ordered front: the
// indexes of `windows` from bottom to top.
struct StackingEntry {
    int level = 0;
    unsigned long orderedFront = 0;  // larger: more recent
};
std::vector<std::size_t> stackingOrder(const std::vector<StackingEntry>& windows);

}  // namespace Platform::Kit
