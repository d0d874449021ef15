// The display product's onboarding once its tablet is connected, end to end: the real program
// "Nexel View" on a private Xvfb (a later launch), a test tablet (QVRuntimeTestTablet) of the same
// product and the device plugged by jx-inject. The tablet's init brings the onboarding window to
// "Configuring", then "Settings"; the arrangement tiles and the tablet's move put the virtual
// display left of, right of and above the first screen at the root's origin, the first screen
// moving over to make room (read back from the server's RandR monitors and from the screen list
// the tablet receives); the HiDPI tile with no driver installed
// goes through the install pane, installs and loads the driver with the system's tools and ends
// with the display at twice the tablet's size, which the tablet decodes.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "DisplayProductTest.h"
#include "ScreenPattern.h"

#include <X11/extensions/Xrandr.h>

#include <Platform/Display/XvfbMonitors.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The desktop's own screen, at the root's origin.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kTabletWidth = 1366, kTabletHeight = 1024;
constexpr const char* kFirst = "FIRST";
constexpr const char* kDevice = "NEXELVIEW";
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;

struct MonitorRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MonitorRect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MonitorRect& r) {
    return out << "{{" << r.x << ", " << r.y << "}, {" << r.width << ", " << r.height << "}}";
}

// The settings pane's tiles and the install pane's next button, in the 650 × 400 window's pixels.
struct Point {
    int x, y;
};
constexpr Point kLeftTile{145, 143}, kRightTile{325, 143}, kHiDPITile{325, 291}, kInstallNext{420, 316};
// Where the program installs the driver: its data folder.
const std::filesystem::path kInstalledDriver = "data/NexelKit/Extensions/NexelView.kext/NexelView";

class DisplayBoardingEndToEnd : public DisplayProductTest {
protected:
    void SetUp() override {
        // Short fades: the panes' own animations are not what is tested here.
        Platform::UserDefaults defaults(home.path() / "config" / "com.nexelview.nexelview.mac.plist", {});
        defaults.setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
        defaults.synchronize();
        // The program finds the driver tools beside itself, as an installed copy does: no PATH entry.
        startProgram("6400x2400x24", [](const std::string& display) {
            ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(display, kFirst,
                                                                          Platform::makeRect(0, 0, kScreenWidth, kScreenHeight)));
        });
    }
    void TearDown() override {
        // The driver runs detached from the program: stopped while its server still runs.
        if (xvfb && !display.empty()) runProgram({JX_KEXTUNLOAD, "-display", display});
        DisplayProductTest::TearDown();
    }

    // The server's monitors by name, as RandR reports them now.
    std::map<std::string, MonitorRect> monitors() {
        std::map<std::string, MonitorRect> found;
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(painter, DefaultRootWindow(painter), True, &count);
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(painter, list[i].name);
            if (!name) continue;
            found[name] = MonitorRect{list[i].x, list[i].y, list[i].width, list[i].height};
            XFree(name);
        }
        if (list) XRRFreeMonitors(list);
        return found;
    }
    std::optional<MonitorRect> monitor(const char* name) {
        const auto all = monitors();
        const auto it = all.find(name);
        return it == all.end() ? std::nullopt : std::optional(it->second);
    }

    bool stageShown(const std::string& pane) const { return programLogged("Display-device stage <" + pane + ":"); }
    size_t stageAt(const std::string& pane) const { return programLog().find("Display-device stage <" + pane + ":"); }

    // Connects the tablet, plugs the device and sends the tablet's init (its screen at scale 2).
    void plugAndInit() {
        ASSERT_NO_FATAL_FAILURE(connectTablet());
        ASSERT_EQ(inject({"plug", "2"}), 0);
        ASSERT_TRUE(tablet->askValue(R"({"cmd":"raw","channel":14,"type":1,"plist":{"size":"{)" + std::to_string(kTabletWidth) +
                                     ", " + std::to_string(kTabletHeight) + R"(}","scale":2.0}})"));
    }
    // Whether the screen list the tablet holds shows the virtual display (vendor −1) at frame, in
    // global coordinates ("{{x, y}, {w, h}}", from the first screen's top-left corner).
    bool tabletListsDisplayAt(const std::string& frame) {
        const auto answer = tablet->askValue(R"({"cmd":"get","path":"screen.allScreens"})");
        const Platform::Plist::Value* list = answer ? answer->find("value") : nullptr;
        if (!list || !list->array()) return false;
        for (const auto& entry : *list->array()) {
            const auto* vendor = entry.find("vendor");
            const auto* at = entry.find("frame");
            if (vendor && at && vendor->int64Value() == -1 && at->string() && *at->string() == frame) return true;
        }
        return false;
    }

    // Waits for the settings stage and its window (the splash window's later-launch size).
    void waitForSettings() {
        ASSERT_TRUE(runMainLoopUntil([&] { return stageShown("JXSettingsViewController"); }, kLimit)) << programLog();
        ASSERT_TRUE(runMainLoopUntil(
            [&] { return (onboarding = findWindow(display, "^Onboarding$")).has_value() && onboarding->width == 650; }, kLimit))
            << programLog();
        EXPECT_EQ(onboarding->height, 400);
    }

    void click(Point point) {
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(onboarding->x + point.x),
                                      std::to_string(onboarding->y + point.y)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
    }
    // Clicks the point of the onboarding window until done holds (a click may land during a fade).
    bool clickUntil(Point point, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10 && !done(); ++attempt) {
            click(point);
            if (runMainLoopUntil(done, 3s)) return true;
        }
        return done();
    }

    std::optional<FoundWindow> onboarding;
};

TEST_F(DisplayBoardingEndToEnd, ConfiguringThenSettingsWhoseTilesArrangeTheDisplay) {
    ASSERT_NO_FATAL_FAILURE(plugAndInit());
    ASSERT_NO_FATAL_FAILURE(waitForSettings());
    // Configuring came first, while the display was being brought up.
    ASSERT_NE(stageAt("JXConfigViewController"), std::string::npos) << programLog();
    EXPECT_LT(stageAt("JXConfigViewController"), stageAt("JXSettingsViewController"));
    // The settings pane read the tablet's screen: not large and sharp, so its HiDPI row shows.
    EXPECT_TRUE(programLogs("clientScreenSize: {1366, 1024}")) << programLog();
    EXPECT_TRUE(programLogs("retinaEnabled: 0"));
    ASSERT_TRUE(runMainLoopUntil([&] { return monitor(kDevice).has_value(); }, kLimit)) << programLog();
    EXPECT_EQ(monitor(kDevice)->width, kTabletWidth);

    // "Left": the display takes the root's origin and the first screen moves right by its width;
    // the display's right edge meets the first screen's left edge, bottoms aligned.
    const MonitorRect first{0, 0, kScreenWidth, kScreenHeight};
    const MonitorRect movedRight{kTabletWidth, 0, kScreenWidth, kScreenHeight};
    const MonitorRect left{0, kScreenHeight - kTabletHeight, kTabletWidth, kTabletHeight};
    const auto at = [&](const MonitorRect& device, const MonitorRect& screen) {
        return monitor(kDevice) == std::optional(device) && monitor(kFirst) == std::optional(screen);
    };
    ASSERT_TRUE(clickUntil(kLeftTile, [&] { return at(left, movedRight); }))
        << *monitor(kDevice) << " " << *monitor(kFirst) << programLog();
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletListsDisplayAt("{{-1366, 56}, {1366, 1024}}"); }, kLimit)) << programLog();
    // "Right": the first screen back at the origin, no gap left, the display on its right.
    const MonitorRect right{kScreenWidth, kScreenHeight - kTabletHeight, kTabletWidth, kTabletHeight};
    ASSERT_TRUE(clickUntil(kRightTile, [&] { return at(right, first); }))
        << *monitor(kDevice) << " " << *monitor(kFirst) << programLog();
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletListsDisplayAt("{{1920, 56}, {1366, 1024}}"); }, kLimit)) << programLog();
    // "Left" again: the same place as the first time.
    ASSERT_TRUE(clickUntil(kLeftTile, [&] { return at(left, movedRight); }))
        << *monitor(kDevice) << " " << *monitor(kFirst) << programLog();

    // Above, left edges aligned, as the tablet asks: the display takes the origin, the first
    // screen moves down by its height and back left.
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"raw","channel":14,"type":3,"plist":{"direction":2,"alignment":1}})"));
    const MonitorRect above{0, 0, kTabletWidth, kTabletHeight};
    const MonitorRect movedDown{0, kTabletHeight, kScreenWidth, kScreenHeight};
    ASSERT_TRUE(runMainLoopUntil([&] { return at(above, movedDown); }, kLimit))
        << *monitor(kDevice) << " " << *monitor(kFirst) << programLog();
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletListsDisplayAt("{{0, -1024}, {1366, 1024}}"); }, kLimit)) << programLog();
    EXPECT_EQ(status("root"), "{6400, 2400}");
}

TEST_F(DisplayBoardingEndToEnd, HiDPIInstallsAndLoadsTheDriverAndTheTabletDecodesTheDoubledDisplay) {
    ASSERT_NO_FATAL_FAILURE(plugAndInit());
    ASSERT_NO_FATAL_FAILURE(waitForSettings());
    ASSERT_TRUE(runMainLoopUntil([&] { return monitor(kDevice).has_value(); }, kLimit)) << programLog();
    ASSERT_FALSE(std::filesystem::exists(home.path() / kInstalledDriver));
    EXPECT_EQ(status("driver"), "not-loaded");

    // With no driver installed the HiDPI tile opens the install pane, whose next button asks to
    // enable. This computer's model is unknown to the program, so twice the tablet's size is
    // beyond what it knows the computer drives: the warning comes first.
    std::optional<FoundWindow> warning;
    const auto warned = [&] { return (warning = findWindow(display, "HiDPI may be too large for this computer")).has_value(); };
    for (int round = 0; round < 5 && !warned(); ++round) {
        click(kHiDPITile);
        for (int attempt = 0; attempt < 3 && !warned(); ++attempt) {
            click(kInstallNext);
            runMainLoopUntil(warned, 3s);
        }
    }
    ASSERT_TRUE(warned()) << programLog();
    EXPECT_FALSE(programLogged("The driver installs per user"));
    // Its second button, left of "Cancel" (the rightmost), goes on.
    const auto enabling = [&] { return programLogged("The driver installs per user"); };
    for (int attempt = 0; attempt < 10 && !enabling(); ++attempt) {
        ASSERT_TRUE(xdotool(display, {"windowraise", warning->id}));
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(warning->x + warning->width - 160),
                                      std::to_string(warning->y + warning->height - 28)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
        runMainLoopUntil(enabling, 3s);
    }
    ASSERT_TRUE(enabling()) << programLog();
    // The switch's pane took the install pane's place.
    EXPECT_TRUE(programLogs("JXInstallKextViewController shutdown"));

    // The driver is copied into the program's data folder and loaded by the system's tool; the
    // display comes back at twice the tablet's size, HiDPI.
    const std::string doubled = "{{" + std::to_string(kScreenWidth) + ", 0}, {2732, 2048}} scale 2";
    ASSERT_TRUE(runMainLoopUntil([&] { return status("display") == doubled; }, kLimit)) << status("display") << programLog();
    EXPECT_TRUE(programLogs("kext installed"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home.path() / kInstalledDriver));
    EXPECT_EQ(status("driver"), "loaded");
    EXPECT_EQ(*monitor(kDevice), (MonitorRect{kScreenWidth, 0, 2 * kTabletWidth, 2 * kTabletHeight}));
    // The switch's pane went: the settings pane shows again, its HiDPI tile active for this size.
    EXPECT_TRUE(runMainLoopUntil([&] { return programLogged("JXEnableRetinaViewController shutdown"); }, kLimit))
        << programLog();

    // The tablet, at its scale of 2, decodes what the doubled display shows.
    const auto device = *monitor(kDevice);
    ASSERT_NE(showScreenPattern(painter, device.x, device.y, device.width, device.height), 0u);
    ASSERT_NO_FATAL_FAILURE(startVideo("{" + std::to_string(kTabletWidth) + ", " + std::to_string(kTabletHeight) + "}", 2));
    double best = -1;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            best = std::max(best, tabletPSNR(*tablet, writeScreenReference(painter, nextReferencePath(), device.x, device.y,
                                                                            device.width, device.height)));
            return best >= kStateZeroFloor;
        },
        kLimit))
        << "best PSNR " << best << "\n" << tablet->all();

    // Help → "Remove the Retina Driver" (the last menu of the menu-bar window, its last item): the
    // driver stops and goes, the alert says so, and the display comes back at the tablet's size
    // with the HiDPI tile off.
    std::optional<FoundWindow> menuWindow;
    ASSERT_TRUE(runMainLoopUntil([&] { return (menuWindow = findWindow(display, "^Nexel View$")).has_value(); }, kLimit));
    std::optional<FoundWindow> removed;
    const auto alerted = [&] { return (removed = findWindow(display, "^The retina driver is removed$")).has_value(); };
    for (int attempt = 0; attempt < 5 && !alerted(); ++attempt) {
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(menuWindow->x + 20), std::to_string(menuWindow->y + 10)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
        runMainLoopUntil([] { return false; }, 1s);
        ASSERT_TRUE(xdotool(display, {"key", "Left", "Up", "Return"}));
        runMainLoopUntil(alerted, 10s);
    }
    ASSERT_TRUE(alerted()) << programLog();
    EXPECT_FALSE(programLogged("Kext not installed, can't uninstall"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / kInstalledDriver));
    EXPECT_EQ(status("driver"), "not-loaded");
    const std::string single = "{{" + std::to_string(kScreenWidth) + ", 0}, {1366, 1024}} scale 1";
    EXPECT_TRUE(runMainLoopUntil([&] { return status("display") == single; }, kLimit)) << status("display") << programLog();
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            const std::string text = programLog();
            const size_t off = text.rfind("retinaEnabled: 0"), on = text.rfind("retinaEnabled: 1");
            return off != std::string::npos && (on == std::string::npos || off > on);
        },
        kLimit))
        << programLog();
}

}  // namespace
