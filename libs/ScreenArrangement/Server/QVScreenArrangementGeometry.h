#pragma once
// Where the virtual display goes beside a reference screen. Pure functions; any thread.
//
// Global display coordinates: origin at the top-left corner of the screen whose bottom-up frame
// starts at (0, 0), y growing downward. Directions: 0 left, 1 right, 2 above, 3 below.
// Alignments: 0 centred; 1 and 3 align the minimum edges (top for 0 and 1, left for 2 and 3);
// 2 and 4 the maximum edges.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <optional>
#include <vector>

// A bottom-up screen frame in global display coordinates, given the height of the screen at
// (0, 0) (0 when there is none).
Platform::Rect QVGlobalDisplayRect(Platform::Rect bottomUpFrame, double originScreenHeight);
// The height of the first frame whose origin is (0, 0); 0 without one.
double QVOriginScreenHeight(const std::vector<Platform::Rect>& bottomUpFrames);

struct QVScreenOrigin {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const QVScreenOrigin&, const QVScreenOrigin&) = default;
};

// The new origin of `display` beside `reference` (both global), each coordinate truncated toward
// zero to 32 bits; none for a direction above 3 or an alignment above 4.
std::optional<QVScreenOrigin> QVNexelScreenOrigin(uint64_t direction, uint64_t alignment, Platform::Rect display,
                                                  Platform::Rect reference);
