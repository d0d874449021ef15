// The program "Nexel View" end to end: the real program on a private Xvfb (no window manager, no
// compositor) with a test tablet (QVRuntimeTestTablet) of the same product. The pairing alert
// names the tablet, a click on Allow lets it connect, a picture drawn on the screen reaches the
// tablet's decoded frame, and Quit from the menu-bar window shuts the program down cleanly.
#include "DisplayProductTest.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVSocket.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "ScreenPattern.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

constexpr int kWidth = 640, kHeight = 400;
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;
class AppEndToEnd : public DisplayProductTest {
protected:
    void SetUp() override { startProgram(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"); }

    // Covers the screen with a window of our own showing the pattern; stays on top of the
    // program's windows (override-redirect, raised last).
    void drawPattern() {
        window = showScreenPattern(painter, 0, 0, kWidth, kHeight);
        ASSERT_NE(window, 0u);
    }

    // The screen as it is now, for the tablet to compare its picture with.
    std::string screenReference() {
        return writeScreenReference(painter, nextReferencePath(), 0, 0, kWidth, kHeight);
    }

    double psnr(const std::string& reference) { return tabletPSNR(*tablet, reference); }

    ::Window window = 0;
};

TEST_F(AppEndToEnd, PairsWithAllowStreamsTheScreenAndQuitsFromTheMenu) {
    // The pairing alert names the tablet.
    const std::string name = QVHostName().value_or("");
    ASSERT_FALSE(name.empty());
    connectTablet([&](const FoundWindow& alert) {
        const auto title = xdotool(display, {"getwindowname", alert.id});
        ASSERT_TRUE(title);
        EXPECT_NE(title->find(name), std::string::npos) << *title;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("buttonIndex: 0"); }, kLimit)) << programLog();

    // The pointer out of the picture's way, then the pattern on top of everything.
    ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(kWidth - 1), std::to_string(kHeight - 1)}));
    drawPattern();
    const std::string size = "{" + std::to_string(kWidth) + ", " + std::to_string(kHeight) + "}";
    ASSERT_NO_FATAL_FAILURE(startVideo(size));
    std::string reference;
    double best = -1;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            reference = screenReference();
            best = std::max(best, psnr(reference));
            return best >= kStateZeroFloor;
        },
        kLimit))
        << "best PSNR " << best << "\n" << tablet->all();

    // Quit from the menu-bar window (no tray host runs): its first menu, then its last item.
    XDestroyWindow(painter, window);
    XSync(painter, False);
    ASSERT_TRUE(chooseQuitFromMenuBarWindow(display, program->pid(), waitOnMainLoop, kLimit))
        << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("Shutting down..."); }, kLimit)) << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
    const std::string text = programLog();
    const auto down = text.find("Shutting down...");
    const auto bye = text.find("Shut down. Bye!");
    ASSERT_NE(down, std::string::npos);
    ASSERT_NE(bye, std::string::npos) << text;
    EXPECT_LT(down, bye);
    ASSERT_TRUE(program->status());
    EXPECT_TRUE(WIFEXITED(*program->status())) << text;
    EXPECT_EQ(WEXITSTATUS(*program->status()), 0) << text;
}

}  // namespace
