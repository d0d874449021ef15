#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Kit/KitGeometry.h>
#include <Platform/Kit/Window.h>

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Platform::Kit;
using Platform::makeRect;
using Platform::Rect;

// First screen 1920 x 1080 at root (0, 0); a scale-2 screen of 1280 x 800 points to its right,
// its top 100 pixels lower.
const std::vector<ScreenFacts> kScreens = {
    {makeRect(0, 0, 1920, 1080), makeRect(0, 0, 1920, 1080), 1},
    {makeRect(1920, 180, 1280, 800), makeRect(1920, 100, 2560, 1600), 2},
};

TEST(KitGeometry, FramesMapToRootPixelsThroughTheHoldingScreenAndBack) {
    struct Case {
        const char* what;
        Rect frame;
        Rect pixels;
    };
    const Case cases[] = {
        {"first screen's bottom-left corner", makeRect(0, 0, 100, 50), makeRect(0, 1030, 100, 50)},
        {"first screen's top-left corner", makeRect(0, 1030, 100, 50), makeRect(0, 0, 100, 50)},
        {"scale-2 screen's top-left corner", makeRect(1920, 930, 100, 50), makeRect(1920, 100, 200, 100)},
        {"scale-2 screen's middle", makeRect(2400, 500, 300, 200), makeRect(2880, 660, 600, 400)},
        {"mostly on the first screen", makeRect(1800, 500, 200, 100), makeRect(1800, 480, 200, 100)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootPixelsForFrame(kScreens, c.frame, 0), c.pixels) << c.what;
        EXPECT_EQ(frameForRootPixels(kScreens, c.pixels, 0), c.frame) << c.what;
    }
}

TEST(KitGeometry, WithoutScreensTheRootWindowsHeightFlips) {
    EXPECT_EQ(rootPixelsForFrame({}, makeRect(10, 20, 30, 40), 768), makeRect(10, 708, 30, 40));
    EXPECT_EQ(frameForRootPixels({}, makeRect(10, 708, 30, 40), 768), makeRect(10, 20, 30, 40));
}

TEST(KitGeometry, OffScreenRectsGoToTheNearestScreenAndBadScalesCountAsOne) {
    EXPECT_EQ(screenIndexForRect(kScreens, makeRect(5000, 500, 10, 10), false), 1u);
    EXPECT_EQ(screenIndexForRect(kScreens, makeRect(-900, 0, 10, 10), false), 0u);
    EXPECT_FALSE(screenIndexForRect({}, makeRect(0, 0, 1, 1), false));
    const std::vector<ScreenFacts> zeroScale = {{makeRect(0, 0, 100, 100), makeRect(0, 0, 100, 100), 0}};
    EXPECT_EQ(rootPixelsForFrame(zeroScale, makeRect(0, 0, 10, 10), 0), makeRect(0, 90, 10, 10));
}

TEST(KitGeometry, StackingIsByLevelThenByLastOrderedFront) {
    const std::vector<StackingEntry> windows = {{26, 1}, {0, 5}, {36, 2}, {0, 3}, {26, 4}, {25, 9}};
    EXPECT_EQ(stackingOrder(windows), (std::vector<std::size_t>{3, 1, 5, 0, 4, 2}));
}

class WindowTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();
    Platform::Display::DisplayDescription first, second;
    void SetUp() override {
        Platform::Display::setBackend(backend);
        first.name = "first";
        first.frame = makeRect(0, 0, 1920, 1080);
        first.isMain = true;
        second.name = "second";
        second.frame = makeRect(1920, 100, 2560, 1600);
        second.scale = 2;
        backend->setDisplays({first, second});
    }
    void TearDown() override { Platform::Display::setBackend(nullptr); }
};

TEST_F(WindowTest, FrameIsKeptInPointsAndSetsTheWidgetsPixels) {
    Window window(std::make_unique<QWidget>());
    window.setFrame(makeRect(2400, 500, 300, 200));
    EXPECT_EQ(window.widget()->geometry(), QRect(2880, 660, 600, 400));
    EXPECT_EQ(window.frame(), makeRect(2400, 500, 300, 200));
    ASSERT_TRUE(window.screen());
    EXPECT_EQ(window.screen()->name(), "second");
}

// screen() is kept between calls: it must still follow the window and the displays.
TEST_F(WindowTest, ScreenFollowsTheWindowsPlaceTheDisplaysAndTheBackEnd) {
    Window window(std::make_unique<QWidget>());
    window.setFrame(makeRect(2400, 500, 300, 200));
    ASSERT_TRUE(window.screen());
    EXPECT_EQ(window.screen()->name(), "second");
    window.setFrame(makeRect(100, 100, 300, 200));
    EXPECT_EQ(window.screen()->name(), "first");
    window.setFrame(makeRect(2400, 500, 300, 200));
    EXPECT_EQ(window.screen()->name(), "second");

    // The same displays again change nothing; other ones are a new version.
    const uint64_t version = Platform::Screen::factsVersion();
    backend->setDisplays({first, second});
    EXPECT_EQ(Platform::Screen::factsVersion(), version);
    // The second display unplugged: the window's pixels now lie nearest the first.
    backend->setDisplays({first});
    EXPECT_NE(Platform::Screen::factsVersion(), version);
    EXPECT_EQ(window.screen()->name(), "first");
    second.scale = 1;
    second.name = "third";
    backend->setDisplays({first, second});
    EXPECT_EQ(window.screen()->name(), "third");
    EXPECT_EQ(window.screen()->backingScaleFactor(), 1);

    // Another back end whose displays were never read yet.
    auto other = std::make_shared<Platform::Display::FakeDisplayBackend>();
    Platform::Display::DisplayDescription only;
    only.name = "only";
    only.frame = makeRect(0, 0, 5000, 3000);
    only.isMain = true;
    other->setDisplays({only});
    Platform::Display::setBackend(other);
    EXPECT_EQ(window.screen()->name(), "only");
    Platform::Display::setBackend(backend);
}

TEST_F(WindowTest, MainScreenIsTheKeyWindowsScreen) {
    Window left(std::make_unique<QWidget>());
    Window right(std::make_unique<QWidget>());
    left.setFrame(makeRect(100, 100, 200, 100));
    right.setFrame(makeRect(2400, 500, 200, 100));
    right.makeKeyAndOrderFront();
    EXPECT_TRUE(right.isKeyWindow());
    EXPECT_EQ(Platform::Screen::mainScreen()->name(), "second");
    left.makeKeyAndOrderFront();
    EXPECT_EQ(Platform::Screen::mainScreen()->name(), "first");
    left.orderOut();
    right.orderOut();
    // No key window: the first screen.
    EXPECT_EQ(Window::keyWindow(), nullptr);
    EXPECT_EQ(Platform::Screen::mainScreen()->name(), "first");
}

TEST_F(WindowTest, LevelsOrderTheStackWhateverWasOrderedFrontLast) {
    Window selection(std::make_unique<QWidget>());
    Window alert(std::make_unique<QWidget>());
    Window preferences(std::make_unique<QWidget>());
    selection.setLevel(26);
    alert.setLevel(36);
    alert.orderFront();
    selection.orderFront();
    preferences.makeKeyAndOrderFront();
    EXPECT_EQ(Window::orderedWindows(), (std::vector<Window*>{&preferences, &selection, &alert}));
    alert.setLevel(0);
    EXPECT_EQ(Window::orderedWindows(), (std::vector<Window*>{&alert, &preferences, &selection}));
    EXPECT_TRUE(selection.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(alert.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(WindowTest, CloseHidesAndTellsTheOwnerOnceAlsoForTheUsersClose) {
    Window window(std::make_unique<QWidget>());
    int closes = 0;
    window.setCloseHandler([&] { ++closes; });
    window.orderFront();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closes, 1);
    window.orderFront();
    window.widget()->close();  // as the window manager's close button does
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closes, 2);
}

}  // namespace
