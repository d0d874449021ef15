#include "FakeScreens.h"
#include "LogLines.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Device/JXConstants.h>
#include <ScreenManagerUI/NSScreen+Extra.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using Platform::Point;
using Platform::Rect;
using Platform::makeRect;

namespace {


// Two screens side by side: Cocoa frames (0, 0, 1440, 900) and (1440, 0, 1920, 1080).
std::vector<std::shared_ptr<Platform::Screen>> sideBySide(FakeScreens& fake) {
    return fake.set({FakeScreens::display("FIRST", makeRect(0, 180, 1440, 900)),
                     FakeScreens::display("SECOND", makeRect(1440, 0, 1920, 1080))});
}

}  // namespace

TEST(NSScreenExtra, EventSourceProcessField) {
    const int64_t pid = getpid();
    struct Case {
        uint32_t field;
        int64_t value;
        bool own;
    };
    const Case cases[] = {
        {Platform::SyntheticEventSourceUnixProcessID, pid, true},
        {Platform::SyntheticEventSourceUnixProcessID, pid + 1, false},
        {Platform::SyntheticEventSourceUnixProcessID, 0, false},
        {Platform::SyntheticEventSourceUnixProcessID, -pid, false},
        {40, pid, false},
        {42, pid, false},
    };
    for (const auto& c : cases) {
        Platform::SyntheticEvent event;
        event.type = Platform::SyntheticEventType::LeftMouseDown;
        event.setIntegerValueField(c.field, c.value);
        EXPECT_EQ(QVEventIsFromOwnProcess(event), c.own) << c.field << " " << c.value;
    }
    EXPECT_FALSE(QVEventIsFromOwnProcess(Platform::SyntheticEvent{}));
}

TEST(NSScreenExtra, FlipsFollowTheFirstScreen) {
    FakeScreens fake;
    fake.set({});
    EXPECT_EQ(QVMainScreenFrame(), Rect{});
    EXPECT_EQ(QVFlipRectCocoaToQuartz(makeRect(10, 20, 30, 40)), makeRect(10, -60, 30, 40));
    sideBySide(fake);
    EXPECT_EQ(QVMainScreenFrame(), makeRect(0, 0, 1440, 900));
    EXPECT_EQ(QVFlipRectCocoaToQuartz(makeRect(0, 0, 1440, 900)), makeRect(0, 0, 1440, 900));
    EXPECT_EQ(QVFlipRectCocoaToQuartz(makeRect(1440, 0, 1920, 1080)), makeRect(1440, -180, 1920, 1080));
    EXPECT_EQ(QVFlipRectQuartzToCocoa(makeRect(1440, -180, 1920, 1080)), makeRect(1440, 0, 1920, 1080));
    EXPECT_EQ(QVFlipPointCocoaToQuartz({5, 100}), (Point{5, 800}));
    EXPECT_EQ(QVFlipPointCocoaToQuartz({5, 800}), (Point{5, 100}));
    // H is read at every call.
    fake.set({FakeScreens::display("FIRST", makeRect(0, 0, 1440, 1000))});
    EXPECT_EQ(QVFlipPointCocoaToQuartz({5, 100}), (Point{5, 900}));
}

TEST(NSScreenExtra, PointInRectInclusive) {
    const Rect r = makeRect(0, 0, 100, 50);
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {
        {{100, 50}, true}, {{0, 0}, true},      {{50, 25}, true},   {{100.001, 50}, false},
        {{-0.5, 0}, false}, {{100, 50.5}, false}, {{0, -1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(QVPointInRectInclusive(c.p, r), c.inside) << c.p.x << "," << c.p.y;
}

TEST(NSScreenExtra, ScreenAtPoint) {
    FakeScreens fake;
    fake.set({});
    QVCrashReporterLogClear();
    EXPECT_EQ(screenAtPoint({0, 0}), nullptr);
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    const auto screens = sideBySide(fake);
    struct Case {
        Point p;
        size_t screen;
        bool logged;
    };
    const Case cases[] = {
        {{1440, 500}, 0, false},  // the shared edge goes to the screen listed first
        {{1441, 1080}, 1, false},
        {{0, 0}, 0, false},
        {{3360, 1080}, 1, false},
        {{5000, 5000}, 0, true},
        {{-1, 0}, 0, true},
    };
    for (const auto& c : cases) {
        QVCrashReporterLogClear();
        EXPECT_EQ(screenAtPoint(c.p), screens[c.screen]) << c.p.x << "," << c.p.y;
        const std::string line = "Cannot find screen at point: " + QVStringFromPoint(c.p) + " - default to main";
        EXPECT_EQ(logLinesEndingWith(" " + line), c.logged ? 1 : 0);
    }
}

TEST(NSScreenExtra, IdentityAndAttachment) {
    FakeScreens fake;
    const auto screens = sideBySide(fake);
    const auto second = screens[1];
    const uint32_t number = Platform::Display::displayIDForMonitorName("SECOND");
    EXPECT_EQ(displayID(second), number);
    EXPECT_EQ(screenNumber(second), static_cast<long>(number));
    EXPECT_EQ(identifier(second), std::to_string(number));
    EXPECT_EQ(displayIDString(second), std::to_string(number));
    EXPECT_TRUE(isValid(second));
    EXPECT_EQ(screenWithIdentifier(std::to_string(number)), second);
    EXPECT_EQ(screenWithDisplayID(number), second);

    // Unplugged: the object stays, but it is no longer valid or found.
    fake.set({FakeScreens::display("FIRST", makeRect(0, 0, 1440, 900))});
    EXPECT_FALSE(second->isAttached());
    EXPECT_FALSE(isValid(second));
    EXPECT_EQ(screenWithIdentifier(std::to_string(number)), nullptr);
    EXPECT_EQ(screenWithDisplayID(number), nullptr);
    EXPECT_EQ(identifier(second), std::to_string(number));

    // Back under the same number: valid again, through the same object.
    sideBySide(fake);
    EXPECT_TRUE(isValid(second));
    EXPECT_EQ(screenWithIdentifier(std::to_string(number)), second);

    EXPECT_EQ(screenWithIdentifier(std::nullopt), nullptr);
    EXPECT_EQ(screenWithIdentifier(std::string("12x")), nullptr);
    EXPECT_EQ(screenWithDisplayID(number + 1), nullptr);

    const std::shared_ptr<Platform::Screen> none;
    EXPECT_FALSE(isValid(none));
    EXPECT_FALSE(isNexel(none));
    EXPECT_EQ(identifier(none), std::nullopt);
    EXPECT_EQ(screenNumber(none), 0);
    EXPECT_EQ(displayID(none), 0u);
}

TEST(NSScreenExtra, VirtualDisplayByVendorNumber) {
    FakeScreens fake;
    auto device = FakeScreens::display("DEVICE", makeRect(1440, 0, 1366, 1024));
    device.vendorNumber = JXDisplayCorvexCoVendorID;
    auto other = FakeScreens::display("OTHER", makeRect(0, 0, 1440, 900));
    other.vendorNumber = 0x10AC;
    const auto screens = fake.set({other, device});
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_FALSE(isNexel(screens[0]));
    EXPECT_TRUE(isNexel(screens[1]));
}
