// The onboarding end to end: the real program as the tablet product's classic edition on a private
// Xvfb (no window manager), clicked through with xdotool from empty defaults: the quote, set-up,
// permission and get-app panes up to the connect pane (the program boots there), a test tablet
// (QVRuntimeTestTablet) connecting, the welcome window after that first connection, and, on the
// next launch, the discovery screen at once. The display product likewise: its set-up, the device
// plugged by jx-inject and its set-up suite, the sign-up skipped, get-app and connect (the boot),
// then the tablet's connection.
#include "ProgramEndToEndTest.h"

#include <CorvexKit/QVConnectivityIdentity.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1600, kHeight = 1000;
constexpr auto kStepLimit = 20s;
// The classic edition's network port: no display-product shift, no offset in its bundle identifier.
constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort;

class BoardingEndToEnd : public ProgramEndToEndTest {
protected:
    void SetUp() override {
        startServer(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", kPort);
        if (IsSkipped() || HasFatalFailure()) return;
        bundle = writeEditionBundle(QV_NEXEL_VIEW, scratch.path(), "com.nexelview.quillon.ostra.mac");
    }

    // The classic edition, or the display product (the program's own bundle).
    void launch(bool displayProduct = false) {
        auto environment = programEnvironment(display, home.path());
        if (!displayProduct) environment.push_back("QV_MAIN_BUNDLE=" + bundle.string());
        // Short fades: the panes' own animations are not what is tested here.
        const std::string identifier = displayProduct ? "com.nexelview.nexelview.mac" : "com.nexelview.quillon.ostra.mac";
        Platform::UserDefaults defaults(home.path() / "config" / (identifier + ".plist"), {});
        defaults.setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
        defaults.synchronize();
        log = scratch.path() / ("program-" + std::to_string(++launches) + ".log");
        ASSERT_NO_FATAL_FAILURE(launchProgram(environment));
    }
    void quit() {
        program->signal(SIGTERM);
        ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
        program.reset();
    }

    // The pane the flow went to last, from the flow's log lines.
    bool stageShown(const std::string& pane) const { return programLogged("Display-device stage <" + pane + ":"); }
    bool flowWentTo(const std::string& pane) const {
        return programLogged("to go to <" + pane + ":") || programLogged("Boarding start at <" + pane + ":");
    }

    void click(int x, int y) {
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
    }
    // Clicks a point of the window (its own pixels) until the log shows the text.
    bool clickUntil(const FoundWindow& window, int x, int y, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 20 && !done(); ++attempt) {
            click(window.x + x, window.y + y);
            if (runMainLoopUntil(done, 3s)) return true;
        }
        return done();
    }
    // A tablet of the product (its bundle identifier) connects on the port, allowed in the alert.
    void pairTablet(const std::string& identifier, uint16_t port) {
        writeBundle(tabletBundle.path() / "Tablet.bundle", identifier);
        setenv("QV_MAIN_BUNDLE", (tabletBundle.path() / "Tablet.bundle").c_str(), 1);
        tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, port, tabletConfig.path());
        ASSERT_NO_FATAL_FAILURE(allowPairing([&](int x, int y) { click(x, y); }));
        ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    }
    std::optional<FoundWindow> windowNamed(const char* name) { return findWindow(display, std::string("^") + name + "$"); }

    std::filesystem::path bundle;
    int launches = 0;
};

}  // namespace

TEST_F(BoardingEndToEnd, FirstTimeFlowThenTheWelcomeWindowThenDiscoveryOnTheNextLaunch) {
    launch();
    // The quote goes on by itself; the set-up pane waits for Next.
    std::optional<FoundWindow> onboarding;
    ASSERT_TRUE(runMainLoopUntil([&] { return flowWentTo("QVSetupViewController"); }, kLimit)) << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return (onboarding = windowNamed("Onboarding")).has_value(); }, kStepLimit));
    EXPECT_EQ(onboarding->width, 920);
    EXPECT_EQ(onboarding->height, 550);
    EXPECT_FALSE(loopbackPortAccepts(kPort));  // no boot before the connect pane
    // Next through set-up, the permission panes where a permission is missing (their button asks,
    // then goes on) and get-app, up to the connect pane: the buttons share that place.
    ASSERT_TRUE(clickUntil(*onboarding, 830, 506, [&] { return flowWentTo("QVConnectViewController"); })) << programLog();
    EXPECT_TRUE(flowWentTo("QVGetAppViewController"));
    // The connect pane is the discovery of the first time: the program boots.
    ASSERT_NO_FATAL_FAILURE(waitForBoot(kPort));

    // The tablet connects; the welcome window follows the first connection.
    pairTablet("com.nexelview.quillon.ostra.ios", kPort);
    if (HasFatalFailure()) return;
    std::optional<FoundWindow> welcome;
    ASSERT_TRUE(runMainLoopUntil([&] { return (welcome = windowNamed("Welcome")).has_value(); }, kLimit)) << programLog();
    EXPECT_EQ(welcome->width, 920);
    // Centred on the screen (no display device here).
    EXPECT_NEAR(welcome->x + welcome->width / 2.0, kWidth / 2.0, 1);
    // The selection interface took over: the onboarding window is closed.
    EXPECT_FALSE(windowNamed("Onboarding").has_value());

    tablet.reset();
    unsetenv("QV_MAIN_BUNDLE");
    quit();

    // The next launch is a later one: discovery at once, and the boot with it.
    launch();
    ASSERT_NO_FATAL_FAILURE(waitForBoot(kPort));
    ASSERT_TRUE(runMainLoopUntil([&] { return (onboarding = windowNamed("Onboarding")).has_value(); }, kLimit))
        << programLog();
    EXPECT_EQ(onboarding->width, 650);
    EXPECT_EQ(onboarding->height, 400);
    EXPECT_FALSE(programLogged("Boarding start at"));
    EXPECT_FALSE(windowNamed("Welcome").has_value());
}

TEST_F(BoardingEndToEnd, TheDisplayProductSetsUpItsDeviceThroughTheFlow) {
    constexpr uint16_t port = kPort + QVConnectivityIdentity::displayProductPortShift;
    if (loopbackPortAccepts(port)) GTEST_SKIP() << "another copy of the program holds port " << port;
    launch(true);
    std::optional<FoundWindow> onboarding;
    ASSERT_TRUE(runMainLoopUntil([&] { return flowWentTo("JXSetupViewController"); }, kLimit)) << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return (onboarding = windowNamed("Onboarding")).has_value(); }, kStepLimit));
    EXPECT_EQ(onboarding->width, 500);
    EXPECT_EQ(onboarding->height, 500);
    ASSERT_TRUE(clickUntil(*onboarding, 250, 366, [&] {
        return flowWentTo("JXPlugViewController") || flowWentTo("QVAccessibilityPermissionsViewController");
    })) << programLog();
    if (!flowWentTo("JXPlugViewController")) {
        // Without write access to /dev/uinput (as in most containers) the input pane says how to
        // grant it; its button (the pane's own size, bottom right) goes on.
        std::optional<FoundWindow> pane;
        ASSERT_TRUE(runMainLoopUntil([&] { return (pane = windowNamed("Onboarding")).has_value() && pane->width == 920; },
                                     kStepLimit));
        ASSERT_TRUE(clickUntil(*pane, 830, 506, [&] { return flowWentTo("JXPlugViewController"); })) << programLog();
        ASSERT_TRUE(runMainLoopUntil([&] { return (onboarding = windowNamed("Onboarding")).has_value() && onboarding->width == 500; },
                                     kStepLimit));
    }

    // The device is plugged in: the plug pane goes on and the set-up suite runs to its end.
    const std::string inject = std::string(JX_INJECT) + " -display " + display + " plug 2";
    ASSERT_EQ(std::system(inject.c_str()), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return flowWentTo("JXDeviceSetupViewController"); }, kLimit)) << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, 250, 436, [&] { return flowWentTo("JXStayInTouchViewController"); }))
        << programLog();
    EXPECT_TRUE(programLogs("*** Finished"));
    // The sign-up is skipped; get-app leads to the connect pane, and the program boots.
    ASSERT_TRUE(clickUntil(*onboarding, 250, 412, [&] { return flowWentTo("QVGetAppViewController"); })) << programLog();
    ASSERT_TRUE(clickUntil(*onboarding, 420, 466, [&] { return flowWentTo("QVConnectViewController"); })) << programLog();
    ASSERT_NO_FATAL_FAILURE(waitForBoot(port));

    // The tablet of the display product connects. The test tablet does not open the device's
    // service (channel 14), so the session waits with the device plugged: no stage is due and the
    // later-launch screen (discovery, 650 × 400) takes over from the flow.
    pairTablet("com.nexelview.nexelview.ios", port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runMainLoopUntil([&] { return (onboarding = windowNamed("Onboarding")).has_value() && onboarding->width == 650; },
                                 kLimit))
        << programLog();
    EXPECT_EQ(onboarding->height, 400);
    EXPECT_FALSE(programLogged("Display-device stage <"));
    EXPECT_TRUE(programLogs("Session not ready to enable display"));
}
