#include "QVGeometry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <cmath>
#include <optional>

using Platform::Point;
using Platform::Rect;
using Platform::Size;

double QVDistance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

Point QVMidPoint(Point a, Point b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

Point QVDiffPoints(Point a, Point b) {
    return {a.x - b.x, a.y - b.y};
}

Size QVDiffSizes(Size a, Size b) {
    return {a.width - b.width, a.height - b.height};
}

Point QVAddPoints(Point a, Point b) {
    return {a.x + b.x, a.y + b.y};
}

namespace {

template <class Round>
Rect roundRect(Rect r, Round round) {
    return Platform::makeRect(round(r.origin.x), round(r.origin.y), round(r.size.width), round(r.size.height));
}

}  // namespace

Point QVCeilPoint(Point p) {
    return {std::ceil(p.x), std::ceil(p.y)};
}

Point QVFloorPoint(Point p) {
    return {std::floor(p.x), std::floor(p.y)};
}

Rect QVCeilRect(Rect r) {
    return roundRect(r, [](double v) { return std::ceil(v); });
}

Rect QVFloorRect(Rect r) {
    return roundRect(r, [](double v) { return std::floor(v); });
}

Rect QVRoundRect(Rect r) {
    return roundRect(r, [](double v) { return std::round(v); });
}

Point QVCentroidFromRect(Rect r) {
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

Point QVRectGetTopLeftPoint(Rect r) {
    return r.origin;
}

Point QVRectGetTopRightPoint(Rect r) {
    return {r.origin.x + r.size.width, r.origin.y};
}

Point QVRectGetBottomLeftPoint(Rect r) {
    return {r.origin.x, r.origin.y + r.size.height};
}

Point QVRectGetBottomRightPoint(Rect r) {
    return {r.origin.x + r.size.width, r.origin.y + r.size.height};
}

Rect QVRectExpand(Rect r, double dx, double dy) {
    return Platform::makeRect(r.origin.x - dx, r.origin.y - dy, r.size.width + 2 * dx, r.size.height + 2 * dy);
}

double QVRectDistanceFromPoint(Rect r, Point p) {
    if (r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y && p.y < r.origin.y + r.size.height) {
        return 0;
    }
    const Point candidates[] = {QVRectGetTopLeftPoint(r), QVRectGetTopRightPoint(r), QVRectGetBottomLeftPoint(r),
                                QVRectGetBottomRightPoint(r), QVCentroidFromRect(r)};
    double least = QVDistance(p, candidates[0]);
    for (const auto& c : candidates) least = std::min(least, QVDistance(p, c));
    return least;
}

Rect QVRectConstrainInRect(Rect rect, Rect bounds) {
    Rect result = rect;
    if (rect.origin.x < bounds.origin.x) result.origin.x = bounds.origin.x;
    if (rect.origin.x + rect.size.width > bounds.origin.x + bounds.size.width) {
        result.origin.x = bounds.origin.x + bounds.size.width - rect.size.width;
    }
    if (rect.origin.y < bounds.origin.y) result.origin.y = bounds.origin.y;
    if (rect.origin.y + rect.size.height > bounds.origin.y + bounds.size.height) {
        result.origin.y = bounds.origin.y + bounds.size.height - rect.size.height;
    }
    return result;
}

Rect QVRectConstrainInRectWithMargin(Rect rect, Rect bounds, Size margin) {
    return QVRectConstrainInRect(rect, QVRectExpand(bounds, margin.width, margin.height));
}

Point QVMakeNormalizedPoint(Point p, Rect r) {
    const double halfWidth = r.size.width / 2;
    const double halfHeight = r.size.height / 2;
    return {(p.x - halfWidth) / halfWidth, ((r.size.height - p.y) - halfHeight) / halfHeight};
}

Point QVPointFromNomalizedPoint(Point n, Rect r) {
    const double halfWidth = r.size.width / 2;
    const double halfHeight = r.size.height / 2;
    return {r.origin.x + halfWidth + n.x * halfWidth, r.origin.y + halfHeight - n.y * halfHeight};
}

namespace {

std::string number(double v) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    return std::string(buffer.data(), result.ptr);
}

std::string pair(double a, double b) {
    return "{" + number(a) + ", " + number(b) + "}";
}

// Reads "{a, b}" and "{{a, b}, {c, d}}" shapes: `pattern` lists the expected characters, with
// '#' standing for a number; blanks may appear between any two parts.
template <std::size_t N>
std::optional<std::array<double, N>> parse(std::string_view text, std::string_view pattern) {
    std::array<double, N> values{};
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    const auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    for (char expected : pattern) {
        skipBlanks();
        if (expected == '#') {
            if (count == N) return std::nullopt;
            const auto result = std::from_chars(p, end, values[count]);
            // Infinities and NaN read as unparseable: they would poison every later computation.
            if (result.ec != std::errc() || !std::isfinite(values[count])) return std::nullopt;
            p = result.ptr;
            ++count;
        } else {
            if (p == end || *p != expected) return std::nullopt;
            ++p;
        }
    }
    skipBlanks();
    if (p != end || count != N) return std::nullopt;
    return values;
}

}  // namespace

std::string QVStringFromPoint(Point p) {
    return pair(p.x, p.y);
}

std::string QVStringFromSize(Size s) {
    return pair(s.width, s.height);
}

std::string QVStringFromRect(Rect r) {
    // Written in one buffer: the glide logs its rectangle on every frame.
    std::array<char, 128> buffer{};
    char* p = buffer.data();
    char* const end = p + buffer.size();
    const auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    const auto value = [&p, end](double v) { p = std::to_chars(p, end, v).ptr; };
    put("{{");
    value(r.origin.x);
    put(", ");
    value(r.origin.y);
    put("}, {");
    value(r.size.width);
    put(", ");
    value(r.size.height);
    put("}}");
    return std::string(buffer.data(), p);
}

Point QVPointFromString(std::string_view text) {
    const auto v = parse<2>(text, "{#,#}");
    return v ? Point{(*v)[0], (*v)[1]} : Point{};
}

Size QVSizeFromString(std::string_view text) {
    const auto v = parse<2>(text, "{#,#}");
    return v ? Size{(*v)[0], (*v)[1]} : Size{};
}

Rect QVRectFromString(std::string_view text) {
    const auto v = parse<4>(text, "{{#,#},{#,#}}");
    return v ? Platform::makeRect((*v)[0], (*v)[1], (*v)[2], (*v)[3]) : Rect{};
}

std::string QVStringFromPosition(uint32_t mask) {
    if (mask == QVPositionNone) return "QVPositionNone";
    static constexpr std::pair<QVPosition, const char*> kSides[] = {{QVPositionTop, "QVPositionTop"},
                                                                     {QVPositionRight, "QVPositionRight"},
                                                                     {QVPositionBottom, "QVPositionBottom"},
                                                                     {QVPositionLeft, "QVPositionLeft"}};
    std::string text = "(";
    for (const auto& [side, name] : kSides) {
        if (mask & side) text += std::string(name) + " ";
    }
    return text + ")";
}

std::unique_ptr<Platform::BitmapContext> QVCopyBitmapContext(std::size_t width, std::size_t height) {
    return Platform::BitmapContext::create(width, height);
}
