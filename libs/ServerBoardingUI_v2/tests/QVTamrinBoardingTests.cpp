// The onboarding coordinator as state: creation and its flags, the three bindings, the stage
// table, when a stage may show, connection changes, and the once-per-process report to the
// delegate, always made later on the main loop.
#include <ServerBoardingUI_v2/QVTamrinBoarding.h>

#include <QVTestSupport/VirtualTime.h>

#include <Platform/Base/RunLoop.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

struct CountingDelegate : QVTamrinBoardingDelegate {
    int reports = 0;
    void boardingDidReachDiscovery(QVTamrinBoarding&) override { ++reports; }
};

QVTamrinBoarding::Product product(bool nexel, bool vireo = false, bool ostra = false, bool needsSetup = false) {
    QVTamrinBoarding::Product p;
    p.nexelView = nexel;
    p.quillonVireo = vireo;
    p.quillonOstra = ostra;
    p.deviceNeedsSetup = [needsSetup] { return needsSetup; };
    return p;
}

void drain() {
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
}

struct BoardingTest : ::testing::Test {
    void SetUp() override {
        QVTamrinBoarding::resetDiscoveryReportForTesting();
        const auto global = XRGlobal::globalSystem();
        global->connectivity()->officeMode()->setValue(false);
        global->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(false);
        global->nexel()->testMode()->setValue(false);
        drain();
    }
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
};

}  // namespace

TEST_F(BoardingTest, CreationDecidesTheFlagsAndBindsTheSettingsBothWays) {
    const auto global = XRGlobal::globalSystem();
    global->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(true);
    struct Case {
        QVTamrinBoarding::Product product;
        bool needsSetup;
    };
    const Case cases[] = {{product(true, false, false, true), true}, {product(true), false},
                          {product(false, true, false, true), false}};
    for (const Case& c : cases) {
        auto boarding = QVTamrinBoarding::create(delegate, true, c.product);
        EXPECT_EQ(boarding->needsNexelSetup(), c.needsSetup);
        EXPECT_TRUE(boarding->firstConnectionFlow());
        EXPECT_FALSE(boarding->blockApplicationFromQuitting());
        EXPECT_EQ(boarding->nexelBoardingStage(), QVNexelBoardingStagePlug);
        // Pushed at bind time.
        EXPECT_TRUE(boarding->showManualWiFiButton());
        EXPECT_FALSE(boarding->officeMode());
    }
    auto boarding = QVTamrinBoarding::create(delegate, false, product(false));
    global->connectivity()->officeMode()->setValue(true);
    drain();
    EXPECT_TRUE(boarding->officeMode());
    boarding->setValueForKey(false, "showManualWiFiButton");
    EXPECT_FALSE(global->connectivity()->showManualWiFiInDiscoveryScreen()->value());
    // Gone: the settings are unbound and changes reach nobody.
    const auto bindings = global->connectivity()->officeMode()->bindings().size();
    boarding.reset();
    EXPECT_EQ(global->connectivity()->officeMode()->bindings().size(), bindings - 1);
}

TEST_F(BoardingTest, StageTableAndWhenAStageMayShow) {
    struct Case {
        unsigned state;
        std::optional<long> errorCode;
        QVNexelBoardingStage stage;
    };
    const Case table[] = {
        {QVNexelStateNoDevice, {}, QVNexelBoardingStagePlug},
        {QVNexelStateDevicePlugged, {}, QVNexelBoardingStageNone},
        {QVNexelStateBusy, {}, QVNexelBoardingStageConfiguring},
        {QVNexelStateDisplayEnabled, {}, QVNexelBoardingStageSettings},
        {QVNexelStateError, 1, QVNexelBoardingStageUnsupportedFirmware},
        {QVNexelStateError, 7, QVNexelBoardingStageError},
        {QVNexelStateError, {}, QVNexelBoardingStageError},
        {99, {}, QVNexelBoardingStagePlug},
    };
    for (const Case& c : table) {
        std::optional<QVError> error;
        if (c.errorCode) error = QVError{"QVNexelSession", *c.errorCode, ""};
        EXPECT_EQ(QVTamrinBoarding::nexelBoardingStageForNexelState(c.state, error), c.stage) << c.state;
    }

    struct Show {
        QVTamrinBoarding::Product product;
        unsigned state;
        bool connected;
        bool shows;
    };
    const Show shows[] = {
        {product(true), QVNexelStateBusy, true, true},       {product(true), QVNexelStateBusy, false, false},
        {product(false, true), QVNexelStateDisplayEnabled, true, true},
        {product(false), QVNexelStateDisplayEnabled, true, false},  // mini edition
        {product(false, false, true), QVNexelStateError, false, true},
        {product(false), QVNexelStateError, false, false},
        {product(true), QVNexelStateNoDevice, false, true},  {product(false, true), QVNexelStateNoDevice, false, false},
        {product(true), QVNexelStateDevicePlugged, true, false},
    };
    for (const Show& s : shows) {
        auto boarding = QVTamrinBoarding::create(delegate, false, s.product);
        boarding->nexelStateDidChange(QVNexelStateDevicePlugged);
        boarding->nexelStateDidChange(s.state);
        boarding->setConnected(s.connected);
        EXPECT_EQ(boarding->shouldDisplayNexelBoardingStage(), s.shows) << s.state << " " << s.connected;
    }
}

TEST_F(BoardingTest, LaterLaunchShowsDiscoveryOrTheStageAndReportsOnceLater) {
    auto boarding = QVTamrinBoarding::create(delegate, false, product(false, true));
    boarding->showWindow();
    EXPECT_EQ(boarding->displayedScreen(), QVTamrinBoarding::Screen::Discovery);
    EXPECT_EQ(delegate->reports, 0);  // never inside the call
    drain();
    EXPECT_EQ(delegate->reports, 1);

    // Stage changes navigate; a connection shows the connected stage.
    boarding->nexelStateDidChange(QVNexelStateError);
    EXPECT_EQ(boarding->displayedScreen(), QVTamrinBoarding::Screen::NexelStage);
    EXPECT_EQ(boarding->displayedNexelStage(), QVNexelBoardingStageError);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    EXPECT_EQ(boarding->displayedScreen(), QVTamrinBoarding::Screen::Discovery);
    boarding->setConnected(true);
    EXPECT_EQ(boarding->displayedNexelStage(), QVNexelBoardingStageSettings);

    // Once per process: a second coordinator, or the flow's end, does not report again.
    boarding->closeWindow();
    EXPECT_EQ(boarding->displayedScreen(), QVTamrinBoarding::Screen::Closed);
    boarding->flowDidEnd();
    auto another = QVTamrinBoarding::create(delegate, false, product(false));
    another->showWindow();
    drain();
    EXPECT_EQ(delegate->reports, 1);

    // The display product in later mode before any state: the Plug stage.
    auto nexel = QVTamrinBoarding::create(delegate, false, product(true));
    nexel->showWindow();
    EXPECT_EQ(nexel->displayedNexelStage(), QVNexelBoardingStagePlug);
}

TEST_F(BoardingTest, FirstTimeModeWaitsForTheFirstConnectionAndQuitBlockFollowsTheShownPane) {
    auto boarding = QVTamrinBoarding::create(delegate, true, product(false, true));
    boarding->didShowPane(true, false);
    EXPECT_TRUE(boarding->blockApplicationFromQuitting());
    boarding->didShowPane(false, true);  // the connect pane: discovery reached
    EXPECT_FALSE(boarding->blockApplicationFromQuitting());
    drain();
    EXPECT_EQ(delegate->reports, 1);

    // Unchanged values do nothing; the first connection ends first-time mode.
    boarding->setConnected(false);
    EXPECT_TRUE(boarding->firstConnectionFlow());
    boarding->setConnected(true);
    EXPECT_FALSE(boarding->firstConnectionFlow());
    boarding->setConnected(false);
    EXPECT_FALSE(boarding->firstConnectionFlow());
}

TEST_F(BoardingTest, ManualWiFiButtonFollowsTheSettingAndOfficeMode) {
    auto boarding = QVTamrinBoarding::create(delegate, false, product(false, true));
    boarding->showWindow();
    EXPECT_TRUE(boarding->manualWiFiButtonHidden());
    boarding->setOfficeMode(true);  // while discovery is up, office mode shows it
    EXPECT_FALSE(boarding->manualWiFiButtonHidden());
    boarding->closeWindow();
    boarding->showWindow();  // a fresh discovery screen follows the setting alone
    EXPECT_TRUE(boarding->manualWiFiButtonHidden());
}

TEST_F(BoardingTest, TestModeEndsTheFlowAndSetsTheSettingAgainASecondLater) {
    VirtualTime time;
    auto boarding = QVTamrinBoarding::create(delegate, true, product(true));
    const auto testMode = XRGlobal::globalSystem()->nexel()->testMode();
    testMode->setValue(true);
    drain();
    EXPECT_TRUE(boarding->nexelTestModeEnabled());
    drain();
    EXPECT_EQ(delegate->reports, 1);  // the flow ended
    testMode->setValue(false);
    drain();
    time.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(testMode->value());
    time.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(testMode->value());
}
