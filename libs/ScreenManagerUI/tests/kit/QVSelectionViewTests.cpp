#include <ScreenManagerUI/QVSelectionView.h>
#include <ScreenManagerUI/QVSelectionViewLayout.h>
#include <ScreenManagerUI/QVWicketWindow.h>

#include <ScreenManagerUI/QVScreenManagerUIResources.h>

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::Size;
using Platform::SyntheticEventType;
using Platform::makeRect;
using Platform::Kit::MouseEvent;
namespace Layout = QVSelectionLayout;

const bool bundleReady = [] {
    Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
    return true;
}();

const Rect screen1440 = makeRect(0, 0, 1440, 900);

TEST(QVSelectionLayoutTest, ToolbarPositionAndWidth) {
    struct Case {
        Rect frame;
        int position;
        double barWidth;
        double barY;
    } cases[] = {
        // 52 points above: above the frame, pushed down 10 points to fit the 62-point bar.
        {makeRect(100, 400, 600, 448), 0, 624, 838},
        // 51 points: inside for a frame larger than 348 × 52, below otherwise.
        {makeRect(100, 400, 600, 449), 3, 576, 787},
        {makeRect(100, 797, 348, 52), 2, 400, 735},
        {makeRect(100, 796, 349, 53), 3, 352, 787},
        {makeRect(100, 796, 348, 53), 2, 400, 734},
        // The frame's top above the screen: inside, the bar held at the top, the band too.
        {makeRect(100, 500, 600, 500), 3, 576, 838},
        // Widths: 300 → 400 (above/below) or 352 (inside); 500 → 524 / 476; 680 → 700 always.
        {makeRect(100, 100, 300, 200), 0, 400, 300},
        {makeRect(100, 100, 500, 200), 0, 524, 300},
        {makeRect(100, 100, 680, 200), 0, 700, 300},
    };
    for (const auto& c : cases) {
        const int position = Layout::toolbarPositionFor(screen1440, c.frame);
        EXPECT_EQ(position, c.position) << QVStringFromRect(c.frame);
        const auto l = Layout::toolbarLayoutFor(screen1440, c.frame, position, Layout::barHeight);
        EXPECT_EQ(l.bar.size.width, c.barWidth);
        EXPECT_EQ(l.bar.origin.y, c.barY);
        EXPECT_EQ(l.bandHidden, position != 3);
    }
    const Rect inside300 = makeRect(100, 100, 300, 200);
    EXPECT_EQ(Layout::toolbarLayoutFor(screen1440, inside300, 3, 62).bar.size.width, 352);
    EXPECT_EQ(Layout::toolbarLayoutFor(screen1440, makeRect(0, 0, 500, 200), 1, 62).bar.size.width, 476);
    EXPECT_EQ(Layout::toolbarLayoutFor(screen1440, makeRect(0, 0, 680, 200), 3, 62).bar.size.width, 700);
    EXPECT_EQ(Layout::toolbarLayoutFor(screen1440, makeRect(100, 500, 600, 500), 3, 62).band.origin.y, 836);
    EXPECT_TRUE(Layout::toolbarLayoutFor(screen1440, inside300, 1, 62).insideBorder);
}

TEST(QVSelectionLayoutTest, KnobsBordersAndMask) {
    const Rect f = makeRect(100, 200, 400, 300);
    const auto knobs = Layout::knobOrigins(f, {24, 24});
    const Point expected[8] = {{87, 489}, {488, 489}, {87, 187}, {489, 187},
                               {288, 489}, {489, 338}, {288, 187}, {87, 338}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(knobs[i], expected[i]) << i;
    // Half-point frames round the knobs up.
    EXPECT_EQ(Layout::knobOrigins(makeRect(0.5, 0.5, 11, 11), {24, 24})[Layout::Top], (Point{-6, 1}));
    const auto borders = Layout::borderFrames(f, 10, 1, 21);
    EXPECT_EQ(borders[0], makeRect(100, 490, 400, 21));
    EXPECT_EQ(borders[1], makeRect(100, 189, 400, 21));
    EXPECT_EQ(borders[2], makeRect(89, 200, 21, 300));
    EXPECT_EQ(borders[3], makeRect(490, 200, 21, 300));
    const auto mask = Layout::maskFrames(screen1440, f);
    EXPECT_EQ(mask[0], makeRect(0, 0, 1440, 200));
    EXPECT_EQ(mask[1], makeRect(0, 500, 1440, 400));
    EXPECT_EQ(mask[2], makeRect(0, 0, 100, 900));
    EXPECT_EQ(mask[3], makeRect(500, 0, 940, 900));
}

TEST(QVSelectionLayoutTest, ResizeByKnob) {
    struct Case {
        Layout::Knob knob;
        Rect start;
        Point d;
        Size native;
        bool proportional;
        Rect expected;
    } cases[] = {
        // Bottom-right dragged left past the left edge: 64 wide, the top-left corner kept.
        {Layout::BottomRight, makeRect(100, 100, 400, 300), {-600, 0}, {1024, 768}, true, makeRect(100, 352, 64, 48)},
        {Layout::BottomRight, makeRect(100, 100, 400, 300), {-600, 0}, {1024, 768}, false, makeRect(100, 100, 64, 300)},
        // The top knob with the tablet's aspect: height 330, width ceil(2732 / 2048 × 330) = 441.
        {Layout::Top, makeRect(100, 100, 400, 300), {0, 30}, {2732, 2048}, true, makeRect(100, 100, 441, 330)},
        // A corner follows the horizontal motion; the opposite corner stays.
        {Layout::TopLeft, makeRect(100, 100, 400, 300), {-40, 999}, {1024, 768}, true, makeRect(60, 100, 440, 330)},
        {Layout::BottomLeft, makeRect(100, 100, 400, 300), {40, 0}, {1024, 768}, true, makeRect(140, 130, 360, 270)},
        {Layout::Left, makeRect(100, 100, 400, 300), {-100, 0}, {1024, 768}, true, makeRect(0, 100, 500, 375)},
        {Layout::Bottom, makeRect(100, 100, 400, 300), {0, -30}, {1024, 768}, false, makeRect(100, 70, 400, 330)},
        // A zero or non-finite native size resizes freely instead of dividing by it.
        {Layout::Top, makeRect(100, 100, 400, 300), {0, 30}, {0, 768}, true, makeRect(100, 100, 400, 330)},
        {Layout::Right, makeRect(100, 100, 400, 300), {20, 0}, {NAN, 768}, true, makeRect(100, 100, 420, 300)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Layout::resizedFrame(c.knob, c.start, c.d, {64, 48}, c.native, c.proportional), c.expected)
            << "knob " << c.knob;
    }
}

TEST(QVSelectionLayoutTest, AntsMarchClockwise) {
    struct Case {
        int direction;
        Point start;
        bool movesX;
        double sign;
    } cases[] = {{2, {-32, 0}, true, +1}, {4, {0, -32}, false, -1}, {8, {-32, 0}, true, -1}, {16, {0, -32}, false, +1}};
    for (const auto& c : cases) {
        Point p = c.start;
        for (long long step = 0; step < 9; ++step) {
            p = Layout::antsOriginForStep(c.direction, step, p);
            const double phase = static_cast<double>(step % 8);
            const double expected = c.sign > 0 ? phase - 32 : -32 - phase;
            EXPECT_EQ(c.movesX ? p.x : p.y, expected) << c.direction << " step " << step;
            EXPECT_EQ(c.movesX ? p.y : p.x, 0) << c.direction;
        }
    }
}

struct RecordingDelegate : QVSelectionViewDelegate {
    std::vector<std::string> calls;
    QVSelectionView* view = nullptr;
    void selectionViewWillChange(QVSelectionView& v) override {
        calls.push_back("will " + QVStringFromRect(v.selectionFrame()));
    }
    void selectionViewDidChange(QVSelectionView& v) override {
        calls.push_back("did " + QVStringFromRect(v.selectionFrame()));
    }
};

MouseEvent mouse(SyntheticEventType type, double x, double y, bool ownProcess = false) {
    MouseEvent e;
    e.type = type;
    e.locationInWindow = {x, y};
    if (ownProcess) e.cgEvent.setIntegerValueField(Platform::SyntheticEventSourceUnixProcessID, getpid());
    return e;
}

struct SelectionFixture : testing::Test {
    QVWicketWindow window{screen1440};
    QVSelectionView& view = *window.selectionView();
    RecordingDelegate delegate;
    SelectionFixture() {
        view.setDelegate(&delegate);
        view.setSelectionFrame(makeRect(100, 100, 400, 300));
    }
    // A point on the knob's small square.
    Point knobCentre(int index) const {
        const Rect f = view.knobViews()[index]->frame();
        return {f.origin.x + 12, f.origin.y + 12};
    }
};

TEST_F(SelectionFixture, AClickWithoutMotionSendsBothNotices) {
    const Point p = knobCentre(Layout::BottomRight);
    window.sendEvent(mouse(SyntheticEventType::LeftMouseDown, p.x, p.y));
    window.sendEvent(mouse(SyntheticEventType::LeftMouseUp, p.x, p.y));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will {{100, 100}, {400, 300}}", "did {{100, 100}, {400, 300}}"}));
}

TEST_F(SelectionFixture, AMoveNoticesBeforeItsFirstChangeAResizeAfter) {
    // Move: press on the border strip (it passes the press to the window), drag by (30, -20).
    window.sendEvent(mouse(SyntheticEventType::LeftMouseDown, 200, 405));
    window.sendEvent(mouse(SyntheticEventType::LeftMouseDragged, 230, 385));
    window.sendEvent(mouse(SyntheticEventType::LeftMouseUp, 230, 385));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will {{100, 100}, {400, 300}}", "did {{130, 80}, {400, 300}}"}));
    delegate.calls.clear();
    const Point p = knobCentre(Layout::TopRight);
    window.sendEvent(mouse(SyntheticEventType::LeftMouseDown, p.x, p.y));
    window.sendEvent(mouse(SyntheticEventType::LeftMouseDragged, p.x + 40, p.y));
    window.sendEvent(mouse(SyntheticEventType::LeftMouseUp, p.x + 40, p.y));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will {{130, 80}, {440, 330}}", "did {{130, 80}, {440, 330}}"}));
}

TEST_F(SelectionFixture, EventsThisProcessPostedChangeNothing) {
    const Point knob = knobCentre(Layout::BottomRight);
    for (Point p : {knob, Point{200, 405}}) {
        window.sendEvent(mouse(SyntheticEventType::LeftMouseDown, p.x, p.y, true));
        window.sendEvent(mouse(SyntheticEventType::LeftMouseDragged, p.x + 50, p.y + 50, true));
        window.sendEvent(mouse(SyntheticEventType::LeftMouseUp, p.x + 50, p.y + 50, true));
    }
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(view.selectionFrame(), makeRect(100, 100, 400, 300));
}

TEST_F(SelectionFixture, FramesAreRoundedUpAndNonFiniteOnesRefused) {
    view.setSelectionFrame(makeRect(10.2, 20.5, 300.1, 200));
    EXPECT_EQ(view.selectionFrame(), makeRect(11, 21, 301, 200));
    EXPECT_EQ(view.toolbarViewController().titleTextField()->text(), "301 × 200");
    view.setSelectionFrameUpdateTitle(makeRect(50, 50, 500, 400), false);
    EXPECT_EQ(view.toolbarViewController().titleTextField()->text(), "301 × 200");
    view.setSelectionFrame(makeRect(NAN, 0, 10, 10));
    view.setSelectionFrame(makeRect(0, 0, INFINITY, 10));
    EXPECT_EQ(view.selectionFrame(), makeRect(50, 50, 500, 400));
}

TEST_F(SelectionFixture, HitTestFindsControlsNotTheTransparentView) {
    EXPECT_EQ(view.hitTest(knobCentre(Layout::Left)), view.knobViews()[Layout::Left].get());
    EXPECT_EQ(view.hitTest({300, 300}), &view);  // inside the frame: the view itself
    EXPECT_EQ(view.hitTest({1000, 800}), &view);  // the mask
    EXPECT_EQ(view.hitTest({200, 405}), view.marchingAntsViews()[0].get());
}

TEST_F(SelectionFixture, AntsMarchOnlyWhileTheWindowShows) {
    for (const auto& ants : view.marchingAntsViews()) EXPECT_FALSE(ants->isMarching());
    window.orderFront();
    for (const auto& ants : view.marchingAntsViews()) EXPECT_TRUE(ants->isMarching());
    view.stopMarchingAntsAnimation();
    for (const auto& ants : view.marchingAntsViews()) EXPECT_FALSE(ants->isMarching());
    view.startMarchingAntsAnimation();
    window.close();
    for (const auto& ants : view.marchingAntsViews()) EXPECT_FALSE(ants->isMarching());
}

TEST(QVWicketToolbarTest, OptionalControlsByWidthAndTheAccessory) {
    QVWicketToolbarViewController toolbar;
    auto accessory = std::make_shared<Platform::Kit::Button>(makeRect(0, 0, 30, 20));
    toolbar.sizeButton()->setFrame(makeRect(300, 7, 64, 24));
    toolbar.setAccessoryButton(accessory);
    EXPECT_EQ(accessory->frame(), makeRect(267, 7, 30, 20));
    EXPECT_EQ(accessory->superview(), toolbar.view().get());
    struct Case {
        double width;
        bool titleShown, accessoryShown;
    } cases[] = {{449, false, false}, {450, false, true}, {549, false, true}, {550, true, true}};
    for (const auto& c : cases) {
        toolbar.view()->setFrame(makeRect(0, 0, c.width, 38));
        toolbar.layoutViews();
        EXPECT_EQ(!toolbar.titleTextField()->isHidden(), c.titleShown) << c.width;
        EXPECT_EQ(!accessory->isHidden(), c.accessoryShown) << c.width;
    }
    toolbar.setAccessoryButton(nullptr);
    EXPECT_EQ(accessory->superview(), nullptr);
}

TEST(QVWicketToolbarTest, LightsPassPressesAndAlwaysReset) {
    QVWicketToolbarViewController toolbar;
    toolbar.semaphoreContainerView()->showImages(true);
    toolbar.semaphoreCloseButton()->performClick();  // no delegate: nothing but the reset
    struct Delegate : QVWicketToolbarProtocol {
        int close = 0, minimize = 0, zoom = 0, prefs = 0;
        void wicketToolbarCloseButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override { ++close; }
        void wicketToolbarMinimizeButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override { ++minimize; }
        void wicketToolbarZoomButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override { ++zoom; }
        void wicketToolbarPreferencesButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) override { ++prefs; }
    } delegate;
    toolbar.setDelegate(&delegate);
    toolbar.semaphoreMinimizeButton()->performClick();
    toolbar.semaphoreZoomButton()->performClick();
    toolbar.preferencesButton()->performClick();
    EXPECT_EQ(delegate.close + delegate.minimize * 10 + delegate.zoom * 100 + delegate.prefs * 1000, 1110);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(toolbar.semaphoreCloseButton()->image(), QVImageNamed("semaphore-red-up"));
}

// The frame on 1440 × 900 with the toolbar above, below and inside, narrow and wide, at both scales.
TEST(QVSelectionViewGoldenTest, Frames) {
    struct Case {
        const char* name;
        Rect frame;
    } cases[] = {
        {"FrameToolbarAbove", makeRect(420, 250, 600, 400)},
        {"FrameToolbarBelow", makeRect(420, 820, 348, 60)},
        {"FrameToolbarInside", makeRect(300, 500, 800, 400)},
        {"FrameNarrow349", makeRect(545, 300, 349, 262)},
    };
    QVWicketWindow window(screen1440);
    for (const auto& c : cases) {
        window.selectionView()->setSelectionFrame(c.frame);
        for (double scale : {1.0, 2.0}) {
            EXPECT_MATCHES_GOLDEN(window.renderContents(scale),
                                  std::string(c.name) + (scale == 1 ? "@1x" : "@2x"));
        }
    }
}

}  // namespace

namespace {

// Knobs and the marching ants close up, after three steps of the march, and the traffic lights
// normal and under the pointer.
TEST(QVSelectionViewGoldenTest, KnobsAntsAndLights) {
    QVWicketWindow window(makeRect(0, 0, 240, 160));
    QVSelectionView& view = *window.selectionView();
    view.setSelectionFrame(makeRect(40, 30, 160, 90));
    view.setToolbarAlpha(0);
    for (int step = 0; step < 3; ++step)
        for (const auto& ants : view.marchingAntsViews()) ants->animationStep();
    for (double scale : {1.0, 2.0})
        EXPECT_MATCHES_GOLDEN(window.renderContents(scale), std::string("KnobsAndAnts") + (scale == 1 ? "@1x" : "@2x"));

    Platform::Kit::OverlayWindow lights(makeRect(0, 0, 80, 30));
    auto holder = std::make_shared<Platform::Kit::View>();
    lights.setContentView(holder);
    QVWicketToolbarViewController toolbar;
    auto* group = toolbar.semaphoreContainerView();
    group->removeFromSuperview();
    holder->addSubview(group->shared_from_this());
    group->setFrame(makeRect(8, 8, 54, 14));
    for (bool over : {false, true}) {
        MouseEvent e = mouse(SyntheticEventType::MouseMoved, over ? 20 : 75, 12);
        lights.sendEvent(e);
        for (double scale : {1.0, 2.0})
            EXPECT_MATCHES_GOLDEN(lights.renderContents(scale),
                                  std::string("TrafficLights") + (over ? "Rollover" : "Normal") + (scale == 1 ? "@1x" : "@2x"));
    }
    // A disabled light keeps its image.
    toolbar.semaphoreZoomButton()->setEnabled(false);
    const QImage before = toolbar.semaphoreZoomButton()->image();
    group->showImages(false);
    EXPECT_EQ(toolbar.semaphoreZoomButton()->image(), before);
}

}  // namespace
