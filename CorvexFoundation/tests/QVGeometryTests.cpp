#include <CorvexFoundation/QVGeometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using Platform::makeRect;
using Platform::Point;
using Platform::Rect;
using Platform::Size;

TEST(QVGeometry, PointAndSizeFunctions) {
    const struct {
        const char* name;
        Point got, expected;
    } cases[] = {
        {"mid", QVMidPoint({1, 2}, {4, -6}), {2.5, -2}},
        {"diff", QVDiffPoints({1, 2}, {4, -6}), {-3, 8}},
        {"add", QVAddPoints({1, 2}, {4, -6}), {5, -4}},
        {"ceil", QVCeilPoint({1.2, -1.2}), {2, -1}},
        {"floor", QVFloorPoint({1.2, -1.2}), {1, -2}},
        {"centroid", QVCentroidFromRect(makeRect(10, 20, 30, 40)), {25, 40}},
        {"top left", QVRectGetTopLeftPoint(makeRect(10, 20, 30, 40)), {10, 20}},
        {"top right", QVRectGetTopRightPoint(makeRect(10, 20, 30, 40)), {40, 20}},
        {"bottom left", QVRectGetBottomLeftPoint(makeRect(10, 20, 30, 40)), {10, 60}},
        {"bottom right", QVRectGetBottomRightPoint(makeRect(10, 20, 30, 40)), {40, 60}},
        {"normalised origin", QVMakeNormalizedPoint({0, 0}, makeRect(0, 0, 200, 100)), {-1, 1}},
        {"normalised far corner", QVMakeNormalizedPoint({200, 100}, makeRect(0, 0, 200, 100)), {1, -1}},
        {"normalised centre", QVMakeNormalizedPoint({100, 50}, makeRect(7, 9, 200, 100)), {0, 0}},
        {"from normalised", QVPointFromNomalizedPoint({-1, 1}, makeRect(10, 20, 200, 100)), {10, 20}},
        {"from normalised 2", QVPointFromNomalizedPoint({0.5, -0.5}, makeRect(10, 20, 200, 100)), {160, 95}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(QVDiffSizes({5, 7}, {1, 9}), (Size{4, -2}));
    EXPECT_DOUBLE_EQ(QVDistance({1, 1}, {4, 5}), 5.0);
}

TEST(QVGeometry, RectFunctions) {
    const Rect bounds = makeRect(0, 0, 100, 100);
    const struct {
        const char* name;
        Rect got, expected;
    } cases[] = {
        {"ceil", QVCeilRect(makeRect(0.1, -0.1, 1.5, 2.0)), makeRect(1, -0.0, 2, 2)},
        {"floor", QVFloorRect(makeRect(0.1, -0.1, 1.5, 2.0)), makeRect(0, -1, 1, 2)},
        {"round halves away from zero", QVRoundRect(makeRect(0.5, -0.5, 1.49, 2.5)), makeRect(1, -1, 1, 3)},
        {"expand", QVRectExpand(makeRect(10, 10, 20, 30), 2, 3), makeRect(8, 7, 24, 36)},
        {"left of bounds", QVRectConstrainInRect(makeRect(-10, 5, 20, 20), bounds), makeRect(0, 5, 20, 20)},
        {"past bottom right", QVRectConstrainInRect(makeRect(90, 90, 20, 20), bounds), makeRect(80, 80, 20, 20)},
        {"inside stays", QVRectConstrainInRect(makeRect(10, 10, 20, 20), bounds), makeRect(10, 10, 20, 20)},
        {"wider than bounds", QVRectConstrainInRect(makeRect(-5, -5, 120, 10), bounds), makeRect(-20, 0, 120, 10)},
        {"margin", QVRectConstrainInRectWithMargin(makeRect(-30, 95, 20, 20), bounds, {10, 5}),
         makeRect(-10, 85, 20, 20)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(QVGeometry, DistanceFromRectIsToCornersOrCentre) {
    const Rect r = makeRect(0, 0, 100, 10);
    const struct {
        Point p;
        double expected;
    } cases[] = {
        {{50, -1}, 6},   // the centre (50, 5) is nearer than any corner
        {{100, 5}, 5},   // the right edge lies outside; corners (100, 0) and (100, 10)
        {{0, 0}, 0},     // the origin is inside
        {{99.5, 9.5}, 0},
        {{-3, -4}, 5},   // corner (0, 0)
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(QVRectDistanceFromPoint(r, c.p), c.expected) << c.p.x << "," << c.p.y;
}

TEST(QVGeometry, StringFormsRoundTrip) {
    const Point points[] = {{0, 0}, {1.5, -2}, {0.1, 1e-300}, {-0.0, 123456789.125}, {1e21, -3.25e-7}};
    for (const auto& p : points) {
        const auto text = QVStringFromPoint(p);
        EXPECT_EQ(QVPointFromString(text), p) << text;
        const Size s{p.x, p.y};
        EXPECT_EQ(QVSizeFromString(QVStringFromSize(s)), s);
        const Rect r{p, {p.y, p.x}};
        EXPECT_EQ(QVRectFromString(QVStringFromRect(r)), r) << QVStringFromRect(r);
    }
    EXPECT_EQ(QVStringFromPoint({1.5, -2}), "{1.5, -2}");
    EXPECT_EQ(QVStringFromSize({640, 480}), "{640, 480}");
    EXPECT_EQ(QVStringFromRect(makeRect(0, 0.25, 1024, 768)), "{{0, 0.25}, {1024, 768}}");
    // The longest numbers, all four at once.
    const double longest = -2.2250738585072014e-308;
    EXPECT_EQ(QVStringFromRect(makeRect(longest, longest, longest, longest)),
              "{{-2.2250738585072014e-308, -2.2250738585072014e-308}, {-2.2250738585072014e-308, -2.2250738585072014e-308}}");
    EXPECT_EQ(QVRectFromString(" { {1,2} ,{ 3 , 4}} "), makeRect(1, 2, 3, 4));
}

TEST(QVGeometry, UnparseableStringsGiveZero) {
    const char* texts[] = {"", "garbage", "{1, 2", "{1 2}", "{1, 2, 3}", "{1, x}", "{1, 2}}", "1, 2", "{{1, 2}, {3}}"};
    for (const char* text : texts) {
        EXPECT_EQ(QVPointFromString(text), Point{}) << text;
        EXPECT_EQ(QVSizeFromString(text), Size{}) << text;
        EXPECT_EQ(QVRectFromString(text), Rect{}) << text;
    }
    EXPECT_EQ(QVRectFromString("{1, 2}"), Rect{});
    EXPECT_EQ(QVPointFromString("{{1, 2}, {3, 4}}"), Point{});
}

TEST(QVGeometry, NonFiniteNumbersReadAsZero) {
    const char* pairs[] = {"{inf, 2}", "{1, -inf}", "{nan, 2}", "{1, infinity}", "{1e999, 2}", "{1, -1e400}"};
    for (const char* text : pairs) {
        EXPECT_EQ(QVPointFromString(text), Point{}) << text;
        EXPECT_EQ(QVSizeFromString(text), Size{}) << text;
    }
    EXPECT_EQ(QVRectFromString("{{1, 2}, {nan, 4}}"), Rect{});
    EXPECT_EQ(QVRectFromString("{{inf, 2}, {3, 4}}"), Rect{});
    EXPECT_EQ(QVPointFromString("{1.7976931348623157e308, -5e-324}"), (Point{1.7976931348623157e308, -5e-324}));
}

TEST(QVGeometry, PositionNames) {
    const struct {
        uint32_t mask;
        const char* expected;
    } cases[] = {
        {0, "QVPositionNone"},
        {1, "()"},
        {6, "(QVPositionTop QVPositionRight )"},
        {QVPositionLeft | QVPositionBottom | QVPositionTop, "(QVPositionTop QVPositionBottom QVPositionLeft )"},
    };
    for (const auto& c : cases) EXPECT_EQ(QVStringFromPosition(c.mask), c.expected);
}

TEST(QVGeometry, BitmapContextIsBgraWithPaddedRows) {
    auto context = QVCopyBitmapContext(3, 2);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->width(), 3u);
    EXPECT_EQ(context->height(), 2u);
    EXPECT_GE(context->bytesPerRow(), 12u);
    EXPECT_FALSE(QVCopyBitmapContext(0, 2));
}

}  // namespace
