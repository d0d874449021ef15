#include "QVScreenArrangementGeometry.h"

#include <cmath>
#include <limits>

namespace {

int32_t truncated(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

}  // namespace

Platform::Rect QVGlobalDisplayRect(Platform::Rect frame, double originScreenHeight) {
    return Platform::makeRect(frame.origin.x, originScreenHeight - (frame.origin.y + frame.size.height), frame.size.width,
                              frame.size.height);
}

double QVOriginScreenHeight(const std::vector<Platform::Rect>& frames) {
    for (const auto& f : frames)
        if (f.origin.x == 0 && f.origin.y == 0) return f.size.height;
    return 0;
}

std::optional<QVScreenOrigin> QVNexelScreenOrigin(uint64_t direction, uint64_t alignment, Platform::Rect a,
                                                  Platform::Rect r) {
    if (direction > 3 || alignment > 4) return std::nullopt;
    const double rMinX = r.origin.x, rMaxX = r.origin.x + r.size.width, rMidX = r.origin.x + r.size.width * 0.5;
    const double rMinY = r.origin.y, rMaxY = r.origin.y + r.size.height, rMidY = r.origin.y + r.size.height * 0.5;
    const auto along = [&](double minEdge, double midEdge, double maxEdge, double extent) {
        if (alignment == 0) return midEdge - extent * 0.5;
        if (alignment == 1 || alignment == 3) return minEdge;
        return maxEdge - extent;
    };
    double x = 0, y = 0;
    switch (direction) {
    case 0:
        x = rMinX - a.size.width;
        y = along(rMinY, rMidY, rMaxY, a.size.height);
        break;
    case 1:
        x = rMaxX;
        y = along(rMinY, rMidY, rMaxY, a.size.height);
        break;
    case 2:
        x = along(rMinX, rMidX, rMaxX, a.size.width);
        y = rMinY - a.size.height;
        break;
    default:
        x = along(rMinX, rMidX, rMaxX, a.size.width);
        y = rMaxY;
        break;
    }
    return QVScreenOrigin{truncated(x), truncated(y)};
}
