#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <Platform/Display/XvfbMonitors.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Platform;
using namespace Platform::Display;

std::vector<uint8_t> edidWithVendor(uint8_t high, uint8_t low) {
    std::vector<uint8_t> edid(128, 0);
    for (int i = 1; i < 7; ++i) edid[i] = 0xFF;
    edid[8] = high;
    edid[9] = low;
    return edid;
}

using Platform::Testing::setPrimaryMonitorOnFirstOutput;

std::shared_ptr<Platform::Screen> screenNamed(const std::string& name) {
    for (const auto& s : Platform::Screen::screens()) {
        if (s->name() == name) return s;
    }
    return nullptr;
}

std::vector<std::string> screenNames() {
    std::vector<std::string> names;
    for (const auto& s : Platform::Screen::screens()) names.push_back(s->name());
    return names;
}

class ScreenX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Testing::XvfbServer>(20s, "6400x2400x24");
        ASSERT_FALSE(server->displayName().empty()) << "Xvfb did not start";
        auto x11 = X11DisplayBackend::open(server->displayName());
        ASSERT_TRUE(x11);
        setBackend(x11);
    }
    void TearDown() override {
        setBackend(nullptr);  // before the server goes: losing the server ends an Xlib client
        RunLoop::main().runFor(0ns);
        server.reset();
    }
    const std::string& name() const { return server->displayName(); }

    // FIRST (primary, on the server's output), LEFT and BELOW, in root pixels.
    void arrange() {
        ASSERT_TRUE(setPrimaryMonitorOnFirstOutput(name(), "FIRST", makeRect(1920, 0, 1440, 900)));
        ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "LEFT", makeRect(0, 0, 1920, 1080)));
        ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "BELOW", makeRect(1920, 900, 1280, 1024)));
        ASSERT_TRUE(runMainLoopUntil([] { return screenNames() == std::vector<std::string>{"FIRST", "LEFT", "BELOW"}; }))
            << ::testing::PrintToString(screenNames());
    }

    std::unique_ptr<Testing::XvfbServer> server;
};

TEST_F(ScreenX11Test, MonitorsBecomeScreensInCocoaPointsNumberedByTheirNames) {
    arrange();
    const auto screens = Platform::Screen::screens();
    ASSERT_EQ(screens.size(), 3u);
    const Rect expected[] = {makeRect(0, 0, 1440, 900), makeRect(-1920, -180, 1920, 1080), makeRect(0, -1024, 1280, 1024)};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(screens[i]->frame(), expected[i]) << screens[i]->name();
        EXPECT_EQ(screens[i]->displayNumber(), displayIDForMonitorName(screens[i]->name()));
        EXPECT_EQ(screens[i]->deviceDescription().deviceSize, expected[i].size);
        EXPECT_EQ(screens[i]->backingScaleFactor(), 1);
    }
    EXPECT_EQ(Platform::Screen::mainScreen(), screens[0]);
    EXPECT_EQ(screens[2]->rootPixelFromScreenPoint({100, 232}), (Point{2020, 1132}));
    EXPECT_EQ(screens[2]->screenPointFromRootPixel({2020, 1132}), (Point{100, 232}));
    EXPECT_EQ(screens[1]->rootPixelFromScreenPoint({0, 0}), (Point{0, 0}));
}

TEST_F(ScreenX11Test, RootPropertiesGiveAnOutputlessMonitorItsEdidAndScale) {
    arrange();
    const auto left = screenNamed("LEFT");
    const auto below = screenNamed("BELOW");
    ASSERT_TRUE(left && below);
    EXPECT_TRUE(left->edid().empty());
    const auto edid = edidWithVendor(0x69, 0x58);
    ASSERT_TRUE(X11DisplayBackend::setMonitorEDID(name(), "LEFT", edid));
    ASSERT_TRUE(X11DisplayBackend::setMonitorScale(name(), "BELOW", 2));
    ASSERT_TRUE(runMainLoopUntil([&] { return left->vendorNumber() == 0x6958 && below->backingScaleFactor() == 2; }));
    EXPECT_EQ(left->edid(), edid);
    EXPECT_EQ(below->frame(), makeRect(0, -512, 640, 512));
    EXPECT_EQ(below->rootPixelFromScreenPoint({100, 232}), (Point{2120, 1364}));

    ASSERT_TRUE(X11DisplayBackend::setMonitorEDID(name(), "LEFT", {}));
    ASSERT_TRUE(X11DisplayBackend::setMonitorScale(name(), "BELOW", 0));
    ASSERT_TRUE(runMainLoopUntil([&] { return left->edid().empty() && below->backingScaleFactor() == 1; }));
    EXPECT_FALSE(X11DisplayBackend::setMonitorEDID(name(), "LEFT", std::vector<uint8_t>(256 * 128 + 1, 0)));
}

// "_ICC_PROFILE" belongs to the first screen and "_ICC_PROFILE_<n>" to the n-th after it; a
// profile not in 8-bit units is not a profile, and a withdrawn one leaves the screen without.
TEST_F(ScreenX11Test, RootIccProfilePropertiesFollowTheScreenOrder) {
    arrange();
    const auto screens = Platform::Screen::screens();
    ASSERT_EQ(screens.size(), 3u);
    for (const auto& s : screens) EXPECT_TRUE(s->iccProfile().empty()) << s->name();
    const std::vector<uint8_t> first(300, 0x11), third{1, 2, 3, 4, 5};
    ASSERT_TRUE(X11DisplayBackend::setScreenICCProfile(name(), 0, first));
    ASSERT_TRUE(X11DisplayBackend::setScreenICCProfile(name(), 2, third));
    ASSERT_TRUE(runMainLoopUntil([&] { return screens[0]->iccProfile() == first && screens[2]->iccProfile() == third; }));
    EXPECT_TRUE(screens[1]->iccProfile().empty());
    EXPECT_EQ(screens[0]->name(), "FIRST");

    // A refresh reads them at once; only 8-bit values count.
    ::Display* connection = XOpenDisplay(name().c_str());
    ASSERT_NE(connection, nullptr);
    const Atom second = XInternAtom(connection, "_ICC_PROFILE_1", False);
    const long words[2] = {7, 8};
    XChangeProperty(connection, DefaultRootWindow(connection), second, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words), 2);
    const unsigned char bytes[3] = {9, 8, 7};
    XChangeProperty(connection, DefaultRootWindow(connection), XInternAtom(connection, "_ICC_PROFILE_2", False),
                    XA_CARDINAL, 8, PropModeReplace, bytes, 3);
    XSync(connection, False);
    XCloseDisplay(connection);
    Platform::Screen::refresh();
    EXPECT_EQ(screens[2]->iccProfile(), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(screens[1]->iccProfile().empty());  // 32-bit units

    ASSERT_TRUE(X11DisplayBackend::setScreenICCProfile(name(), 0, {}));
    ASSERT_TRUE(runMainLoopUntil([&] { return screens[0]->iccProfile().empty(); }));
    EXPECT_FALSE(X11DisplayBackend::setScreenICCProfile(name(), 1, std::vector<uint8_t>((16u << 20) + 1, 0)));
}

struct Order {
    std::vector<std::string> events;
    static void notice(DisplayID display, uint32_t flags, void* userInfo) {
        auto* self = static_cast<Order*>(userInfo);
        const auto screen = Platform::Screen::screenForDisplayNumber(display);
        self->events.push_back((screen ? screen->name() : "?") + " " + std::to_string(flags) + " attached " +
                               std::to_string(screen && screen->isAttached()));
    }
};

TEST_F(ScreenX11Test, ScreenKeepsItsIdentityAcrossDeleteAndReturnAndNoticesFollowTheList) {
    arrange();
    const auto left = screenNamed("LEFT");
    ASSERT_TRUE(left);
    Order order;
    registerReconfigurationCallback(&Order::notice, &order);
    auto observation = NotificationCenter::defaultCenter().addObserver(
        ScreenParametersDidChangeNotification, nullptr,
        [&](const Notification&) { order.events.push_back("notification " + std::to_string(Platform::Screen::screens().size())); });

    ASSERT_TRUE(X11DisplayBackend::deleteMonitor(name(), "LEFT"));
    ASSERT_TRUE(runMainLoopUntil([&] { return order.events.size() >= 2; }));
    EXPECT_FALSE(left->isAttached());
    EXPECT_EQ(left->frame(), makeRect(-1920, -180, 1920, 1080));
    EXPECT_EQ(screenNames(), (std::vector<std::string>{"FIRST", "BELOW"}));

    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "LEFT", makeRect(0, 900, 1920, 1080)));
    ASSERT_TRUE(runMainLoopUntil([&] { return order.events.size() >= 4; }));
    removeReconfigurationCallback(&Order::notice, &order);
    EXPECT_EQ(screenNamed("LEFT"), left);
    EXPECT_TRUE(left->isAttached());
    EXPECT_EQ(left->frame(), makeRect(-1920, -1080, 1920, 1080));
    EXPECT_EQ(order.events,
              (std::vector<std::string>{
                  "LEFT " + std::to_string(DisplayRemoveFlag | DisplayDisabledFlag | DisplayDesktopShapeChangedFlag) +
                      " attached 0",
                  "notification 2",
                  "LEFT " + std::to_string(DisplayAddFlag | DisplayEnabledFlag | DisplayDesktopShapeChangedFlag) +
                      " attached 1",
                  "notification 3",
              }));
}

TEST_F(ScreenX11Test, CollidingMonitorNamesAndMonitorsOutsideTheRoot) {
    // "QV-332789" and "QV-529192" share the FNV-1a hash 3683639307.
    const DisplayID shared = displayIDForMonitorName("QV-332789");
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "QV-332789", makeRect(0, 0, 640, 480)));
    ASSERT_TRUE(runMainLoopUntil([] { return screenNamed("QV-332789") != nullptr; }));
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "QV-529192", makeRect(640, 0, 640, 480)));
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "PARTLY", makeRect(6000, 2000, 800, 800)));
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "OUTSIDE", makeRect(7000, 0, 320, 200)));
    ASSERT_TRUE(runMainLoopUntil([] { return screenNamed("OUTSIDE") != nullptr; }));
    EXPECT_EQ(screenNamed("QV-332789")->displayNumber(), shared);
    EXPECT_EQ(screenNamed("QV-529192")->displayNumber(), shared + 1);
    EXPECT_EQ(screenNamed("PARTLY")->rootPixelRect(), makeRect(6000, 2000, 400, 400));
    EXPECT_EQ(screenNamed("PARTLY")->deviceDescription().deviceSize, (Size{400, 400}));
    EXPECT_EQ(screenNamed("OUTSIDE")->deviceDescription().deviceSize, (Size{0, 0}));
}

TEST_F(ScreenX11Test, RefreshFromAnotherThreadReadsTheServerAtOnce) {
    ASSERT_FALSE(Platform::Screen::screens().empty());  // the server's automatic monitor
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "EXTRA", makeRect(0, 2000, 320, 200)));
    std::thread([] { Platform::Screen::refresh(); }).join();
    EXPECT_TRUE(screenNamed("EXTRA"));
}

}  // namespace
