#pragma once
// Plane geometry on points, sizes and rectangles (double precision), their text forms, the text
// form of a side mask, and the bitmap context maker. Stateless; callable from any thread.
//
// Corner helpers treat y as growing downwards: a rectangle's top is its origin's y.
#include <Platform/Display/BitmapContext.h>
#include <Platform/Base/Geometry.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Sides of a rectangle as a bit set.
enum QVPosition : uint32_t {
    QVPositionNone = 0,
    QVPositionTop = 2,
    QVPositionRight = 4,
    QVPositionBottom = 8,
    QVPositionLeft = 16,
};

double QVDistance(Platform::Point a, Platform::Point b);
Platform::Point QVMidPoint(Platform::Point a, Platform::Point b);
Platform::Point QVDiffPoints(Platform::Point a, Platform::Point b);
Platform::Size QVDiffSizes(Platform::Size a, Platform::Size b);
Platform::Point QVAddPoints(Platform::Point a, Platform::Point b);
Platform::Point QVCeilPoint(Platform::Point p);
Platform::Point QVFloorPoint(Platform::Point p);
Platform::Rect QVCeilRect(Platform::Rect r);
Platform::Rect QVFloorRect(Platform::Rect r);
// Halves round away from zero.
Platform::Rect QVRoundRect(Platform::Rect r);
Platform::Point QVCentroidFromRect(Platform::Rect r);
Platform::Point QVRectGetTopLeftPoint(Platform::Rect r);
Platform::Point QVRectGetTopRightPoint(Platform::Rect r);
Platform::Point QVRectGetBottomLeftPoint(Platform::Rect r);
Platform::Point QVRectGetBottomRightPoint(Platform::Rect r);
// (x − dx, y − dy, w + 2dx, h + 2dy).
Platform::Rect QVRectExpand(Platform::Rect r, double dx, double dy);
// 0 inside (the right and bottom edges lie outside); otherwise the least distance to a corner or
// to the centre, not to the nearest edge.
double QVRectDistanceFromPoint(Platform::Rect r, Platform::Point p);
// Moves rect into bounds without resizing it; a rectangle wider or taller than the bounds ends
// aligned with their right or bottom edge.
Platform::Rect QVRectConstrainInRect(Platform::Rect rect, Platform::Rect bounds);
// The same in bounds grown by margin.width left and right and margin.height top and bottom.
Platform::Rect QVRectConstrainInRectWithMargin(Platform::Rect rect, Platform::Rect bounds, Platform::Size margin);
// Maps a point of a rectangle at the origin (only its size counts) onto −1…1 with y upwards: the
// centre gives (0, 0), the top-left corner (−1, 1). Zero-sized rectangles are outside its range.
Platform::Point QVMakeNormalizedPoint(Platform::Point p, Platform::Rect r);
// The inverse for a rectangle at the origin; adds the rectangle's origin.
Platform::Point QVPointFromNomalizedPoint(Platform::Point n, Platform::Rect r);

// "{x, y}", "{width, height}" and "{{x, y}, {width, height}}", each number in the shortest form
// that reads back to the same double.
std::string QVStringFromPoint(Platform::Point p);
std::string QVStringFromSize(Platform::Size s);
std::string QVStringFromRect(Platform::Rect r);
// Read the forms above (blanks anywhere between the parts); a string that is not one of them
// gives all zeros.
Platform::Point QVPointFromString(std::string_view text);
Platform::Size QVSizeFromString(std::string_view text);
Platform::Rect QVRectFromString(std::string_view text);

// "QVPositionNone" for 0; otherwise "(" + the names of the set sides, each followed by a blank,
// in the order top, right, bottom, left + ")".
std::string QVStringFromPosition(uint32_t mask);

// A new transparent bitmap of width × height pixels (see Platform::BitmapContext); null when a
// dimension is 0 or too large. The caller owns it.
std::unique_ptr<Platform::BitmapContext> QVCopyBitmapContext(std::size_t width, std::size_t height);
