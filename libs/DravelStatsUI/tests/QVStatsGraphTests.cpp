#include <DravelStatsUI/QVStatsGraph.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }
int red(uint32_t p) { return channel(p, 16); }
int green(uint32_t p) { return channel(p, 8); }
int blue(uint32_t p) { return channel(p, 0); }

// The ground: 0.22 grey at alpha 0.85 over the black of a fresh bitmap.
constexpr int kGround = 48;

std::string ms(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", v);
    return text;
}

// Brightest pixel of a rectangle given in points (origin bottom left) at scale s.
int brightestIn(const QVStatsImage& image, const Platform::Rect& r, double s, double H) {
    int best = 0;
    for (int y = static_cast<int>((H - r.origin.y - r.size.height) * s); y < static_cast<int>((H - r.origin.y) * s); ++y)
        for (int x = static_cast<int>(r.origin.x * s); x < static_cast<int>((r.origin.x + r.size.width) * s); ++x)
            best = std::max(best, green(image.pixelAt(x, y)));
    return best;
}

TEST(QVStatsGraph, PixelsAtScaleOneAndTwo) {
    const double W = 140, H = 70;  // gridlines every 10 points
    for (double s : {1.0, 2.0}) {
        SCOPED_TRACE(s);
        QVStatsGraphLayer layer({W, H});
        // Ten samples of twenty, the rest not numbers: the lines end left of the labels.
        const auto series = [](double v) {
            std::vector<double> values(20, std::nan(""));
            std::fill(values.begin(), values.begin() + 10, v);
            return values;
        };
        const auto low = series(10), high = series(90), metered = series(50);  // 7, 63 and 35 points up
        const auto drawing = QVStatsDrawGraph(low, high, &metered, &layer, true, ms, 100, s);
        const QVStatsImage& image = layer.contents();
        ASSERT_EQ(image.width(), static_cast<int>(W * s));
        ASSERT_EQ(image.height(), static_cast<int>(H * s));
        const auto at = [&](double x, double y) { return image.pixelAt(static_cast<int>(x * s), static_cast<int>((H - y) * s)); };
        // Ground between the lines, away from the labels.
        EXPECT_NEAR(green(at(20, 45)), kGround, 1);
        EXPECT_EQ(red(at(20, 45)), green(at(20, 45)));
        // y grows upwards: the low series near the bottom in translucent light grey...
        const uint32_t lowLine = at(20, 7.4);
        EXPECT_NEAR(green(lowLine), (170 + kGround) / 2, 3);
        EXPECT_EQ(red(lowLine), blue(lowLine));
        // ...the high one near the top in cyan, the third in "FF005A".
        const uint32_t highLine = at(20, 63.4);
        EXPECT_LT(red(highLine), 10);
        EXPECT_GT(green(highLine), 245);
        EXPECT_GT(blue(highLine), 245);
        const uint32_t meteredLine = at(20, 35.4);
        EXPECT_GT(red(meteredLine), 245);
        EXPECT_LT(green(meteredLine), 10);
        EXPECT_NEAR(blue(meteredLine), 0x5a, 3);
        // A gridline of one pixel at y = 20: brighter than the ground, far dimmer than a series.
        const int grid = std::max(green(at(20, 20 + 0.25 / s)), green(at(20, 20 - 0.25 / s)));
        EXPECT_GT(grid, kGround + 5);
        EXPECT_LT(grid, kGround + 40);
        // Labels: right-aligned 5 points from the edge, bottom one on the bottom edge, top one
        // flush with the top, the rest centred on their lines; drawn in near-white.
        ASSERT_EQ(drawing.labels.size(), 8u);
        EXPECT_EQ(drawing.labels[0].text, "0.00 ms");
        EXPECT_EQ(drawing.labels[7].text, "100.00 ms");
        EXPECT_EQ(drawing.labels[0].rect.origin.y, 0);
        EXPECT_DOUBLE_EQ(drawing.labels[7].rect.origin.y + drawing.labels[7].rect.size.height, H);
        EXPECT_DOUBLE_EQ(drawing.labels[3].rect.origin.y + drawing.labels[3].rect.size.height / 2, 30);
        for (const auto& label : drawing.labels) {
            EXPECT_DOUBLE_EQ(label.rect.origin.x + label.rect.size.width, W - 5);
            EXPECT_GT(label.rect.size.width, 10);
            EXPECT_GT(brightestIn(image, label.rect, s, H), 200) << label.text;
        }
        // Nothing is drawn left of the labels in the ground's corner.
        EXPECT_NEAR(green(at(2, 69)), kGround, 1);
    }
}

TEST(QVStatsGraph, AllLabelsGiveSixGridlinesOtherwiseOnlyBottomAndTop) {
    QVStatsGraphLayer layer({100, 70});
    const std::vector<double> values{1, 2, 3};
    const auto all = QVStatsDrawGraph(values, values, nullptr, &layer, true, nullptr, 7, 1);
    EXPECT_EQ(all.gridlines, (std::vector<double>{10, 20, 30, 40, 50, 60}));
    ASSERT_EQ(all.labels.size(), 8u);
    EXPECT_EQ(all.labels[1].text, "1");  // no formatter: the number's description
    const auto ends = QVStatsDrawGraph({}, {}, nullptr, &layer, false, nullptr, 3.5, 1);
    EXPECT_TRUE(ends.gridlines.empty());
    ASSERT_EQ(ends.labels.size(), 2u);
    EXPECT_EQ(ends.labels[0].text, "0");
    EXPECT_EQ(ends.labels[1].text, "3.5");
    // The image has no gridline either: the ground runs unbroken up the left side.
    for (int y = 1; y < 69; ++y) EXPECT_NEAR(green(layer.contents().pixelAt(1, y)), kGround, 1) << y;
}

TEST(QVStatsGraph, AMaximumOfZeroOrNotFiniteDrawsTheSeriesOnTheBottomLine) {
    for (double top : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        QVStatsGraphLayer layer({100, 70});
        const std::vector<double> values{5, std::nan(""), 10, 20};
        const auto drawing = QVStatsDrawGraph(values, {}, nullptr, &layer, true, ms, top, 1);
        for (const auto& label : drawing.labels) EXPECT_EQ(label.text, "0.00 ms") << top;
        const QVStatsImage& image = layer.contents();
        EXPECT_GT(green(image.pixelAt(20, 69)), kGround + 20) << top;  // the line along the bottom
        EXPECT_NEAR(green(image.pixelAt(20, 64)), kGround, 1) << top;
    }
}

TEST(QVStatsGraph, NoLayerDrawsNothingAndEmptySeriesDrawNoLine) {
    const auto drawing = QVStatsDrawGraph({1, 2}, {}, nullptr, nullptr, false, nullptr, 2, 2);
    EXPECT_EQ(drawing.labels.size(), 2u);
    QVStatsGraphLayer layer({50, 70});
    QVStatsDrawGraph({}, {}, nullptr, &layer, false, nullptr, 10, 1);
    int brightest = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 20; ++x) brightest = std::max(brightest, green(layer.contents().pixelAt(x, y)));
    EXPECT_NEAR(brightest, kGround, 1);
}

TEST(QVStatsGraph, WritesItsImageAsPng) {
    TempFolder folder;
    QVStatsGraphLayer layer({60, 35});
    QVStatsDrawGraph({1, 3, 2}, {2, 2, 2}, nullptr, &layer, true, nullptr, 3, 2);
    const auto path = folder.path() / "graph.png";
    std::string error;
    ASSERT_TRUE(layer.contents().writePng(path, &error)) << error;
    const std::string png = readFile(path);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(png[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 120u);
    EXPECT_EQ(be32(20), 70u);
    EXPECT_FALSE(layer.contents().writePng(folder.path() / "missing" / "graph.png", &error));
    EXPECT_FALSE(QVStatsImage().writePng(folder.path() / "empty.png"));
}

}  // namespace
