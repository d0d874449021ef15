#include <gtest/gtest.h>

#include <MonitorManagement/QVMonitorBacklight.h>
#include <MonitorManagement/QVMonitorManager.h>

#include "FakeBacklight.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <QVTestSupport/LogLines.h>
#include <QVTestSupport/VirtualTime.h>
#include <Platform/Display/XvfbServer.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <map>

namespace {


std::vector<uint8_t> edidNamed(const std::string& name) {
    std::vector<uint8_t> e(128, 0);
    e[54 + 3] = 0xFC;
    for (size_t i = 0; i < 13; ++i) e[54 + 5 + i] = i < name.size() ? uint8_t(name[i]) : (i == name.size() ? 0x0A : 0x20);
    return e;
}

TEST(QVMonitorTest, NamesAndEquality) {
    EXPECT_EQ(QVDisplayNameFromEDID(edidNamed("PANEL 13")), "PANEL 13");
    EXPECT_EQ(QVDisplayNameFromEDID(std::vector<uint8_t>(128, 0)), std::nullopt);
    EXPECT_EQ(QVDisplayNameFromEDID(std::vector<uint8_t>(100, 0)), std::nullopt);
    // The output is not compared; unnamed monitors differ by display number.
    EXPECT_EQ(QVMonitor("A", 7, 1), QVMonitor("A", 7, 2));
    EXPECT_EQ(std::hash<QVMonitor>()(QVMonitor("A", 7, 1)), std::hash<QVMonitor>()(QVMonitor("A", 7, 2)));
    EXPECT_NE(QVMonitor(std::nullopt, 7, 1), QVMonitor(std::nullopt, 8, 1));
    EXPECT_NE(QVMonitor("A", 7, 1), QVMonitor("B", 7, 1));
}

TEST(QVMonitorManagerTest, FindsAMonitorAgainOnANewOutputAndClamps) {
    auto fake = std::make_shared<FakeBacklight>();
    fake->list = {{7, 11, edidNamed("PANEL"), "eDP-1"}, {8, 12, {}, "HDMI-1"}};
    fake->values = {{11, 0.25}};  // the second has no backlight
    QVMonitorBacklight::setShared(fake);
    const auto snapshot = QVMonitorManager::monitorBrightnessSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), 1u);
    // Reconnected on output 21, changed meanwhile: restored there.
    fake->list = {{7, 21, edidNamed("PANEL"), "eDP-1"}};
    fake->values = {{21, 0.9}};
    QVMonitorManager::restoreMonitorBrightnessSnapshot(*snapshot);
    EXPECT_EQ(fake->sets, (std::vector<std::pair<uint32_t, double>>{{21, 0.25}}));
    // NaN is refused; values outside are clamped.
    const QVMonitor monitor("PANEL", 7, 21);
    EXPECT_FALSE(monitor.setBrightness(NAN));
    EXPECT_TRUE(monitor.setBrightness(7));
    EXPECT_TRUE(monitor.setBrightness(-1));
    EXPECT_EQ(fake->sets.size(), 3u);
    EXPECT_EQ(fake->sets[1].second, 1.0);
    EXPECT_EQ(fake->sets[2].second, 0.0);
    QVMonitorBacklight::setShared(nullptr);
}

// The delayed restore waits its seconds on the shared clock, on the main queue, and restores
// what changed meanwhile.
TEST(QVMonitorManagerTest, DelayedRestoreComesAfterItsDelay) {
    VirtualTime time;
    auto fake = std::make_shared<FakeBacklight>();
    fake->list = {{7, 11, edidNamed("PANEL"), "eDP-1"}};
    fake->values = {{11, 0.25}};
    QVMonitorBacklight::setShared(fake);
    const auto snapshot = QVMonitorManager::monitorBrightnessSnapshot();
    ASSERT_TRUE(snapshot);
    fake->values = {{11, 0.8}};
    QVMonitorManager::restoreMonitorBrightnessSnapshotWithDelay(*snapshot, 2.0);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_TRUE(fake->sets.empty()) << "not inside the call";
    time.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(fake->sets.empty()) << "not before its delay";
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fake->sets, (std::vector<std::pair<uint32_t, double>>{{11, 0.25}}));
    QVMonitorBacklight::setShared(nullptr);
}

TEST(QVMonitorManagerXvfbTest, SnapshotAndRestoreThroughRandR) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    Platform::Testing::XvfbServer server;
    ASSERT_FALSE(server.displayName().empty());
    ::Display* x = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(x, nullptr);
    XRRScreenResources* resources = XRRGetScreenResources(x, DefaultRootWindow(x));
    ASSERT_TRUE(resources && resources->noutput > 0);
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    // Xvfb has no backlight: give its output one (0–200) and a named EDID.
    const Atom backlight = XInternAtom(x, "Backlight", False);
    long range[2] = {0, 200};
    XRRConfigureOutputProperty(x, output, backlight, False, True, 2, range);
    long value = 50;
    XRRChangeOutputProperty(x, output, backlight, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    const auto edid = edidNamed("XVFB PANEL");
    XRRChangeOutputProperty(x, output, XInternAtom(x, "EDID", False), XA_INTEGER, 8, PropModeReplace, edid.data(), int(edid.size()));
    XSync(x, False);

    QVMonitorBacklight::setShared(QVMonitorBacklight::x11Backlight(server.displayName()));
    const auto monitors = QVMonitorManager::allMonitors();
    ASSERT_TRUE(monitors);
    ASSERT_GE(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].displayName(), "XVFB PANEL");
    EXPECT_EQ((*monitors)[0].servicePort(), uint32_t(output));
    const auto snapshot = QVMonitorManager::monitorBrightnessSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->count((*monitors)[0]), 1u);
    EXPECT_EQ(snapshot->at((*monitors)[0]), 0.25);

    QVCrashReporterLogClear();
    QVMonitorManager::restoreMonitorBrightnessSnapshot(*snapshot);
    EXPECT_EQ(qv_test::logLinesEndingWith("NOT restoring brightness for XVFB PANEL because it is already set correctly"), 1);

    ASSERT_TRUE((*monitors)[0].setBrightness(0.75));
    EXPECT_EQ((*monitors)[0].currentBrightness(), 0.75);
    QVMonitorManager::restoreMonitorBrightnessSnapshot(*snapshot);
    EXPECT_EQ(qv_test::logLinesEndingWith("Restoring brightness level of 0.25 for XVFB PANEL"), 1);
    EXPECT_EQ((*monitors)[0].currentBrightness(), 0.25);
    // The raw value on the server.
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XRRGetOutputProperty(x, output, backlight, 0, 1, False, False, AnyPropertyType, &type, &format, &items, &after, &data),
              Success);
    ASSERT_TRUE(data);
    EXPECT_EQ(*reinterpret_cast<long*>(data), 50);
    XFree(data);
    QVMonitorBacklight::setShared(nullptr);
    XCloseDisplay(x);
}

}  // namespace
