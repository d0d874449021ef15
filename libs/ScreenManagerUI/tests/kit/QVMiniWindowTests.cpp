// The mini window: its drawing (goldens), press timing, the edit action and the pointer's
// enter and exit lighting up the selection frame.
#include "../FakeScreens.h"
#include "../LogLines.h"

#include <ScreenManagerUI/QVMiniWindowController.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <Platform/Base/Bundle.h>

#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KitTestSupport.h"

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::SyntheticEventType;
using Platform::makeRect;
using Platform::Kit::MouseEvent;

MouseEvent mouse(SyntheticEventType type, Point inWindow, double time) {
    MouseEvent e;
    e.type = type;
    e.locationInWindow = inWindow;
    e.timestamp = time;
    e.cgEvent.type = type;
    return e;
}

struct MiniWindowTest : testing::Test {
    FakeScreens screens;
    QVMiniWindowController controller;
    int edits = 0;

    void SetUp() override {
        Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
        screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900))});
        controller.window()->setFrame(makeRect(200, 300, QVMiniWindowController::panelWidth, QVMiniWindowController::panelHeight),
                                      false);
    }
    void armEditAction() {
        auto* view = controller.selectionView();
        view->setEditTarget(std::make_shared<int>(0));
        view->setEditAction([this](NSMiniSelectionView&) { ++edits; });
    }
    // A press at the control's centre, optionally dragged by d, released after `seconds`.
    void press(double seconds, Point d, bool drag) {
        QVMiniWindow& panel = *controller.window();
        const Point at{QVMiniWindowController::panelWidth / 2, QVMiniWindowController::panelHeight / 2};
        panel.sendEvent(mouse(SyntheticEventType::LeftMouseDown, at, 10.0));
        // The panel follows the pointer, so the pointer stays at the same window point.
        const Rect before = panel.frame();
        const Point moved{at.x + d.x, at.y + d.y};
        if (drag) panel.sendEvent(mouse(SyntheticEventType::LeftMouseDragged, moved, 10.0 + seconds / 2));
        const Rect now = panel.frame();
        const Point release{moved.x - (now.origin.x - before.origin.x), moved.y - (now.origin.y - before.origin.y)};
        panel.sendEvent(mouse(SyntheticEventType::LeftMouseUp, drag ? release : at, 10.0 + seconds));
    }
};

TEST_F(MiniWindowTest, ThePanelAndItsControl) {
    QVMiniWindow& panel = *controller.window();
    EXPECT_EQ(panel.level(), 25);
    EXPECT_FALSE(panel.window().canHide());
    EXPECT_TRUE(panel.canBecomeKeyWindow());
    EXPECT_EQ(panel.collectionBehavior(), 17);
    EXPECT_EQ(panel.contentView()->trackingRectCount(), 1u);
    EXPECT_TRUE(controller.selectionView()->acceptsFirstMouse());
}

TEST_F(MiniWindowTest, PressTimingDecidesBetweenClickAndMove) {
    armEditAction();
    struct Case {
        double seconds;
        Point d;
        bool drag;
        int edits;       // the edit action sent
        Point panelMove; // how far the panel went
    } cases[] = {
        {0.1, {30, -12}, true, 1, {30, -12}},  // short and moved: a click, and the panel moved
        {0.5, {0, 0}, false, 1, {0, 0}},       // long and still: a click
        {0.5, {-20, 8}, true, 0, {-20, 8}},    // long with drags: only a move
        {0.15, {5, 5}, true, 0, {5, 5}},       // the limit itself is a move
    };
    for (const Case& c : cases) {
        edits = 0;
        const Rect before = controller.window()->frame();
        press(c.seconds, c.d, c.drag);
        const Rect after = controller.window()->frame();
        EXPECT_EQ(edits, c.edits) << c.seconds;
        EXPECT_EQ(after.origin.x - before.origin.x, c.panelMove.x) << c.seconds;
        EXPECT_EQ(after.origin.y - before.origin.y, c.panelMove.y) << c.seconds;
        EXPECT_FALSE(controller.selectionView()->isDragged());
        EXPECT_FALSE(controller.selectionView()->isButtonDown());
    }
}

TEST_F(MiniWindowTest, AClickWithoutTargetOrActionOnlyLogs) {
    auto* view = controller.selectionView();
    const int before = logLinesEndingWith("No action has been set");
    press(0.05, {0, 0}, false);  // neither
    view->setEditAction([this](NSMiniSelectionView&) { ++edits; });
    press(0.05, {0, 0}, false);  // an action, no target
    view->setEditAction(nullptr);
    view->setEditTarget(std::make_shared<int>(0));
    press(0.05, {0, 0}, false);  // a target that does not take the action
    EXPECT_EQ(logLinesEndingWith("No action has been set"), before + 3);
    EXPECT_EQ(edits, 0);
}

TEST_F(MiniWindowTest, GoldensNormalEditAndPressed) {
    QVMiniWindow& panel = *controller.window();
    auto* view = controller.selectionView();
    const Point centre{QVMiniWindowController::panelWidth / 2, QVMiniWindowController::panelHeight / 2};
    for (double scale : {1.0, 2.0}) {
        const std::string suffix = scale == 1 ? "@1x" : "@2x";
        panel.setBackingScaleFactorOverride(scale);
        view->setEdit(false);
        EXPECT_MATCHES_GOLDEN(panel.renderContents(scale), "MiniWindowNormal" + suffix);
        view->setEdit(true);
        EXPECT_MATCHES_GOLDEN(panel.renderContents(scale), "MiniWindowEdit" + suffix);
        panel.sendEvent(mouse(SyntheticEventType::LeftMouseDown, centre, 1));
        EXPECT_MATCHES_GOLDEN(panel.renderContents(scale), "MiniWindowPressed" + suffix);
        // While dragging, no "Edit": nothing as dark as its text is drawn.
        panel.sendEvent(mouse(SyntheticEventType::LeftMouseDragged, {centre.x + 1, centre.y}, 1.5));
        const QImage dragging = panel.renderContents(scale);
        int dark = 0;
        for (int y = static_cast<int>(12 * scale); y < dragging.height() - 12 * scale; ++y)
            for (int x = static_cast<int>(12 * scale); x < dragging.width() - 12 * scale; ++x)
                dark += qGray(dragging.pixel(x, y)) < 90;
        EXPECT_EQ(dark, 0) << scale;
        panel.sendEvent(mouse(SyntheticEventType::LeftMouseUp, {centre.x + 1, centre.y}, 2.0));
    }
}

// With the screen manager: pointing lights up the frame's border only; a click activates the
// application and suppresses exactly the next exit.
TEST(MiniWindowManagerTest, PointingLightsTheFrameAndAClickKeepsItForOneExit) {
    Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
    FakeScreens screens;
    const auto all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900))});
    QVScreenManager manager;
    int activations = 0;
    manager.setActivateApplicationHandler([&] { ++activations; });
    const auto& mini = manager.miniWindowController();
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->wicket(), manager.wicket());
    auto& frame = *manager.wicket()->window();
    auto* view = manager.wicket()->selectionView();
    QVMiniWindow& panel = *mini->window();
    const Point inside{QVMiniWindowController::panelWidth / 2, QVMiniWindowController::panelHeight / 2};
    const Point outside{2, 2};

    panel.sendEvent(mouse(SyntheticEventType::MouseMoved, inside, 1));
    EXPECT_TRUE(mini->selectionView()->edit());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(frame.ignoresMouseEvents());
    EXPECT_EQ(panel.level(), frame.level() + 1);
    EXPECT_EQ(view->toolbarHostView().alphaValue(), 0.0);
    EXPECT_EQ(view->maskLayer().opacity(), 0.0);
    EXPECT_EQ(view->knobViews()[0]->alphaValue(), 0.0);
    EXPECT_TRUE(view->marchingAntsViews()[0]->isMarching());

    panel.sendEvent(mouse(SyntheticEventType::LeftMouseDown, inside, 2));
    panel.sendEvent(mouse(SyntheticEventType::LeftMouseUp, inside, 2.05));
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(mini->mouseExitDisabled());
    panel.sendEvent(mouse(SyntheticEventType::MouseMoved, outside, 3));  // suppressed
    EXPECT_FALSE(mini->mouseExitDisabled());
    EXPECT_TRUE(frame.isVisible());
    panel.sendEvent(mouse(SyntheticEventType::MouseMoved, inside, 4));
    panel.sendEvent(mouse(SyntheticEventType::MouseMoved, outside, 5));  // this one puts it away
    EXPECT_FALSE(mini->selectionView()->edit());
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(panel.level(), 25);
    EXPECT_FALSE(view->marchingAntsViews()[0]->isMarching());
}

}  // namespace
