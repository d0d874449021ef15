// The screen manager with its windows: activation shows the frame, the hover check decides where
// clicks pass through, user edits become the selection, and the glide and the fade run on a
// virtual clock.
#include "../FakeScreens.h"

#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVWicketIntoMiniWindowAnimation.h>
#include <ScreenManagerUI/QVWicketSelectionAnimation.h>

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Animation.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::SyntheticEventType;
using Platform::makeRect;

struct Delegate : QVScreenManagerDelegate {
    std::vector<std::string> events;
    bool screenManagerShouldActivate(QVScreenManager&) override { return true; }
    void screenManagerSelectionWillChange(QVScreenManager&) override { events.push_back("will"); }
    void screenManagerSelectionDidChange(QVScreenManager& m) override {
        events.push_back("did " + QVStringFromRect(m.screenSelection()->frame()));
    }
    void screenManagerAnimationWillBegin(QVScreenManager&) override { events.push_back("begin"); }
    void screenManagerAnimationDidEnd(QVScreenManager&) override { events.push_back("end"); }
};

struct ManagerWindowsTest : testing::Test {
    FakeScreens screens;
    std::vector<std::shared_ptr<Platform::Screen>> all;
    VirtualTime time;
    std::unique_ptr<QVScreenManager> manager;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::optional<Point> pointer;

    void SetUp() override {
        Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
        Platform::Kit::Animation::setModifierFlagsProvider([] { return 0u; });
        all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                           FakeScreens::display("B", makeRect(1440, 0, 1920, 1080))});
        manager = std::make_unique<QVScreenManager>();
        manager->setIsNexelViewProvider([] { return false; });
        manager->setApplicationIsActiveProvider([] { return true; });
        manager->setMouseLocationProvider([this] { return pointer; });
        manager->setHideApplicationHandler([] {});
        manager->setDelegate(delegate);
        auto selection = std::make_shared<QVScreenSelection>();
        selection->setScreen(all[0]);
        selection->setFrame(makeRect(100, 100, 400, 300));
        selection->setClientSize({1024, 768});
        manager->setScreenSelection(selection);
        delegate->events.clear();
    }
    void TearDown() override { Platform::Kit::Animation::setModifierFlagsProvider(nullptr); }

    void runFrames(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 60) + 2; ++i) time.advance(std::chrono::microseconds(16667));
    }
};

TEST_F(ManagerWindowsTest, ActivationShowsTheFrameAndTheHoverCheckLetsClicksThroughOutsideControls) {
    const auto& wicket = manager->wicket();
    ASSERT_TRUE(wicket);
    manager->activate();
    ASSERT_TRUE(manager->isActive());
    auto& window = wicket->wicketWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.frame(), makeRect(0, 0, 1440, 900));
    EXPECT_EQ(window.level(), 26);
    EXPECT_FALSE(window.window().canHide());
    EXPECT_TRUE(window.ignoresMouseEvents());
    for (const auto& ants : wicket->selectionView()->marchingAntsViews()) EXPECT_TRUE(ants->isMarching());

    // Over a knob the window takes the mouse; inside the frame clicks pass through.
    const Rect knob = wicket->selectionView()->knobViews()[QVSelectionLayout::BottomRight]->frame();
    pointer = Point{knob.origin.x + 12, knob.origin.y + 12};
    time.advance(std::chrono::milliseconds(34));
    EXPECT_FALSE(window.ignoresMouseEvents());
    pointer = Point{300, 250};
    time.advance(std::chrono::milliseconds(34));
    EXPECT_TRUE(window.ignoresMouseEvents());
    // A still pointer costs no hit test.
    const auto changes = window.inputShapeChanges();
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(window.inputShapeChanges(), changes);
    // On the other screen: no window there is hit.
    pointer = Point{2000, 500};
    time.advance(std::chrono::milliseconds(34));
    EXPECT_TRUE(window.ignoresMouseEvents());
}

// The server may have given a press to the frame before its event reached the main loop: while a
// button is held the hover check leaves the windows alone, and looks again after the release.
TEST_F(ManagerWindowsTest, TheHoverCheckLeavesTheWindowsAloneWhileAButtonIsHeld) {
    uint32_t buttons = 0;
    manager->setMouseStateProvider([&]() -> std::optional<QVScreenManager::MouseState> {
        if (!pointer) return std::nullopt;
        return QVScreenManager::MouseState{*pointer, buttons};
    });
    manager->activate();
    auto& window = manager->wicket()->wicketWindow();
    const Rect knob = manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::BottomRight]->frame();
    pointer = Point{knob.origin.x + 12, knob.origin.y + 12};
    time.advance(std::chrono::milliseconds(34));
    ASSERT_FALSE(window.ignoresMouseEvents());

    buttons = 1;
    pointer = Point{300, 250};  // inside the frame, away from its controls
    time.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(window.ignoresMouseEvents());
    buttons = 0;  // released; the pointer has not moved since
    time.advance(std::chrono::milliseconds(34));
    EXPECT_TRUE(window.ignoresMouseEvents());
}

TEST_F(ManagerWindowsTest, AUserMoveBecomesTheSelectionWithAnnouncements) {
    manager->activate();
    auto& window = manager->wicket()->wicketWindow();
    Platform::Kit::MouseEvent e;
    e.type = SyntheticEventType::LeftMouseDown;
    e.locationInWindow = {200, 405};  // the top border strip
    window.sendEvent(e);
    e.type = SyntheticEventType::LeftMouseDragged;
    e.locationInWindow = {250, 395};
    window.sendEvent(e);
    e.type = SyntheticEventType::LeftMouseUp;
    window.sendEvent(e);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will", "did {{150, 90}, {400, 300}}"}));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(150, 90, 400, 300));
    EXPECT_EQ(manager->wicket()->selectionFrame(), makeRect(150, 90, 400, 300));
}

TEST_F(ManagerWindowsTest, TheGlideEndsAtTheDestinationAndOnlyThenChangesTheSelection) {
    manager->activate();
    auto target = std::make_shared<QVScreenSelection>();
    target->setScreen(all[0]);
    target->setFrame(makeRect(300, 200, 800, 600));
    target->setClientSize({1024, 768});
    manager->setScreenSelectionAnimate(target, true);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"begin"});
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(100, 100, 400, 300));
    const Rect halfway = manager->wicket()->selectionView()->selectionFrame();
    EXPECT_GT(halfway.size.width, 400);
    EXPECT_LT(halfway.size.width, 800);
    EXPECT_EQ(manager->wicket()->selectionFrame(), makeRect(100, 100, 400, 300));  // the model waits
    runFrames(0.2);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "will", "did {{300, 200}, {800, 600}}", "end"}));
    EXPECT_EQ(manager->wicket()->selectionView()->selectionFrame(), makeRect(300, 200, 800, 600));
}

TEST_F(ManagerWindowsTest, FullscreenToggledTwiceGlidesThereAndBack) {
    manager->activate();
    manager->setFullscreen(true);
    runFrames(0.2);
    EXPECT_TRUE(manager->isFullscreen());
    manager->setFullscreen(false);
    runFrames(0.2);
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(100, 100, 400, 300));
    EXPECT_FALSE(manager->isFullscreen());
}

TEST_F(ManagerWindowsTest, DeactivationFadesInPlaceAndClosesTheWindow) {
    manager->activate();
    auto wicket = manager->wicket();
    NSMiniSelectionView* mini = manager->miniWindowController()->selectionView();
    mini->setEdit(true);  // the pointer rested on the mini window's control
    manager->deactivate();
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(mini->edit());
    EXPECT_FALSE(manager->isHoverCheckRunning());
    for (const auto& ants : wicket->selectionView()->marchingAntsViews()) EXPECT_FALSE(ants->isMarching());
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(wicket->selectionView()->selectionFrame(), makeRect(100, 100, 400, 300));  // start = end
    EXPECT_NEAR(wicket->selectionView()->maskLayer().opacity(), 0.7 * 0.5, 0.05);
    EXPECT_TRUE(wicket->wicketWindow().isVisible());
    runFrames(0.2);
    EXPECT_FALSE(wicket->wicketWindow().isVisible());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_NEAR(wicket->selectionView()->maskLayer().opacity(), 0.7, 1e-9);
}

// An activation within the fade brings the frame back for good: the fade stops, closes nothing,
// and its animation bracket ends once.
TEST_F(ManagerWindowsTest, ReactivationWithinTheFadeKeepsTheFrameShown) {
    manager->activate();
    auto wicket = manager->wicket();
    manager->deactivate();
    time.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(wicket->wicketWindow().isVisible());
    manager->activate();
    runFrames(0.5);
    EXPECT_TRUE(manager->isActive());
    EXPECT_TRUE(wicket->wicketWindow().isVisible());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end"}));
    QVSelectionView* view = wicket->selectionView();
    EXPECT_NEAR(view->maskLayer().opacity(), 0.7, 1e-9);
    EXPECT_EQ(view->selectionFrame(), makeRect(100, 100, 400, 300));
    for (const auto& ants : view->marchingAntsViews()) EXPECT_TRUE(ants->isMarching());
    // A later deactivation fades and closes as usual.
    manager->deactivate();
    runFrames(0.3);
    EXPECT_FALSE(wicket->wicketWindow().isVisible());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end", "begin", "end"}));
}

// Asked for, the deactivation shows the mini window and the frame shrinks onto its control in
// 0.4 s while the mini window fades in.
TEST_F(ManagerWindowsTest, DeactivationIntoTheMiniWindowShrinksTheFrameOntoItsControl) {
    const auto& mini = manager->miniWindowController();
    QVMiniWindow* miniWindow = mini->window();
    miniWindow->setFrame(makeRect(1200, 700, QVMiniWindowController::panelWidth, QVMiniWindowController::panelHeight), false);
    const Rect control = mini->selectionView()->frame();
    const Rect end{{1200 + control.origin.x, 700 + control.origin.y}, control.size};
    manager->activate();
    auto wicket = manager->wicket();
    mini->selectionView()->setEdit(true);
    manager->deactivateWithMiniWindowAppDeactivate(true, false);
    EXPECT_TRUE(miniWindow->isVisible());
    EXPECT_EQ(miniWindow->alphaValue(), 0.0);
    EXPECT_FALSE(mini->selectionView()->edit());
    time.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(wicket->wicketWindow().isVisible());  // half way
    EXPECT_NEAR(miniWindow->alphaValue(), 0.5, 0.05);
    const Rect drawn = wicket->selectionView()->selectionFrame();
    EXPECT_NEAR(drawn.origin.x, (100 + end.origin.x) / 2, 8);
    EXPECT_NEAR(drawn.size.width, (400 + end.size.width) / 2, 8);
    runFrames(0.3);
    EXPECT_FALSE(wicket->wicketWindow().isVisible());
    EXPECT_TRUE(miniWindow->isVisible());
    EXPECT_EQ(miniWindow->alphaValue(), 1.0);
    EXPECT_EQ(wicket->selectionView()->selectionFrame(), makeRect(100, 100, 400, 300));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end"}));
    // Activation takes the mini window away again.
    manager->activate();
    EXPECT_FALSE(miniWindow->isVisible());
}

TEST_F(ManagerWindowsTest, TheMiniWindowFadeEndsOnTheControlAndTheWicketWindowsOrigin) {
    auto wicket = manager->wicket();
    wicket->setScreen(all[1]);
    wicket->setSelectionFrame(makeRect(50, 60, 640, 480));
    auto mini = manager->miniWindowController();
    mini->window()->setFrame(makeRect(1500, 40, QVMiniWindowController::panelWidth, QVMiniWindowController::panelHeight), false);
    const Rect control = mini->selectionView()->frame();
    auto animation = std::make_shared<QVWicketIntoMiniWindowAnimation>();
    animation->setWicket(wicket);
    animation->setMiniWindowController(mini);
    animation->startAnimation();
    EXPECT_EQ(animation->duration(), QVWicketIntoMiniWindowAnimation::miniWindowDuration);
    EXPECT_EQ(animation->startFrame(), makeRect(50, 60, 640, 480));
    // The mini window's control in the selection window's points: that window covers screen B.
    const Point b = all[1]->frame().origin;
    ASSERT_EQ(wicket->window()->frame().origin, b);
    EXPECT_EQ(animation->endFrame(), (Rect{{1500 - b.x + control.origin.x, 40 - b.y + control.origin.y}, control.size}));
    animation->stopAnimation();
    // Without a mini window the frame stays in place for 0.2 s.
    auto plain = std::make_shared<QVWicketIntoMiniWindowAnimation>();
    plain->setWicket(wicket);
    plain->startAnimation();
    EXPECT_EQ(plain->duration(), QVWicketIntoMiniWindowAnimation::plainDuration);
    EXPECT_EQ(plain->endFrame(), plain->startFrame());
    plain->stopAnimation();
}

// The window system's move (here a move without drawing) lays the frame's components out at
// once, for the window's new size: nothing waits for the next paint.
TEST_F(ManagerWindowsTest, AMovedFrameWindowLaysItsComponentsOutAtOnce) {
    manager->activate();
    auto& window = manager->wicket()->wicketWindow();
    ASSERT_EQ(manager->wicket()->selectionView()->maskLayer().frame(), makeRect(0, 0, 1440, 900));
    window.setFrame(makeRect(1440, 0, 1920, 1080), false);
    EXPECT_EQ(manager->wicket()->selectionView()->maskLayer().frame(), makeRect(0, 0, 1920, 1080));
}

TEST_F(ManagerWindowsTest, AnAnimationWhoseWindowWentAwayStillCompletesOnce) {
    auto wicket = std::make_shared<QVWicketController>();
    wicket->setSelectionFrame(makeRect(0, 0, 100, 100));
    auto animation = std::make_shared<QVWicketSelectionAnimation>();
    animation->setWicket(wicket);
    animation->setDestinationFrame(makeRect(50, 50, 100, 100));
    int completions = 0;
    animation->startAnimation();
    animation->setCompletionBlock([&] { ++completions; });
    std::weak_ptr<QVWicketSelectionAnimation> weak = animation;
    animation.reset();  // running: it keeps itself
    time.advance(std::chrono::milliseconds(50));
    wicket.reset();
    runFrames(0.3);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(runMainLoopUntil([&] { return weak.expired(); }));
}

TEST_F(ManagerWindowsTest, ASelectionSetOffTheMainThreadIsCarriedToIt) {
    auto target = std::make_shared<QVScreenSelection>();
    target->setScreen(all[0]);
    target->setFrame(makeRect(10, 10, 500, 400));
    target->setClientSize({1024, 768});
    std::thread([&] { manager->setScreenSelection(target); }).join();
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(runMainLoopUntil([&] { return !delegate->events.empty(); }));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(10, 10, 500, 400));
    EXPECT_EQ(manager->wicket()->selectionFrame(), makeRect(10, 10, 500, 400));
}

}  // namespace
