#include <Platform/Kit/Animation.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/Button.h>
#include <Platform/Kit/OverlayTicker.h>
#include <Platform/Kit/OverlayWindow.h>

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::RunLoop;
using Platform::SyntheticEventType;
using Platform::makeRect;
using namespace Platform::Kit;

// A view that records the presses reaching it and optionally handles them.
struct RecordingView : View {
    explicit RecordingView(const Rect& frame, bool handles) : View(frame), handles(handles) {}
    bool handles;
    std::vector<SyntheticEventType> received;
    void mouseDown(const MouseEvent& e) override { record(e, [&] { View::mouseDown(e); }); }
    void mouseDragged(const MouseEvent& e) override { record(e, [&] { View::mouseDragged(e); }); }
    void mouseUp(const MouseEvent& e) override { record(e, [&] { View::mouseUp(e); }); }
    template <class F>
    void record(const MouseEvent& e, F pass) {
        received.push_back(e.type);
        if (!handles) pass();
    }
};

struct RecordingWindow : OverlayWindow {
    using OverlayWindow::OverlayWindow;
    std::vector<SyntheticEventType> received;
    void mouseDown(const MouseEvent& e) override { received.push_back(e.type); }
    void mouseDragged(const MouseEvent& e) override { received.push_back(e.type); }
    void mouseUp(const MouseEvent& e) override { received.push_back(e.type); }
};

MouseEvent event(SyntheticEventType type, double x, double y) {
    MouseEvent e;
    e.type = type;
    e.locationInWindow = {x, y};
    return e;
}

// A little scene: a translucent cover, a bordered box with rounded corners clipping a child,
// a half-point border (one device pixel at scale 2) and a pattern-filled strip.
std::unique_ptr<OverlayWindow> sampleScene() {
    auto window = std::make_unique<OverlayWindow>(makeRect(0, 0, 40, 30));
    auto root = std::make_shared<View>();
    window->setContentView(root);
    auto cover = Layer::make();
    cover->setFrame(makeRect(0, 0, 40, 8));
    cover->setBackgroundColor(Color::white(0.5, 0.7));
    cover->setExcludedFromShape(true);
    root->layer().addSublayer(cover);
    auto box = std::make_shared<View>(makeRect(4, 10, 16, 16));
    box->layer().setBackgroundColor(Color{0, 0, 1, 1});
    box->layer().setBorderColor(Color{1, 1, 1, 1});
    box->layer().setBorderWidth(0.5);
    root->addSubview(box);
    auto inner = std::make_shared<View>(makeRect(10, 10, 10, 10));  // runs past the box: clipped
    inner->layer().setBackgroundColor(Color{1, 0, 0, 1});
    box->layer().setMasksToBounds(true);
    box->addSubview(inner);
    QImage tile(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, (x + y) % 8 < 4 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    auto strip = std::make_shared<View>(makeRect(24, 12, 12, 1));
    strip->layer().setPatternImage(tile);
    root->addSubview(strip);
    auto hidden = std::make_shared<View>(makeRect(24, 20, 10, 5));
    hidden->layer().setBackgroundColor(Color{0, 1, 0, 1});
    hidden->setHidden(true);
    root->addSubview(hidden);
    return window;
}

// The sweep's region must be the very region Qt's own unions make: windows compare masks.
TEST(LayerRegionTest, UnitedRectsIsTheRegionQtsUnionsMake) {
    const auto qtUnion = [](const std::vector<QRect>& rects) {
        QRegion region;
        for (const QRect& rect : rects) region += rect;
        return region;
    };
    const auto expectSame = [&](const std::vector<QRect>& rects, const char* what) {
        const QRegion ours = unitedRects(rects), theirs = qtUnion(rects);
        EXPECT_EQ(ours, theirs) << what;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end())) << what;
        EXPECT_EQ(ours.boundingRect(), theirs.boundingRect()) << what;
    };
    const std::vector<std::pair<const char*, std::vector<QRect>>> cases = {
        {"none", {}},
        {"only empty ones", {QRect(3, 3, 0, 5), QRect(1, 1, 4, 0)}},
        {"one", {QRect(2, 3, 4, 5)}},
        {"touching side by side", {QRect(0, 0, 4, 4), QRect(4, 0, 4, 4)}},
        {"touching one above the other", {QRect(0, 0, 4, 4), QRect(0, 4, 4, 4)}},
        {"overlapping", {QRect(0, 0, 6, 6), QRect(3, 3, 6, 6)}},
        {"a gap between bands", {QRect(0, 0, 4, 2), QRect(0, 5, 4, 2)}},
        {"the same twice", {QRect(1, 1, 3, 3), QRect(1, 1, 3, 3)}},
        {"one inside another", {QRect(0, 0, 10, 10), QRect(2, 2, 3, 3)}},
        {"a frame of four strips", {QRect(0, 0, 10, 1), QRect(0, 9, 10, 1), QRect(0, 1, 1, 8), QRect(9, 1, 1, 8)}},
        {"bands that part and meet again", {QRect(0, 0, 2, 6), QRect(4, 0, 2, 6), QRect(0, 2, 6, 2)}},
        {"negative places", {QRect(-5, -7, 3, 4), QRect(-3, -4, 6, 2)}},
    };
    for (const auto& [what, rects] : cases) expectSame(rects, what);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> place(-4, 40), size(0, 16), count(2, 40);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<QRect> rects(static_cast<std::size_t>(count(random)));
        for (QRect& rect : rects) rect = QRect(place(random), place(random), size(random), size(random));
        expectSame(rects, "random");
        if (testing::Test::HasFailure()) break;
    }
}

TEST(OverlayTest, LayersDrawAtTheBackingScale) {
    auto window = sampleScene();
    for (double scale : {1.0, 2.0}) {
        const QImage image = window->renderContents(scale);
        ASSERT_EQ(image.width(), 40 * scale);
        ASSERT_EQ(image.height(), 30 * scale);
        // y-up: the box's bottom edge is 10 points above the window's bottom.
        const auto px = [&](double x, double yDown) {
            return image.pixel(static_cast<int>(x * scale), static_cast<int>(yDown * scale));
        };
        EXPECT_EQ(px(10, 10), qRgb(0, 0, 255)) << scale;           // the box's fill
        EXPECT_EQ(px(16, 6), qRgb(255, 0, 0)) << scale;           // the child, inside the box
        EXPECT_EQ(qAlpha(px(22, 7)), 0) << scale;                  // the child beyond the clip
        EXPECT_EQ(qAlpha(px(28, 7)), 0) << scale;                  // the hidden view
        EXPECT_NEAR(qAlpha(px(5, 27)), 0.7 * 255, 1) << scale;     // the cover at 0.7
    }
    // The half-point border: one device pixel at scale 2; at scale 1 it is not a whole pixel.
    const QImage two = window->renderContents(2);
    EXPECT_EQ(two.pixel(8, 8), qRgb(255, 255, 255));   // top-left corner of the box, y-down
    EXPECT_EQ(two.pixel(9, 9), qRgb(0, 0, 255));
    EXPECT_MATCHES_GOLDEN(window->renderContents(1), "OverlayScene@1x");
    EXPECT_MATCHES_GOLDEN(two, "OverlayScene@2x");
}

TEST(OverlayTest, ShapeIsWhatTheLayersDrawWithoutTranslucentCovers) {
    auto window = sampleScene();
    const QRegion shape = window->drawnShape(2);
    EXPECT_TRUE(shape.contains(QPoint(10, 10)));    // the box
    EXPECT_TRUE(shape.contains(QPoint(50, 34)));    // the pattern strip
    EXPECT_FALSE(shape.contains(QPoint(10, 55)));   // the translucent cover
    EXPECT_FALSE(shape.contains(QPoint(50, 15)));   // the hidden view
}

TEST(OverlayTest, ARepaintOfPartOfTheWindowDrawsItAsAWholeRepaintDoes) {
    auto window = sampleScene();
    const QImage whole = window->renderContents(2);
    // Regions cutting through the box, the strip, and the cover with the box's border.
    for (const QRegion& dirty : {QRegion(12, 12, 6, 40), QRegion(44, 30, 30, 8) + QRegion(0, 50, 80, 4), QRegion(7, 7, 3, 3)}) {
        QImage part(whole.size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        {
            QPainter painter(&part);
            painter.setClipRegion(dirty);
            window->draw(painter, 2, &dirty);
        }
        for (const QRect& r : dirty)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
    }
}

// The X server's fills stand for the paint wherever layers are opaque rectangles of colour or
// pattern on the pixel grid: played onto a transparent image they give what the paint draws on
// every pixel they claim, and the rest (the translucent cover where nothing opaque lies over it,
// the half-point border at scale 1) is left to it.
TEST(OverlayTest, ServerFillsGiveWhatThePaintDrawsAndLeaveTheRestToIt) {
    auto window = sampleScene();
    const Layer& root = window->contentView()->layer();
    // A border line and a knob beside it over the cover: the cover under them is no pixel left
    // to the paint.
    for (const Rect& frame : {makeRect(24, 4, 8, 1), makeRect(32, 4, 4, 1)}) {
        auto line = std::make_shared<View>(frame);
        line->layer().setBackgroundColor(Color{0, 0, 0, 1});
        window->contentView()->addSubview(line);
    }
    // A line wholly under an opaque pattern of its own size (a marching border): its fill is
    // hidden and not sent.
    QImage dashes(4, 1, QImage::Format_ARGB32);
    for (int x = 0; x < 4; ++x) dashes.setPixel(x, 0, x < 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    auto dashed = std::make_shared<View>(makeRect(2, 27, 12, 1));
    dashed->layer().setBackgroundColor(Color{0, 0, 0, 1});
    auto march = Layer::make();
    march->setFrame(makeRect(0, 0, 12, 1));
    march->setPatternImage(dashes);
    dashed->layer().addSublayer(march);
    window->contentView()->addSubview(dashed);
    for (const double scale : {1.0, 2.0}) {
        const QImage whole = window->renderContents(scale);
        const auto at = [scale](double x, double y, double w, double h) {
            return QRect(static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(w * scale), static_cast<int>(h * scale));
        };
        struct Case {
            QRect pixels;
            bool allFilled;
        };
        // y-down points: the strip alone, the strip with desktop around it, the bordered box with its
        // clipped child, the cover, the line over the cover alone and with the cover beside it, all.
        for (const Case& c : {Case{at(24, 17, 12, 1), true}, Case{at(22, 14, 16, 6), true}, Case{at(2, 2, 20, 20), scale == 2},
                              Case{at(0, 24, 40, 6), false}, Case{at(24, 25, 12, 1), true}, Case{at(20, 25, 16, 1), false},
                              Case{at(0, 0, 40, 30), false}, Case{at(0, 1, 16, 3), true}}) {
            QRegion others;
            const std::vector<Layer::Fill> fills = root.fillsFor(c.pixels, scale, others);
            EXPECT_EQ(others.isEmpty(), c.allFilled) << scale << " " << c.pixels.x() << "," << c.pixels.y();
            // No fill lies wholly under a later one.
            for (std::size_t i = 0; i < fills.size(); ++i)
                for (std::size_t j = i + 1; j < fills.size(); ++j)
                    EXPECT_FALSE(fills[j].rect.contains(fills[i].rect)) << scale << " " << c.pixels.x() << "," << c.pixels.y() << " fill " << i;
            QImage played(whole.size(), QImage::Format_ARGB32_Premultiplied);
            played.fill(Qt::transparent);
            for (const Layer::Fill& f : fills) {
                ASSERT_TRUE(c.pixels.contains(f.rect));
                for (int y = f.rect.top(); y <= f.rect.bottom(); ++y)
                    for (int x = f.rect.left(); x <= f.rect.right(); ++x) {
                        if (!f.pattern) {
                            played.setPixel(x, y, f.rgba);
                            continue;
                        }
                        // Each image pixel is scale × scale device pixels, repeated from the origin.
                        const auto index = [scale](int offset, int size) {
                            const int cell = static_cast<int>(std::floor(offset / scale));
                            return (cell % size + size) % size;
                        };
                        played.setPixel(x, y, f.pattern->pixel(index(x - f.tileOrigin.x(), f.pattern->width()),
                                                               index(y - f.tileOrigin.y(), f.pattern->height())));
                    }
            }
            const QRegion filled = QRegion(c.pixels) - others;
            for (const QRect& r : filled)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        ASSERT_EQ(played.pixel(x, y), whole.pixel(x, y)) << scale << " at " << x << "," << y;
        }
        // The strip's pattern is one of the fills.
        QRegion none;
        const auto strip = root.fillsFor(at(24, 17, 12, 1), scale, none);
        ASSERT_EQ(strip.size(), 1u);
        EXPECT_NE(strip.front().pattern, nullptr);
        // Around the dashed line: the desktop's transparent start and the pattern alone.
        const auto marching = root.fillsFor(at(0, 1, 16, 3), scale, none);
        ASSERT_EQ(marching.size(), 1u);
        EXPECT_EQ(marching.front().pattern, &march->patternImage());
        // Cut from one plan over the whole scene, each area gets the fills and rendered pixels
        // that planning it alone gives (the strip's pattern covering all drawn before it too).
        const Layer::FillSteps steps = root.fillStepsFor(at(0, 0, 40, 30), scale);
        for (const QRect& part : {at(24, 17, 12, 1), at(22, 14, 16, 6), at(2, 2, 20, 20), at(0, 24, 40, 6)}) {
            QRegion alone, cut;
            const auto expected = root.fillsFor(part, scale, alone);
            const auto actual = Layer::fillsFor(steps, part, cut);
            EXPECT_EQ(cut, alone) << scale << " " << part.x() << "," << part.y();
            ASSERT_EQ(actual.size(), expected.size()) << scale << " " << part.x() << "," << part.y();
            for (std::size_t i = 0; i < actual.size(); ++i) {
                EXPECT_EQ(actual[i].rect, expected[i].rect);
                EXPECT_EQ(actual[i].rgba, expected[i].rgba);
                EXPECT_EQ(actual[i].pattern, expected[i].pattern);
                EXPECT_EQ(actual[i].tileOrigin, expected[i].tileOrigin);
            }
        }
    }
}

// A moved container redraws where it and its unclipped sublayers drew and draw, not the window;
// a clipping ancestor bounds that.
// The pixels each step leaves after its fills, in order: a step's own drawing.
std::map<std::pair<int, int>, uint32_t> stepPixels(const ServerSteps& steps, std::size_t index) {
    std::map<std::pair<int, int>, uint32_t> pixels;
    for (const ServerFill& f : steps.steps[index])
        for (int y = f.y; y < f.y + f.height; ++y)
            for (int x = f.x; x < f.x + f.width; ++x) {
                uint32_t colour = f.pixel;
                if (f.tile >= 0) {
                    const auto& tile = steps.tiles[static_cast<std::size_t>(f.tile)];
                    const int tx = ((x - f.tileX) % tile.width + tile.width) % tile.width;
                    const int ty = ((y - f.tileY) % tile.height + tile.height) % tile.height;
                    colour = tile.pixels[static_cast<std::size_t>(ty * tile.width + tx)];
                }
                pixels[{x, y}] = colour;
            }
    return pixels;
}

ServerFill solid(int x, int y, int w, int h, uint32_t pixel) {
    ServerFill f;
    f.x = static_cast<int16_t>(x);
    f.y = static_cast<int16_t>(y);
    f.width = static_cast<uint16_t>(w);
    f.height = static_cast<uint16_t>(h);
    f.pixel = pixel;
    return f;
}

ServerFill tiled(int x, int y, int w, int h, int originX) {
    ServerFill f = solid(x, y, w, h, 0);
    f.tile = 0;
    f.tileX = static_cast<int16_t>(originX);
    return f;
}

// Steps keep drawing exactly the pixels whose colour changes from step to step, with the colour
// they had, and drop those every step gives the same colour (a knob over a marching line).
TEST(OverlayTest, RecordedStepsLeaveOutPixelsNoStepChanges) {
    struct Case {
        const char* name;
        std::vector<std::vector<ServerFill>> steps;
        std::size_t keptPixelsPerStep;
    };
    // A 4-pixel tile, two dark and two light, marching one pixel a step along a 12-pixel line.
    const auto march = [](std::vector<ServerFill> over) {
        std::vector<std::vector<ServerFill>> steps;
        for (int i = 0; i < 4; ++i) {
            std::vector<ServerFill> step{tiled(0, 0, 12, 1, i)};
            step.insert(step.end(), over.begin(), over.end());
            steps.push_back(step);
        }
        return steps;
    };
    const std::vector<Case> cases = {
        {"a marching line alone", march({}), 12},
        {"a knob over its middle", march({solid(4, 0, 3, 1, 0xffffffffu)}), 9},
        {"a knob over each end", march({solid(0, 0, 2, 1, 0xff000000u), solid(10, 0, 2, 1, 0xff000000u)}), 8},
        {"a pixel that changes in one step of three",
         {{solid(0, 0, 2, 1, 1)}, {solid(0, 0, 2, 1, 1)}, {solid(0, 0, 1, 1, 1), solid(1, 0, 1, 1, 2)}},
         1},
        {"nothing changes", {{solid(0, 0, 5, 5, 7)}, {solid(0, 0, 5, 5, 7)}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSteps steps;
        steps.window = 1;
        steps.interval = std::chrono::milliseconds(40);
        steps.tiles.push_back({4, 1, {0xff000000u, 0xff000000u, 0xffffffffu, 0xffffffffu}});
        steps.steps = c.steps;
        const ServerSteps whole = steps;
        leaveOutUnchangingPixels(steps);
        ASSERT_EQ(steps.steps.size(), whole.steps.size());
        for (std::size_t i = 0; i < steps.steps.size(); ++i) {
            const auto before = stepPixels(whole, i), after = stepPixels(steps, i);
            EXPECT_EQ(after.size(), c.keptPixelsPerStep) << "step " << i;
            for (const auto& [at, colour] : after) EXPECT_EQ(before.at(at), colour) << "step " << i;
            // What a step leaves out, every step that draws it gives that colour.
            for (const auto& [at, colour] : before) {
                if (after.count(at)) continue;
                for (std::size_t j = 0; j < whole.steps.size(); ++j) {
                    const auto other = stepPixels(whole, j);
                    if (other.count(at)) {
                        EXPECT_EQ(other.at(at), colour) << "step " << j;
                    }
                }
            }
        }
    }
}

TEST(OverlayTest, AMovedContainerDirtiesWhereItsSublayersWereAndAre) {
    struct Case {
        bool clipped;
        Rect before, after;  // with the point of slack
    };
    for (const Case& c : {Case{false, makeRect(9, 14, 32, 17), makeRect(109, 14, 32, 17)},
                          Case{true, makeRect(9, 14, 32, 17), makeRect(109, 14, 22, 17)}}) {
        SCOPED_TRACE(c.clipped);
        auto root = Layer::make();
        root->setFrame(makeRect(0, 0, 400, 300));
        auto clip = Layer::make();
        clip->setFrame(makeRect(0, 0, 400, 300));
        clip->setMasksToBounds(c.clipped);
        if (c.clipped) clip->setFrame(makeRect(0, 0, 130, 300));
        root->addSublayer(clip);
        auto container = Layer::make();
        container->setFrame(makeRect(10, 20, 20, 10));
        auto hidden = Layer::make();
        hidden->setFrame(makeRect(-500, -500, 10, 10));
        hidden->setHidden(true);
        auto knob = Layer::make();
        knob->setFrame(makeRect(20, -5, 10, 10));  // reaches past the container's right and bottom
        knob->setBackgroundColor(Color{1, 0, 0, 1});
        container->addSublayer(hidden);
        container->addSublayer(knob);
        clip->addSublayer(container);
        std::vector<std::optional<Rect>> dirty;
        root->setNeedsDisplayHandler([&](const std::optional<Rect>& area) { dirty.push_back(area); });
        container->setFrame(makeRect(110, 20, 20, 10));
        ASSERT_EQ(dirty.size(), 2u);
        ASSERT_TRUE(dirty[0] && dirty[1]);
        EXPECT_EQ(*dirty[0], c.before);
        EXPECT_EQ(*dirty[1], c.after);
    }
}

// Equal render keys of two areas draw equal pixels there: a toolbar (translucent, rounded,
// bordered, with text) moved by whole device pixels over a plain cover keeps its key and its
// pixels; a cover no longer under all of it or a change of its text changes the key, and a move
// off the pixel grid gives none.
TEST(OverlayTest, EqualRenderKeysDrawEqualPixels) {
    OverlayWindow window(makeRect(0, 0, 300, 200));
    auto content = std::make_shared<View>(makeRect(0, 0, 300, 200));
    window.setContentView(content);
    auto cover = Layer::make();
    cover->setFrame(makeRect(0, 0, 300, 200));
    cover->setOpacity(0.7);
    auto strip = Layer::make();
    strip->setFrame(makeRect(0, 100, 300, 100));
    strip->setBackgroundColor(Color{0.2, 0.3, 0.4, 1});
    cover->addSublayer(strip);
    content->layer().addSublayer(cover);
    auto bar = std::make_shared<View>(makeRect(40, 120, 160, 30));
    bar->layer().setBackgroundColor(Color::white(1, 0.9));
    bar->layer().setCornerRadius(3);
    bar->layer().setMasksToBounds(true);
    bar->layer().setBorderColor(Color::white(0.33, 0.75));
    bar->layer().setBorderWidth(1);
    auto label = std::make_shared<Label>(makeRect(8, 6, 100, 18));
    bar->addSubview(label);
    content->addSubview(bar);
    const Layer& root = window.contentView()->layer();
    enum class Key { Same, Other, None };
    struct Case {
        const char* what;
        Rect frame;
        std::string text;
        Key scale1, scale2;
    };
    for (const double scale : {1.0, 2.0}) {
        const auto area = [&] {
            const Rect f = bar->frame();
            return QRectF(f.origin.x * scale, (200 - f.origin.y - f.size.height) * scale, f.size.width * scale, f.size.height * scale)
                .toAlignedRect();
        };
        for (const Case& c : {Case{"moved by whole points", makeRect(57, 131, 160, 30), "640 × 480", Key::Same, Key::Same},
                              Case{"moved by half points", makeRect(40.5, 120.5, 160, 30), "640 × 480", Key::None, Key::Same},
                              Case{"moved partly off the cover", makeRect(40, 90, 160, 30), "640 × 480", Key::Other, Key::Other},
                              Case{"its text changed", makeRect(40, 120, 160, 30), "641 × 480", Key::Other, Key::Other}}) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            bar->setFrame(makeRect(40, 120, 160, 30));
            label->setText("640 × 480");
            const auto before = root.renderKey(area(), scale);
            const QImage pixels = window.renderContents(scale).copy(area());
            ASSERT_TRUE(before);
            bar->setFrame(c.frame);
            label->setText(c.text);
            const auto after = root.renderKey(area(), scale);
            const Key expected = scale == 1 ? c.scale1 : c.scale2;
            ASSERT_EQ(after.has_value(), expected != Key::None);
            if (!after) continue;
            EXPECT_EQ(*after == *before, expected == Key::Same);
            if (expected == Key::Same) {
                EXPECT_EQ(window.renderContents(scale).copy(area()), pixels);
            }
        }
    }
}

// A rounded border keeps its outline from one drawing to the next: changed in size, radius or
// width, it draws as a new layer with those values does.
TEST(OverlayTest, AChangedRoundedBorderDrawsAsANewOneDoes) {
    const auto bordered = [](Rect frame, double radius, double width) {
        auto layer = Layer::make();
        layer->setFrame(frame);
        layer->setCornerRadius(radius);
        layer->setBorderWidth(width);
        layer->setBorderColor(Color::white(0.2));
        return layer;
    };
    const auto draw = [](const Layer& layer) {
        QImage image(80, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.render(painter);
        return image;
    };
    struct Case {
        Rect frame;
        double radius, width;
    };
    const auto layer = bordered(makeRect(0, 0, 40, 30), 3, 1);
    draw(*layer);
    for (const Case c : {Case{makeRect(0, 0, 60, 30), 3, 1}, Case{makeRect(0, 0, 60, 50), 3, 1}, Case{makeRect(0, 0, 60, 50), 8, 1},
                         Case{makeRect(0, 0, 60, 50), 8, 2.5}}) {
        layer->setFrame(c.frame);
        layer->setCornerRadius(c.radius);
        layer->setBorderWidth(c.width);
        EXPECT_EQ(draw(*layer), draw(*bordered(c.frame, c.radius, c.width))) << c.frame.size.width << " " << c.radius << " " << c.width;
    }
}

TEST(OverlayTest, HitShapeIsTheVisibleSubviewsFramesInDevicePixels) {
    auto window = sampleScene();
    const QRegion hits = window->hitShape(2);
    struct Case {
        QPoint pixel;
        bool hit;
    } cases[] = {
        {{8, 8}, true},     // the box's top-left pixel
        {{39, 39}, true},   // its bottom-right one
        {{40, 40}, false},  // just outside
        {{48, 34}, true},   // the one-point strip: two pixels high at scale 2
        {{48, 35}, true},  {{48, 36}, false},
        {{50, 15}, false},  // the hidden view
        {{10, 55}, false},  // the cover is a layer, not a view
    };
    for (const Case& c : cases) EXPECT_EQ(hits.contains(c.pixel), c.hit) << c.pixel.x() << "," << c.pixel.y();
}

TEST(OverlayTest, HitTestingAndTheResponderChain) {
    RecordingWindow window(makeRect(0, 0, 100, 100));
    auto root = std::make_shared<RecordingView>(Rect{}, false);
    window.setContentView(root);
    auto knob = std::make_shared<RecordingView>(makeRect(10, 10, 20, 20), true);
    auto strip = std::make_shared<RecordingView>(makeRect(50, 0, 10, 100), false);
    root->addSubview(knob);
    root->addSubview(strip);
    struct Case {
        Point point;
        View* expected;
    } cases[] = {
        {{15, 15}, knob.get()}, {{10, 10}, knob.get()}, {{30, 30}, root.get()},
        {{55, 90}, strip.get()}, {{5, 95}, root.get()}, {{100, 50}, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(root->hitTest(c.point), c.expected) << c.point.x << "," << c.point.y;
    strip->setHidden(true);
    EXPECT_EQ(root->hitTest({55, 90}), root.get());
    strip->setHidden(false);

    // A press on the knob stays with it through the release, even when dragged off it.
    window.sendEvent(event(SyntheticEventType::LeftMouseDown, 15, 15));
    window.sendEvent(event(SyntheticEventType::LeftMouseDragged, 80, 80));
    window.sendEvent(event(SyntheticEventType::LeftMouseUp, 80, 80));
    EXPECT_EQ(knob->received.size(), 3u);
    EXPECT_TRUE(window.received.empty());
    // A press on the strip passes through the content view to the window.
    window.sendEvent(event(SyntheticEventType::LeftMouseDown, 55, 50));
    window.sendEvent(event(SyntheticEventType::LeftMouseUp, 55, 50));
    EXPECT_EQ(strip->received.size(), 2u);
    EXPECT_EQ(root->received.size(), 2u);
    EXPECT_EQ(window.received.size(), 2u);
}

TEST(OverlayTest, TrackingRectanglesReportEnterAndExitOnce) {
    OverlayWindow window(makeRect(0, 0, 100, 100));
    auto root = std::make_shared<View>();
    window.setContentView(root);
    struct Owner : TrackingOwner {
        int entered = 0, exited = 0;
        void mouseEntered(const MouseEvent&) override { ++entered; }
        void mouseExited(const MouseEvent&) override { ++exited; }
    } owner;
    const long tag = root->addTrackingRect(makeRect(10, 10, 10, 10), &owner);
    EXPECT_GT(tag, 0);
    for (auto p : {Point{1, 1}, Point{12, 12}, Point{15, 15}, Point{50, 50}})
        window.sendEvent(event(SyntheticEventType::MouseMoved, p.x, p.y));
    EXPECT_EQ(owner.entered, 1);
    EXPECT_EQ(owner.exited, 1);
    root->removeTrackingRect(tag);
    EXPECT_EQ(root->trackingRectCount(), 0u);
}

TEST(OverlayTest, IgnoringMouseEventsCallsThePlatformOnlyOnAChange) {
    OverlayWindow window(makeRect(0, 0, 50, 50));
    QWidget* before = window.widget();
    window.setIgnoresMouseEvents(true);
    window.setIgnoresMouseEvents(true);
    window.setIgnoresMouseEvents(false);
    window.setIgnoresMouseEvents(false);
    EXPECT_EQ(window.inputShapeChanges(), 2u);
    EXPECT_EQ(window.widget(), before);
}

TEST(OverlayTest, CursorHotSpotsAreClampedIntoTheImage) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::black);
    struct Case {
        Point hot, expected;
    } cases[] = {{{8, 8}, {8, 8}}, {{-3, 40}, {0, 15}}, {{NAN, 4}, {0, 4}}};
    for (const auto& c : cases) {
        const auto cursor = Cursor::cursorWithImage(image, c.hot);
        EXPECT_EQ(cursor->shape(), Cursor::Shape::Image);
        EXPECT_EQ(cursor->hotSpot(), c.expected);
    }
    EXPECT_EQ(Cursor::cursorWithImage(QImage(), {1, 1})->shape(), Cursor::Shape::Arrow);
}

// An animation that records every progress it is given.
struct RecordingAnimation : Animation {
    using Animation::Animation;
    std::vector<double> progress;
    std::atomic<int> frames{0};  // read by a clock thread
    void setCurrentProgress(double p) override {
        Animation::setCurrentProgress(p);
        progress.push_back(p);
        ++frames;
    }
};

TEST(AnimationTest, ProgressIsLinearInTimeAndEndsAtExactlyOne) {
    for (double duration : {0.2, 0.25, 0.33, 0.5}) {
        VirtualTime time;
        Animation::setModifierFlagsProvider([] { return 0u; });
        RecordingAnimation animation(duration, Animation::BlockingMode::NonBlocking);
        animation.startAnimation();
        int frames = 0;
        while (animation.isAnimating() && frames < 1000) {
            time.advance(std::chrono::microseconds(16667));
            ++frames;
        }
        ASSERT_FALSE(animation.progress.empty());
        EXPECT_EQ(animation.progress.back(), 1.0) << duration;
        EXPECT_EQ(std::count(animation.progress.begin(), animation.progress.end(), 1.0), 1);
        for (std::size_t i = 0; i + 1 < animation.progress.size(); ++i) {
            const double expected = (i + 1) * 0.016667 / duration;
            EXPECT_NEAR(animation.progress[i], expected, 1e-3) << duration << " frame " << i;
        }
        EXPECT_EQ(frames, static_cast<int>(std::ceil(duration / 0.016667 - 1e-9))) << duration;
    }
    Animation::setModifierFlagsProvider(nullptr);
}

TEST(AnimationTest, ShiftAtStartMakesFourSeconds) {
    VirtualTime time;
    uint32_t flags = ShiftKeyMask;
    Animation::setModifierFlagsProvider([&] { return flags; });
    RecordingAnimation animation(0.2, Animation::BlockingMode::NonBlocking);
    animation.startAnimation();
    flags = 0;  // released mid-way: no change
    EXPECT_EQ(animation.duration(), 4.0);
    time.advance(std::chrono::seconds(2));
    EXPECT_TRUE(animation.isAnimating());
    EXPECT_NEAR(animation.currentProgress(), 0.5, 0.01);
    time.advance(std::chrono::seconds(2));
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(animation.currentProgress(), 1.0);
    Animation::setModifierFlagsProvider(nullptr);
}

TEST(AnimationTest, BlockingAnimationReturnsAfterItsLastFrameAndServesNothingElse) {
    VirtualTime time;
    // The animation reads the modifier keys just before it takes its start time: the clock stands
    // still until then, so its first frame is due one interval after the time the ticker counts from.
    std::atomic<bool> started{false};
    Animation::setModifierFlagsProvider([&] {
        started = true;
        return 0u;
    });
    RecordingAnimation animation(0.25, Animation::BlockingMode::Blocking);
    bool postRan = false;
    RunLoop::main().post([&] { postRan = true; });
    std::atomic<bool> done{false};
    // The clock runs at most one frame ahead of the frames drawn, however late the main thread,
    // counted from the animation's start. Should the main thread be held between reading the keys
    // and taking its start time while the clock moved on, the start lies later than counted: the
    // first frame is then past the bound, so after a second with no new frame the clock moves one
    // more step, and the first frame seen tells how much later the start was.
    std::thread ticker([&] {
        constexpr int kAheadMs = 1000 / 60 + 4;
        int advancedMs = 0, seenFrames = 0, startMs = 0;
        auto lastFrameSeen = std::chrono::steady_clock::now();
        while (!done) {
            const int frames = animation.frames.load();
            const auto now = std::chrono::steady_clock::now();
            if (frames != seenFrames) {
                if (seenFrames == 0) startMs = std::max(0, advancedMs - kAheadMs);
                seenFrames = frames;
                lastFrameSeen = now;
            }
            const bool stalled = now - lastFrameSeen > std::chrono::seconds(1);
            if (started && (advancedMs < startMs + (frames + 1) * 1000 / 60 + 4 || stalled)) {
                time.clock->advance(std::chrono::milliseconds(4));
                advancedMs += 4;
                if (stalled) lastFrameSeen = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    animation.startAnimation();
    done = true;
    ticker.join();
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(animation.progress.back(), 1.0);
    EXPECT_GE(animation.progress.size(), 15u);
    EXPECT_FALSE(postRan);  // the nested loop ran only frames
    EXPECT_TRUE(runMainLoopUntil([&] { return postRan; }));
    Animation::setModifierFlagsProvider(nullptr);
}

}  // namespace
