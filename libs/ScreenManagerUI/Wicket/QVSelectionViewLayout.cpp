#include "QVSelectionViewLayout.h"

#include <algorithm>
#include <cmath>

namespace QVSelectionLayout {

using Platform::Point;
using Platform::Rect;
using Platform::Size;

namespace {
double maxX(Rect r) { return r.origin.x + r.size.width; }
double maxY(Rect r) { return r.origin.y + r.size.height; }
double midX(Rect r) { return r.origin.x + r.size.width / 2; }
double midY(Rect r) { return r.origin.y + r.size.height / 2; }
}  // namespace

Rect ceilRect(Rect r) {
    return {{std::ceil(r.origin.x), std::ceil(r.origin.y)}, {std::ceil(r.size.width), std::ceil(r.size.height)}};
}

int toolbarPositionFor(Rect bounds, Rect frame) {
    if (maxY(frame) > bounds.origin.y + bounds.size.height) return 3;
    if (bounds.size.height - maxY(frame) >= 52) return 0;
    if (frame.size.height > 52 && frame.size.width > 348) return 3;
    return 2;
}

ToolbarLayout toolbarLayoutFor(Rect bounds, Rect frame, int position, double height) {
    ToolbarLayout out;
    double width = std::max(400.0, std::min(700.0, frame.size.width + 24));
    double y;
    switch (position) {
    case 1:
    case 3:
        if (width < 700) width -= 48;
        y = maxY(frame) - height;
        out.insideBorder = position == 1;
        out.bandHidden = position != 3;
        break;
    case 2:
        y = frame.origin.y - height;
        break;
    default:
        y = maxY(frame);
        break;
    }
    double x = std::ceil(midX(frame) - width / 2);
    y = std::ceil(y);
    if (y + height > bounds.size.height) y = bounds.size.height - height;
    if (y < 0) y = 0;
    if (x + width > bounds.size.width) x = bounds.size.width - width;
    if (x < 0) x = 0;
    double bandY = bounds.size.height < maxY(frame) ? bounds.size.height - bandHeight : maxY(frame) - bandHeight;
    if (bandY < 0) bandY = 0;
    out.bar = {{x, y}, {width, height}};
    out.host = {{12, 12}, {width - 24, 38}};
    out.band = {{frame.origin.x, bandY}, {frame.size.width, bandHeight}};
    return out;
}

std::array<Point, KnobCount> knobOrigins(Rect f, Size k) {
    const double hw = k.width / 2, hh = k.height / 2;
    std::array<Point, KnobCount> o{};
    o[TopLeft] = {f.origin.x - hw - 1, maxY(f) - hh + 1};
    o[TopRight] = {maxX(f) - hw, maxY(f) - hh + 1};
    o[BottomLeft] = {f.origin.x - hw - 1, f.origin.y - hh - 1};
    o[BottomRight] = {maxX(f) - hw + 1, f.origin.y - hh - 1};
    o[Top] = {midX(f) - hw, maxY(f) - hh + 1};
    o[Bottom] = {midX(f) - hw, f.origin.y - hh - 1};
    o[Left] = {f.origin.x - hw - 1, midY(f) - hh};
    o[Right] = {maxX(f) - hw + 1, midY(f) - hh};
    for (auto& p : o) p = {std::ceil(p.x), std::ceil(p.y)};
    return o;
}

std::array<Rect, 4> borderFrames(Rect f, double m, double l, double t) {
    return {{
        {{f.origin.x, maxY(f) - m}, {f.size.width, t}},
        {{f.origin.x, f.origin.y - m - l}, {f.size.width, t}},
        {{f.origin.x - m - l, f.origin.y}, {t, f.size.height}},
        {{maxX(f) - m, f.origin.y}, {t, f.size.height}},
    }};
}

std::array<Rect, 4> maskFrames(Rect b, Rect f) {
    return {{
        {{0, 0}, {b.size.width, f.origin.y}},
        {{0, maxY(f)}, {b.size.width, b.size.height - maxY(f)}},
        {{0, 0}, {f.origin.x, b.size.height}},
        {{maxX(f), 0}, {b.size.width - maxX(f), b.size.height}},
    }};
}

Rect resizedFrame(Knob knob, Rect s, Point d, Size minSize, Size native, bool proportional) {
    struct Rule {
        int sx, sy;
        bool widthLed;
        bool moveX, moveY;
    };
    static constexpr Rule rules[KnobCount] = {
        {-1, +1, true, true, false},   // top-left
        {+1, +1, true, false, false},  // top-right
        {-1, -1, true, true, true},    // bottom-left
        {+1, -1, true, false, true},   // bottom-right
        {0, +1, false, false, false},  // top
        {+1, 0, true, false, false},   // right
        {0, -1, false, false, true},   // bottom
        {-1, 0, true, true, false},    // left
    };
    const Rule& r = rules[knob];
    const double w0 = s.size.width, h0 = s.size.height;
    const double cW = r.sx ? std::ceil(r.sx * d.x) + w0 : w0;
    const double cH = r.sy ? std::ceil(r.sy * d.y) + h0 : h0;
    const bool keepAspect = proportional && std::isfinite(native.width) && std::isfinite(native.height) &&
                            native.width > 0 && native.height > 0;
    double W, H;
    if (r.widthLed) {
        W = std::max(minSize.width, cW);
        H = keepAspect ? native.height / native.width * W : std::max(minSize.height, cH);
    } else {
        H = std::max(minSize.height, cH);
        W = keepAspect ? std::ceil(native.width / native.height * H) : std::max(minSize.width, cW);
    }
    const double dW = std::ceil(W - w0), dH = std::ceil(H - h0);
    const Point origin{r.moveX ? s.origin.x - dW : s.origin.x, r.moveY ? s.origin.y - dH : s.origin.y};
    return ceilRect({origin, {W, H}});
}

Point antsOriginForStep(int direction, long long step, Point current) {
    const double p = static_cast<double>(step % 8);
    switch (direction) {
    case 2: return {p - 32, current.y};
    case 4: return {current.x, -32 - p};
    case 8: return {-32 - p, current.y};
    case 16: return {current.x, p - 32};
    default: return current;
    }
}

}  // namespace QVSelectionLayout
