#pragma once
// The selection view's geometry as pure functions of the view's bounds and the selection frame
// (both in the view's y-up points): where the toolbar stands, the bar, band, knob, border and
// mask rectangles, and the frame a knob drag produces. Any thread.
#include <Platform/Base/Geometry.h>

#include <array>

namespace QVSelectionLayout {

inline constexpr double barHeight = 62;
inline constexpr double bandHeight = 64;
inline constexpr double knobSize = 24;

// 0 above the frame, 1 inside without the band, 2 below, 3 inside over the dark band.
int toolbarPositionFor(Platform::Rect bounds, Platform::Rect frame);

struct ToolbarLayout {
    Platform::Rect bar;
    Platform::Rect host;
    Platform::Rect band;
    bool bandHidden = true;
    bool insideBorder = false;  // position 1's heavier host border
};
ToolbarLayout toolbarLayoutFor(Platform::Rect bounds, Platform::Rect frame, int position, double barHeight);

enum Knob { TopLeft, TopRight, BottomLeft, BottomRight, Top, Right, Bottom, Left, KnobCount };
// Origins of the knobs (each kw × kh), in the order above, rounded up.
std::array<Platform::Point, KnobCount> knobOrigins(Platform::Rect frame, Platform::Size knob);
// Border strips: top, bottom, left, right; each keeps its own thickness.
std::array<Platform::Rect, 4> borderFrames(Platform::Rect frame, double margin, double lineWidth, double thickness);
// Mask strips: bottom, top, left, right.
std::array<Platform::Rect, 4> maskFrames(Platform::Rect bounds, Platform::Rect frame);

// The frame a drag of d from the press produces on that knob. Proportional sizing applies only
// for a finite, positive native size; otherwise the knob resizes freely.
Platform::Rect resizedFrame(Knob knob, Platform::Rect start, Platform::Point d, Platform::Size minSize,
                            Platform::Size nativeSize, bool proportional);

// Each component rounded up.
Platform::Rect ceilRect(Platform::Rect rect);

// The ants layer's origin after one step from `current`, with p the step count before it
// (mod 8); direction 2 top, 4 right, 8 bottom, 16 left.
Platform::Point antsOriginForStep(int direction, long long step, Platform::Point current);

}  // namespace QVSelectionLayout
