// The selection unit on in-memory screens, through a screen manager's checks and clamping.
#include "EventTestSupport.h"
#include "ReplayTestSupport.h"

#include <Event/QVSelectionUnit.h>

#include <Platform/Base/NotificationCenter.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace event_test;
using Platform::makeRect;
using Platform::Rect;

namespace {

class SelectionUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.setIsNexelViewProvider([] { return false; });
        auto selection = std::make_shared<QVScreenSelection>();
        selection->setScreen(Platform::Screen::screens().front());
        selection->setFrame(makeRect(100, 200, 800, 600));
        selection->setClientSize({1024, 768});
        manager.setScreenSelection(selection);
        unit->setScreenManager(&manager);
        changes = 0;
    }
    void send(uint8_t type, float x = 0, float y = 0, float scale = 1) {
        QVEventStruct e = makeEvent(type, x, y);
        e.info.scale = scale;
        unit->renderEvent(&e);
    }
    Rect frame() const { return manager.screenSelection()->frame(); }

    ReplayScene scene;
    QVScreenManager manager;
    std::shared_ptr<QVSelectionUnit> unit = std::make_shared<QVSelectionUnit>();
    int changes = 0;
    std::unique_ptr<Platform::NotificationObservation> observation =
        Platform::NotificationCenter::defaultCenter().addObserver(QVScreenManagerScreenSelectionDidChangeNotification,
                                                                  nullptr,
                                                                  [this](const Platform::Notification&) { ++changes; });
};

TEST_F(SelectionUnitTest, DidMoveMovesByTheFrameSize) {
    send(29, 0.5f, 0.25f);
    EXPECT_EQ(frame(), makeRect(500, 50, 800, 600));
    EXPECT_EQ(changes, 1);
    EXPECT_GE(logCount("moved offset: EventPoint {0.50, 0.25}"), 1);
}

TEST_F(SelectionUnitTest, PinchScalesAboutTheAnchorKeepingTheClientAspect) {
    send(31, 0, 0);
    EXPECT_EQ(unit->startAncorPoint(), (Platform::Point{500, 500}));
    send(33, 0, 0, 2);
    EXPECT_EQ(frame(), makeRect(300, 350, 400, 300));
    // Fingers that ended half a frame to the right: that point is brought back to the anchor.
    send(31, 0, 0);
    send(33, 0.5f, 0, 1);
    EXPECT_EQ(frame(), makeRect(300 - 100, 350, 400, 300));
}

TEST_F(SelectionUnitTest, ZoomInOutFullscreenAnd100) {
    send(37, 0, 0);
    EXPECT_EQ(frame(), makeRect(500 - 512, 500 - 384, 1024, 768));
    manager.setScreenSelection([&] {
        auto s = manager.screenSelection()->copyWithZone();
        s->setFrame(makeRect(100, 200, 800, 600));
        return s;
    }());
    send(38, 0.5f, 0.5f);
    // About the tapped point (700, 650), a quarter in from the top right.
    EXPECT_EQ(frame(), makeRect(700 - 1200, 650 - 900, 1600, 1200));
    send(36, 0, 0);
    const Rect hundred = frame();
    EXPECT_EQ(hundred.size, (Platform::Size{1024, 768}));
    send(35);
    EXPECT_TRUE(manager.isFullscreen());
}

TEST_F(SelectionUnitTest, MoveAndZoomEnterThenExitReturnsToTheWidth) {
    send(39);
    EXPECT_NEAR(frame().size.width, 800 / 0.66, 1e-9);
    EXPECT_NEAR(frame().size.height, 800 / 0.66 * 0.75, 1e-9);
    send(40);
    EXPECT_NEAR(frame().size.width, 800, 1e-9);
    EXPECT_NEAR(frame().origin.x + frame().size.width / 2, 500, 1.0);
    EXPECT_NEAR(frame().origin.y + frame().size.height / 2, 500, 1.0);
    send(41);
    EXPECT_NEAR(frame().size.width, 1024 / 0.66, 1e-9);
}

TEST_F(SelectionUnitTest, CancelsAndStepsNeverCallTheManagerAndBadInputIsIgnored) {
    const Rect before = frame();
    for (uint8_t type : {27, 28, 30, 32, 34}) send(type, 0.5f, 0.5f, 3);
    EXPECT_EQ(changes, 0);
    const int ignored = logCount("Ignoring a pinch scale");
    send(31);
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        send(33, 0, 0, scale);
    EXPECT_EQ(logCount("Ignoring a pinch scale"), ignored + 4);
    send(29, std::numeric_limits<float>::infinity(), 0);
    send(37, std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(frame(), before);

    // A fresh unit: the old one's error lines are throttled by now.
    unit = std::make_shared<QVSelectionUnit>();
    const int missing = logCount("No screen selection to change");
    send(29, 0.5f, 0.5f);
    EXPECT_EQ(logCount("No screen selection to change"), missing + 1);
}

}  // namespace
