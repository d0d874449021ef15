// The display product end to end: the real program "Nexel View" on a private Xvfb with a test
// tablet (QVRuntimeTestTablet) of the same product and the device injected with jx-inject. A plug
// and the tablet's init at 1366 x 1024 bring the virtual display up at that size, the selection
// goes fullscreen on it and the tablet decodes what it shows; the arrangement "right" moves it;
// the unplug, quitting and (after its grace) the tablet's disconnect take it away; a tablet back
// within the grace keeps it.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "DisplayProductTest.h"
#include "ScreenPattern.h"

#include <X11/extensions/Xrandr.h>

#include <Platform/Display/XvfbMonitors.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

// The desktop's own screen; the virtual display comes up right of it.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kTabletWidth = 1366, kTabletHeight = 1024;
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;

class DisplayDeviceEndToEnd : public DisplayProductTest {
protected:
    void SetUp() override {
        startProgram("6400x2400x24", [](const std::string& display) {
            ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(display, "FIRST",
                                                                          Platform::makeRect(0, 0, kScreenWidth, kScreenHeight)));
        });
    }

    // Connects the tablet, plugs the device and sends the tablet's init; the display comes up.
    void plugAndInit() {
        connectTablet();
        ASSERT_EQ(inject({"plug", "2"}), 0);
        ASSERT_TRUE(sendNexel(1, R"({"size":)" + size + R"(,"scale":2.0})"));
        ASSERT_TRUE(runMainLoopUntil([&] { return status("display") == placed; }, kLimit)) << status("display") << programLog();
    }
    bool sendNexel(int type, const std::string& plist) {
        return tablet->askValue(R"({"cmd":"raw","channel":14,"type":)" + std::to_string(type) + R"(,"plist":)" + plist + "}")
            .has_value();
    }
    const std::string size = "\"{" + std::to_string(kTabletWidth) + ", " + std::to_string(kTabletHeight) + "}\"";
    const std::string placed = "{{" + std::to_string(kScreenWidth) + ", 0}, {1366, 1024}} scale 1";
};

TEST_F(DisplayDeviceEndToEnd, PlugAndInitBringTheDisplayUpStreamedArrangedAndUnplugged) {
    plugAndInit();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLog().find("Move Wicket to Nexel View Success") != std::string::npos; }, kLimit))
        << programLog();

    // What the virtual display shows reaches the tablet.
    ASSERT_NE(showScreenPattern(painter, kScreenWidth, 0, kTabletWidth, kTabletHeight), 0u);
    ASSERT_NO_FATAL_FAILURE(startVideo("{" + std::to_string(kTabletWidth) + ", " + std::to_string(kTabletHeight) + "}"));
    double best = -1;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            best = std::max(best, tabletPSNR(*tablet, writeScreenReference(painter, nextReferencePath(), kScreenWidth, 0,
                                                                            kTabletWidth, kTabletHeight)));
            return best >= kStateZeroFloor;
        },
        kLimit))
        << "best PSNR " << best << "\n" << tablet->all();

    // "Right", centred on the desktop's screen.
    ASSERT_TRUE(sendNexel(3, R"({"direction":1,"alignment":0})"));
    const std::string moved = "{{" + std::to_string(kScreenWidth) + ", " + std::to_string((kScreenHeight - kTabletHeight) / 2) +
                              "}, {1366, 1024}} scale 1";
    EXPECT_TRUE(runMainLoopUntil([&] { return status("display") == moved; }, kLimit)) << status("display") << programLog();

    ASSERT_EQ(inject({"unplug"}), 0);
    EXPECT_TRUE(runMainLoopUntil([&] { return status("display") == "off"; }, kLimit)) << status("display") << programLog();
}

TEST_F(DisplayDeviceEndToEnd, QuittingTurnsTheDisplayOff) {
    plugAndInit();
    program->signal(SIGTERM);
    ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
    EXPECT_EQ(status("display"), "off") << programLog();
    EXPECT_EQ(status("plugged"), "yes");
}

// A disconnected tablet's display stays for its grace of 4 s, then goes; the device stays plugged.
TEST_F(DisplayDeviceEndToEnd, DisconnectTurnsTheDisplayOffAfterItsGrace) {
    plugAndInit();
    const auto disconnected = std::chrono::steady_clock::now();
    tablet.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return status("display") == "off"; }, kLimit)) << programLog();
    // Load only delays the turn-off, so its lower bound holds on any machine.
    EXPECT_GE(std::chrono::steady_clock::now() - disconnected, 3500ms);
    EXPECT_EQ(status("plugged"), "yes");
}

// A tablet back within the grace keeps the display: its new connection (the pairing remembered)
// sends its init again, and past the disconnect's deadline nothing was turned off.
TEST_F(DisplayDeviceEndToEnd, ReconnectWithinTheGraceKeepsTheDisplay) {
    plugAndInit();
    const auto disconnected = std::chrono::steady_clock::now();
    tablet.reset();
    tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
    ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    ASSERT_TRUE(sendNexel(1, R"({"size":)" + size + R"(,"scale":2.0})"));
    const auto reinit = std::chrono::steady_clock::now() - disconnected;
    // A machine too loaded to bring a tablet back within the grace cannot show what it keeps.
    if (reinit >= 3500ms)
        GTEST_SKIP() << "the tablet came back after "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(reinit).count()
                     << " ms: too late to test the 4 s grace here";

    // The one fixed wait: past the 4 s deadline (with a margin for a loaded machine), unless the
    // display goes before.
    const auto deadline = disconnected + 4s + 3s;
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= deadline || programLogged("Disable Display"); }, kLimit);
    EXPECT_EQ(status("display"), placed) << programLog();
    EXPECT_FALSE(programLogged("Disable Display")) << programLog();
    EXPECT_TRUE(programLogs("Enable Display Success")) << programLog();
}

}  // namespace
