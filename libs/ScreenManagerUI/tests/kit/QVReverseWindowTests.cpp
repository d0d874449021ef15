// The reverse window and the steps into and out of it, on a virtual clock. Blocking animations
// run a nested loop inside their start: a ticker thread moves the clock meanwhile.
#include "../FakeScreens.h"

#include <ScreenManagerUI/QVReverseWindowAnimations.h>
#include <ScreenManagerUI/QVReverseWindowController.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Animation.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KitTestSupport.h"

namespace {

using Platform::makeRect;
using Platform::Rect;

// Moves the virtual clock in small steps from another thread while it lives.
struct Ticker {
    std::atomic<bool> done{false};
    std::thread thread;
    explicit Ticker(Platform::VirtualClock& clock) : thread([this, &clock] {
        while (!done) {
            clock.advance(std::chrono::milliseconds(4));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }) {}
    ~Ticker() {
        done = true;
        thread.join();
    }
};

struct ReverseTest : testing::Test {
    FakeScreens screens;
    std::vector<std::shared_ptr<Platform::Screen>> all;
    VirtualTime time;
    void SetUp() override {
        Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
        Platform::Kit::Animation::setModifierFlagsProvider([] { return 0u; });
        all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                           FakeScreens::display("B", makeRect(1440, 0, 1920, 1080)),
                           FakeScreens::display("C", makeRect(3360, 0, 1920, 1080))});
    }
    void TearDown() override { Platform::Kit::Animation::setModifierFlagsProvider(nullptr); }
    // A window of the application, as the shell makes it.
    static std::shared_ptr<Platform::Kit::Window> appWindow(const std::string& title, QPointer<QWidget>* contents) {
        auto label = std::make_unique<QLabel>("Preferences contents");
        label->setFixedSize(300, 200);
        *contents = label.get();
        auto window = std::make_shared<Platform::Kit::Window>(std::move(label));
        window->setTitle(title);
        return window;
    }
};

TEST_F(ReverseTest, TitleDefaultFrameAndTheWrappedWindowsLife) {
    QVReverseWindowController controller;
    QPointer<QWidget> contents;
    {
        auto wrapped = std::make_shared<QVWindowContentViewController>(appWindow("", &contents));
        controller.setRootViewContoller(wrapped);
    }
    EXPECT_EQ(controller.title(), "Untitled");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->parentWidget(), controller.window().widget());
    // Centred at the bottom, the half point rounded up.
    EXPECT_EQ(controller.rootViewContoller()->view()->frame(), makeRect(150, 0, 300, 200));
    controller.window().setFrame(makeRect(500, 300, 801, 500), false);
    controller.placeRootView();
    EXPECT_EQ(controller.rootViewContoller()->view()->frame().origin.x, 251);
    controller.close();
    EXPECT_EQ(controller.window().frame(), QVReverseWindowController::defaultFrame());
    EXPECT_FALSE(controller.rootViewContoller());
    EXPECT_FALSE(contents);  // freed once, with its window
    controller.setRootViewContoller(std::make_shared<QVWindowContentViewController>(appWindow("Preferences", &contents)));
    EXPECT_EQ(controller.title(), "Preferences");
}

TEST_F(ReverseTest, KeyAndNotKeyAtBothScales) {
    QVReverseWindowController controller;
    QPointer<QWidget> contents;
    controller.setRootViewContoller(std::make_shared<QVWindowContentViewController>(appWindow("Preferences", &contents)));
    controller.setRootViewContoller(nullptr);
    controller.setTitle("Preferences");
    auto& window = controller.window();
    for (bool key : {false, true}) {
        if (key) window.makeKeyAndOrderFront();
        for (double scale : {1.0, 2.0}) {
            window.setBackingScaleFactorOverride(scale);
            const QImage image = window.renderContents(scale);
            // The separator: exactly one device pixel under the 38-point title bar.
            const int y = static_cast<int>(38 * scale);
            EXPECT_EQ(qRed(image.pixel(300 * scale, y)), 153) << scale;
            EXPECT_NE(qRed(image.pixel(300 * scale, y + 1)), 153) << scale;
            EXPECT_MATCHES_GOLDEN(image, std::string("ReverseWindow") + (key ? "Key" : "NotKey") + (scale == 1 ? "@1x" : "@2x"));
        }
    }
}

// The window system's word that a window became or stopped being the active one, as Qt hands it
// on (the offscreen platform's own activations come later, on a pass of the loop).
void sendActivation(QWidget* widget, bool active) {
    QEvent event(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(widget, &event);
}

// Becoming or stopping being key asks for the contents to be drawn again, drawn in the new state.
TEST_F(ReverseTest, AKeyChangeRedrawsTheTitleBar) {
    QVReverseWindowController controller;
    auto& window = controller.window();
    QPointer<QWidget> contents;
    auto other = appWindow("Other", &contents);
    other->orderFront();
    window.orderFront();
    sendActivation(window.widget(), true);
    ASSERT_TRUE(window.isKeyWindow());
    const QImage keyImage = window.renderContents(1);
    // A point of the title bar that no control covers, and one of the background.
    const QRgb toolbar = keyImage.pixel(590, 20), background = keyImage.pixel(590, 100);
    ASSERT_NE(background, toolbar);

    const auto changes = window.otherChanges();
    sendActivation(window.widget(), false);
    sendActivation(other->widget(), true);
    ASSERT_FALSE(window.isKeyWindow());
    EXPECT_GT(window.otherChanges(), changes);
    EXPECT_EQ(window.renderContents(1).pixel(590, 20), background);

    const auto again = window.otherChanges();
    sendActivation(other->widget(), false);
    sendActivation(window.widget(), true);
    EXPECT_GT(window.otherChanges(), again);
    EXPECT_EQ(window.renderContents(1).pixel(590, 20), toolbar);
}

TEST_F(ReverseTest, ADragOnTheBackgroundMovesTheWindow) {
    QVReverseWindowController controller;
    auto& window = controller.window();
    window.makeKeyAndOrderFront();
    const Rect start = window.frame();
    Platform::Kit::MouseEvent e;
    e.type = Platform::SyntheticEventType::LeftMouseDown;
    e.locationInWindow = {300, 100};  // below the title bar, no content there
    window.sendEvent(e);
    e.type = Platform::SyntheticEventType::LeftMouseDragged;
    e.locationInWindow = {310, 95};
    window.sendEvent(e);
    e.locationInWindow = {330 - 10, 80 + 5};  // the window has moved by (10, -5) since
    window.sendEvent(e);
    e.type = Platform::SyntheticEventType::LeftMouseUp;
    window.sendEvent(e);
    EXPECT_EQ(window.frame(), (Rect{{start.origin.x + 30, start.origin.y - 20}, start.size}));
}

TEST_F(ReverseTest, TheCollapseKeepsTheTopEdgeAndRoundsHeightsUp) {
    auto wicket = std::make_shared<QVWicketController>();
    wicket->setScreen(all[0]);
    wicket->setSelectionFrame(makeRect(100, 100, 400, 301));
    wicket->showWindow();
    auto reverse = std::make_shared<QVReverseWindowController>();
    auto screenless = std::make_shared<QVWicketPlaceholder>();
    auto covering = std::make_shared<QVWicketPlaceholder>();
    covering->setScreen(all[1]);
    covering->showWindow();
    screenless->window()->setAlphaValue(0.5);
    auto animation = std::make_shared<QVWicketIntoReverseWindowAnimation>();
    animation->setWicket(wicket);
    animation->setReverseWindowController(reverse);
    animation->setPlaceholders({screenless, covering});
    int completions = 0;
    {
        Ticker ticker(*time.clock);
        animation->startAnimation();
    }
    animation->setCompletionBlock([&] { ++completions; });  // after start: still called, once
    EXPECT_EQ(completions, 0);
    // The last frame drew the toolbar's height under the unchanged top edge.
    const Rect drawn = wicket->selectionView()->selectionFrame();
    EXPECT_EQ(drawn.origin.y + drawn.size.height, 401);
    EXPECT_EQ(drawn.size.height, animation->dstSelectionFrame().size.height);
    EXPECT_EQ(animation->srcSelectionFrame(), makeRect(100, 100, 400, 301));
    EXPECT_TRUE(runMainLoopUntil([&] { return completions == 1; }));
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(wicket->window()->isVisible());
    EXPECT_EQ(wicket->selectionView()->selectionFrame(), makeRect(100, 100, 400, 301));
    EXPECT_FALSE(covering->window()->isVisible());
    EXPECT_EQ(covering->window()->alphaValue(), 1.0);
    EXPECT_EQ(screenless->window()->alphaValue(), 0.5);  // never touched
    EXPECT_TRUE(reverse->window().isVisible());
}

struct AlwaysDelegate : QVScreenManagerDelegate {
    bool allow = true;
    std::vector<std::string> events;
    bool screenManagerShouldActivate(QVScreenManager&) override { return allow; }
    void screenManagerSelectionWillChange(QVScreenManager&) override {}
    void screenManagerSelectionDidChange(QVScreenManager&) override {}
    void screenManagerAnimationWillBegin(QVScreenManager&) override { events.push_back("begin"); }
    void screenManagerAnimationDidEnd(QVScreenManager&) override { events.push_back("end"); }
};

TEST_F(ReverseTest, PreferencesGoIntoTheReverseWindowAndBack) {
    QVScreenManager manager;
    auto delegate = std::make_shared<AlwaysDelegate>();
    manager.setIsNexelViewProvider([] { return false; });
    manager.setApplicationIsActiveProvider([] { return true; });
    manager.setMouseLocationProvider([] { return std::nullopt; });
    manager.setDelegate(delegate);
    manager.setScreenSelection(QVScreenSelection::defaultSelectionForClientSizeScreen({1024, 768}, all[0]));
    manager.activate();
    QPointer<QWidget> contents;
    {
        Ticker ticker(*time.clock);
        manager.reverseToWindowController(appWindow("Preferences", &contents));
        // The expansion starts on the next turn and blocks in its turn.
        EXPECT_TRUE(runMainLoopUntil([&] { return delegate->events.size() == 2; }));
    }
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end"}));
    const auto& reverse = manager.reverseWindowController();
    ASSERT_TRUE(reverse);
    EXPECT_TRUE(manager.isReverseWindowVisible());
    EXPECT_FALSE(manager.wicket()->window()->isVisible());
    EXPECT_EQ(reverse->window().frame().size, (Platform::Size{300, 238}));
    // Activation brings the reverse window forward instead of the frame; deactivation waits.
    manager.activate();
    manager.deactivate();
    EXPECT_TRUE(manager.isActive());
    EXPECT_FALSE(manager.wicket()->window()->isVisible());
    {
        Ticker ticker(*time.clock);
        reverse->backButton()->performClick();
        EXPECT_TRUE(runMainLoopUntil([&] { return delegate->events.size() == 4; }));
    }
    EXPECT_FALSE(manager.isReverseWindowVisible());
    EXPECT_TRUE(manager.wicket()->window()->isVisible());
    EXPECT_FALSE(contents);
    EXPECT_EQ(reverse->window().frame(), QVReverseWindowController::defaultFrame());
}

}  // namespace
