// The display product as a new user meets it, end to end: the program the run command builds,
// started by its launch step (scripts/launch.sh on this tree) on a private Xvfb that stands for
// the user's display (no window manager, no compositor), from empty settings. Its onboarding is
// walked with a simulated device, plugged by the jx-inject that lies beside the program (as the
// README says); the test tablet (QVRuntimeTestTablet) pairs and reports its screen, the display
// comes up, HiDPI is turned on (installing and loading the driver) and off again, every window of
// the menus is opened and closed, and Quit ends the program. A normal run says nothing at Error:
// the log holds no ERROR and no assertion line, and the kernel cache folder keeps no temporary file.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "DisplayProductTest.h"

#include <Platform/Display/XvfbMonitors.h>

#include <X11/Xatom.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kTabletWidth = 1366, kTabletHeight = 1024;
// The program's own folder in this tree, where the run command's build puts it and its tools.
const std::filesystem::path kProgramFolder = std::filesystem::path(QV_NEXEL_VIEW).parent_path();

struct Point {
    int x, y;
};
// In the first-time window (500 × 500): the next buttons of the set-up, device test, sign-up
// (skip) and get-app panes. In the later-launch window (650 × 400): the settings pane's HiDPI and
// Standard tiles and the install pane's next button.
constexpr Point kSetupNext{250, 366}, kDeviceTestNext{250, 436}, kSignUpSkip{250, 412}, kGetAppNext{420, 466};
constexpr Point kHiDPITile{325, 291}, kStandardTile{145, 291}, kInstallNext{420, 316};

// The log's lines that tell of a fault: ERROR records and assertion failures.
std::vector<std::string> faultLines(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("][ERROR]") != std::string::npos || line.find("Assertion failure") != std::string::npos)
            found.push_back(line);
    return found;
}

class DisplayProductTour : public DisplayProductTest {
protected:
    void SetUp() override {
        startServer("6400x2400x24", kPort);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(display, "FIRST",
                                                                      Platform::makeRect(0, 0, kScreenWidth, kScreenHeight)));
        // Empty settings but short fades: the panes' own animations are not what is looked at here.
        auto environment = programEnvironment(display, home.path());
        Platform::UserDefaults defaults(home.path() / "config" / "com.nexelview.nexelview.mac.plist", {});
        defaults.setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
        defaults.synchronize();
        // The run command's launch step on this tree: the display is there, so it starts the program on it.
        program = std::make_unique<ProgramProcess>(
            std::vector<std::string>{"/bin/bash", std::string(QV_SOURCE_DIR) + "/scripts/launch.sh", QV_BUILD_TREE, "-logToStdout"},
            environment, log);
        ASSERT_TRUE(program->started());
        writeBundle(tabletBundle.path() / "Tablet.bundle", "com.nexelview.nexelview.ios");
        setenv("QV_MAIN_BUNDLE", (tabletBundle.path() / "Tablet.bundle").c_str(), 1);
        painter = XOpenDisplay(display.c_str());
        ASSERT_NE(painter, nullptr);
    }
    void TearDown() override {
        // The launch step passes SIGTERM on to the program and waits for it.
        if (program && !program->exited()) {
            program->signal(SIGTERM);
            runMainLoopUntil([&] { return program->exited(); }, kLimit);
        }
        // The driver runs detached from the program: stopped while its server still runs.
        if (xvfb && !display.empty()) runProgram({(kProgramFolder / "jx-kextunload").string(), "-display", display});
        DisplayProductTest::TearDown();
    }

    // Whether the virtual display is on with the size and scale that end jx-inject's status line
    // ("{{x, y}, {w, h}} scale s"), wherever the desktop placed it.
    bool displayIs(const std::string& sizeAndScale) {
        const std::string now = status("display");
        return now.size() >= sizeAndScale.size() && now.compare(now.size() - sizeAndScale.size(), std::string::npos, sizeAndScale) == 0;
    }
    bool flowWentTo(const std::string& pane) const {
        return programLogged("to go to <" + pane + ":") || programLogged("Boarding start at <" + pane + ":");
    }
    std::optional<FoundWindow> onboardingWindow(int width) {
        std::optional<FoundWindow> found;
        runMainLoopUntil([&] { return (found = findWindow(display, "^Onboarding$")).has_value() && found->width == width; },
                         kLimit);
        return found && found->width == width ? found : std::nullopt;
    }
    void click(const FoundWindow& window, Point point) {
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(window.x + point.x), std::to_string(window.y + point.y)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
    }
    // Clicks a point of the window until done holds (a click may land during a fade).
    bool clickUntil(const FoundWindow& window, Point point, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 20 && !done(); ++attempt) {
            click(window, point);
            if (runMainLoopUntil(done, 3s)) return true;
        }
        return done();
    }

    // Asks a top-level window to close, as a window manager's close button does.
    void askToClose(const std::string& id) {
        const Window window = std::stoul(id);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(painter, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(painter, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(painter, window, False, NoEventMask, &event);
        XFlush(painter);
    }
    // Chooses a menu item by keys (see chooseFromMenuBarWindow); the window it opens shows, then
    // goes when asked to close (an alert that stays, on Escape). named: a pattern of its title.
    void openAndCloseFromMenu(const std::vector<std::string>& keys, const std::string& named) {
        SCOPED_TRACE(named);
        // The menu moves the onboarding window out of its way: it comes back afterwards.
        const auto onboarding = findWindow(display, "^Onboarding$");
        ASSERT_TRUE(chooseFromMenuBarWindow(display, 0, waitOnMainLoop, kLimit, keys)) << programLog();
        std::optional<FoundWindow> window;
        ASSERT_TRUE(runMainLoopUntil([&] { return (window = findWindow(display, named)).has_value(); }, kLimit)) << programLog();
        const auto gone = [&] {
            const auto now = findWindow(display, named);
            return !now || now->id != window->id;
        };
        for (int attempt = 0; attempt < 5 && !gone(); ++attempt) {
            askToClose(window->id);
            if (runMainLoopUntil(gone, 3s)) break;
            // An alert answers to its keys.
            xdotool(display, {"windowfocus", window->id});
            xdotool(display, {"key", "--window", window->id, "Escape"});
            runMainLoopUntil(gone, 3s);
        }
        ASSERT_TRUE(gone()) << programLog();
        if (onboarding) xdotool(display, {"windowmap", "--sync", onboarding->id});
    }
};

TEST_F(DisplayProductTour, OnboardingWithASimulatedDeviceHiDPIAndEveryWindowWithoutAnErrorLine) {
    // The first-time flow opens on the set-up pane; without write access to /dev/uinput (as in
    // most containers) the input pane comes before the plug pane and its button goes on.
    ASSERT_TRUE(runMainLoopUntil([&] { return flowWentTo("JXSetupViewController") || program->exited(); }, kLimit))
        << programLog();
    auto onboarding = onboardingWindow(500);
    ASSERT_TRUE(onboarding) << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, kSetupNext, [&] {
        return flowWentTo("JXPlugViewController") || flowWentTo("QVAccessibilityPermissionsViewController");
    })) << programLog();
    if (!flowWentTo("JXPlugViewController")) {
        auto pane = onboardingWindow(920);
        ASSERT_TRUE(pane) << programLog();
        ASSERT_TRUE(clickUntil(*pane, {830, 506}, [&] { return flowWentTo("JXPlugViewController"); })) << programLog();
        ASSERT_TRUE(onboarding = onboardingWindow(500)) << programLog();
    }

    // The simulated device, plugged with the tool beside the program, as the README says.
    ASSERT_EQ(runProgram({(kProgramFolder / "jx-inject").string(), "-display", display, "plug"}), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return flowWentTo("JXDeviceSetupViewController"); }, kLimit)) << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, kDeviceTestNext, [&] { return flowWentTo("JXStayInTouchViewController"); }))
        << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, kSignUpSkip, [&] { return flowWentTo("QVGetAppViewController"); })) << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, kGetAppNext, [&] { return flowWentTo("QVConnectViewController"); })) << programLog();
    ASSERT_NO_FATAL_FAILURE(waitForBoot(kPort));

    // Before a tablet connects: the manual connection's window.
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Down", "Down", "Down", "Return"}, "^Manual Connection$|^The network is held off|^Wi-Fi is off$"));

    // The tablet pairs and reports its screen: the display comes up at its size, and the
    // display settings show.
    ASSERT_NO_FATAL_FAILURE(connectTablet());
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"raw","channel":14,"type":1,"plist":{"size":"{)" + std::to_string(kTabletWidth) +
                                 ", " + std::to_string(kTabletHeight) + R"(}","scale":2.0}})"));
    const auto standard = [&] { return displayIs("{1366, 1024}} scale 1"); };
    ASSERT_TRUE(runMainLoopUntil(standard, kLimit)) << status("display") << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("Display-device stage <JXSettingsViewController:"); }, kLimit))
        << programLog();
    ASSERT_TRUE(onboarding = onboardingWindow(650)) << programLog();

    // HiDPI on: with no driver installed the tile opens the install pane, whose next button asks
    // to enable; the warning for a computer of unknown model comes first, and its second button goes on.
    std::optional<FoundWindow> warning;
    const auto warned = [&] { return (warning = findWindow(display, "HiDPI may be too large for this computer")).has_value(); };
    for (int round = 0; round < 5 && !warned(); ++round) {
        click(*onboarding, kHiDPITile);
        for (int attempt = 0; attempt < 3 && !warned(); ++attempt) {
            click(*onboarding, kInstallNext);
            runMainLoopUntil(warned, 3s);
        }
    }
    ASSERT_TRUE(warned()) << programLog();
    const auto hiDPI = [&] { return displayIs("{2732, 2048}} scale 2"); };
    for (int attempt = 0; attempt < 10 && findWindow(display, "HiDPI may be too large for this computer"); ++attempt) {
        ASSERT_TRUE(xdotool(display, {"windowraise", warning->id}));
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(warning->x + warning->width - 160),
                                      std::to_string(warning->y + warning->height - 28)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
        runMainLoopUntil([&] { return !findWindow(display, "HiDPI may be too large for this computer"); }, 3s);
    }
    ASSERT_TRUE(runMainLoopUntil(hiDPI, kLimit)) << status("display") << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("JXEnableRetinaViewController shutdown"); }, kLimit)) << programLog();

    // HiDPI off: the Standard tile brings the display back at the tablet's size.
    ASSERT_TRUE(clickUntil(*onboarding, kStandardTile, standard))
        << status("display") << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("JXDisableRetinaViewController shutdown"); }, kLimit))
        << programLog();

    // Every window of the menus: About, Preferences; the network statistics; Feedback, and the
    // driver's removal with its alert. (The next menu opens with its first enabled item chosen;
    // with no help page set, Help's first item is disabled.)
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Down", "Return"}, "^About Nexel View$"));
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Down", "Down", "Return"}, "^Preferences$"));
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Right", "Return"}, "^Statistics$"));
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Right", "Right", "Return"}, "^Send Feedback$"));
    ASSERT_NO_FATAL_FAILURE(openAndCloseFromMenu({"Right", "Right", "Down", "Return"},
                                                 "^Please restart your computer$|^The retina driver"));

    // Quit from the menu: the program and the launch step end with status 0.
    ASSERT_TRUE(chooseQuitFromMenuBarWindow(display, 0, waitOnMainLoop, kLimit)) << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
    const auto ended = program->status();
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << programLog();
    EXPECT_TRUE(programLogged("Shut down. Bye!")) << programLog();

    // Nothing on the way was a fault.
    std::string faults;
    for (const auto& line : faultLines(programLog())) faults += line + "\n";
    EXPECT_EQ(faults, "");
    // The kernel cache keeps compiled kernels only.
    const auto cache = home.path() / "cache" / "com.nexelview.nexelview.mac";
    std::vector<std::string> temporary;
    if (std::filesystem::exists(cache))
        for (const auto& item : std::filesystem::recursive_directory_iterator(cache))
            if (item.path().filename().string().rfind("tempfile", 0) == 0) temporary.push_back(item.path().string());
    EXPECT_TRUE(temporary.empty()) << temporary.front();
}

}  // namespace
