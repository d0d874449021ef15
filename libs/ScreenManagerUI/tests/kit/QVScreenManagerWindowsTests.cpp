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
    manager->deactivate();
    EXPECT_FALSE(manager->isActive());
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
