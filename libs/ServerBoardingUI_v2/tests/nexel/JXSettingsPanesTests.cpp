// The display settings pane and the HiDPI modal panes: arrangement tiles against the runtime
// screen list, the HiDPI row's rules, the fade-in on workspace visibility, silent active tiles,
// the disabled tile's colours, the unblock poll on the virtual clock, and the modal panes' errors.
#include "NexelPaneTestSupport.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVMacModel.h>
#include <L10n/QVLocalizedString.h>
#include <Nexel/QVNexelServiceObserver.h>
#include <Platform/Kit/TextFit.h>
#include <ServerBoardingUI_v2/JXRetinaViewControllers.h>
#include <ServerBoardingUI_v2/JXSettingsButton.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/JXSpinnerView.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <Platform/Base/SerialQueue.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <QVTestSupport/MainLoopWait.h>

#include <atomic>
#include <thread>

namespace {

struct RecordingArrangement final : QVNexelServiceObserver {
    std::vector<std::pair<uint64_t, uint64_t>> moves;
    int displaySettings = 0;
    void didReceiveMoveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment) override {
        moves.emplace_back(direction, alignment);
    }
    void didReceiveDisplaySystemPreferences() override { ++displaySettings; }
};

struct SettingsTest : BoardingKitTest {
    std::shared_ptr<RecordingArrangement> arrangement = std::make_shared<RecordingArrangement>();
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();

    void SetUp() override {
        BoardingKitTest::SetUp();
        QVBoardingEdition::setCurrent(nexelEdition());
        visible()->setValue(true);
        setRuntimeScreens({{0, 1440, 0}, {1440, 1024, -1}});
    }
    void TearDown() override {
        visible()->setValue(false);
        XRGlobal::globalSystem()->screen()->allScreens()->resetToDefault();
        BoardingKitTest::TearDown();
    }
    static std::shared_ptr<QVBooleanProperty> visible() { return XRGlobal::globalSystem()->workspace()->visible(); }
    std::shared_ptr<JXSettingsViewController> makePane(JXSettingsViewController::ClientScreen screen = {{1024, 768}, 1.0, {}},
                                                       const char* model = "MacBookPro16,1") {
        auto pane = QVBoardingViewController::make<JXSettingsViewController>();
        pane->setClientScreenProvider([screen] { return screen; });
        pane->setMacModel(QVMacModel::modelWithIdentifier(model));
        pane->setArrangementManager(arrangement);
        pane->setEnableRetinaTarget(target);
        pane->setEnableRetinaAction("__nexelEnableRetina:");
        pane->setDisableRetinaTarget(target);
        pane->setDisableRetinaAction("__nexelDisableRetina:");
        pane->view();
        return pane;
    }
};

}  // namespace

TEST_F(SettingsTest, ArrangementTilesFollowTheScreenList) {
    auto pane = makePane();
    struct Case {
        std::vector<TestScreen> screens;
        bool left, right;
    };
    const std::vector<Case> cases = {
        {{{1024, 1440, 0}, {0, 1024, -1}}, true, false},                   // left of the other screen
        {{{0, 1440, 0}, {1440, 1024, -1}}, false, true},                   // right of it
        {{{0, 1024, -1}}, true, false},                                    // alone: counts as left
        {{{0, 1440, 0}, {1440, 1024, 0}}, false, false},                   // no virtual display
        {{{0, 1000, 0}, {1000, 1024, -1}, {2024, 800, 0}}, false, false},  // between two: custom
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        setRuntimeScreens(cases[i].screens);
        ASSERT_TRUE(runUntil([&] {
            return pane->leftArrangementButton()->active() == cases[i].left &&
                   pane->rightArrangementButton()->active() == cases[i].right;
        })) << i;
        EXPECT_FALSE(pane->customArrangementButton()->active()) << i;
    }
}

TEST_F(SettingsTest, TilesMoveTheDisplayAndTheActiveOneIsSilent) {
    setRuntimeScreens({{0, 1440, 0}, {1440, 1024, -1}});
    auto pane = makePane();
    ASSERT_TRUE(pane->rightArrangementButton()->active());
    pane->rightArrangementButton()->click();
    pane->leftArrangementButton()->click();
    pane->customArrangementButton()->click();
    EXPECT_EQ(arrangement->moves, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}}));
    EXPECT_EQ(arrangement->displaySettings, 1);
    // HiDPI is off: its tile is active and silent, the other calls the coordinator.
    ASSERT_TRUE(pane->disableRetinaButton()->active());
    pane->disableRetinaButton()->click();
    EXPECT_TRUE(target->calls.empty());
    pane->enableRetinaButton()->click();
    EXPECT_EQ(target->calls, std::vector<std::string>{"__nexelEnableRetina:"});
    // A target without the method is only logged.
    pane->setEnableRetinaAction("missing?");
    pane->enableRetinaButton()->click();
    EXPECT_EQ(target->calls.size(), 1u);
}

TEST_F(SettingsTest, HiDPIRowRules) {
    const std::string secondary = QVIdentityNexelSecondaryMacBundleID;
    struct Case {
        JXSettingsViewController::ClientScreen screen;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {{{1920, 1080}, 2.0, {}}, true},
        {{{1919, 1080}, 2.0, {}}, false},
        {{{1920, 1080}, 1.0, {"com.example.tablet"}}, false},
        {{{1280, 800}, 1.0, secondary}, true},
        {{{1280, 800}, 2.0, secondary}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(JXSettingsViewController::hidesRetinaRow(cases[i].screen), cases[i].hidden) << i;
        auto pane = makePane(cases[i].screen);
        EXPECT_EQ(pane->retinaRowHidden(), cases[i].hidden) << i;
        EXPECT_EQ(pane->enableRetinaButton()->isVisibleTo(pane->view()), !cases[i].hidden) << i;
        EXPECT_EQ(pane->retinaTitleLabel()->isVisibleTo(pane->view()), !cases[i].hidden) << i;
    }
}

TEST_F(SettingsTest, UnsupportedLabelShowsWhenTheDoubledSizeIsTooLarge) {
    // A model the table does not know drives 1920 × 1200 at most.
    auto supported = makePane({{800, 600}, 2.0, {}}, "Unknown");
    EXPECT_TRUE(supported->retinaSupported());
    EXPECT_FALSE(supported->retinaNotSupportedLabel()->isVisibleTo(supported->view()));
    auto unsupported = makePane({{1024, 768}, 2.0, {}}, "Unknown");
    EXPECT_FALSE(unsupported->retinaSupported());
    EXPECT_TRUE(unsupported->retinaNotSupportedLabel()->isVisibleTo(unsupported->view()));
    EXPECT_TRUE(unsupported->retinaNotSupportedIcon()->isVisibleTo(unsupported->view()));
    EXPECT_GE(logLinesContaining("canDoRetina: 0"), 1);
}

// The HiDPI tiles follow the choice as it changes after set-up (a finished switch, the driver's
// removal, from any thread), and "cannot drive HiDPI" never shows while HiDPI runs at the size.
TEST_F(SettingsTest, HiDPITilesFollowTheChoiceAndTheCannotDriveLabelOnlyWhileOff) {
    auto& preferences = JXLauncherPreferences::defaultPreferences();
    preferences.disableRetinaForAllClientScreenSizes();
    auto pane = makePane({{1024, 768}, 2.0, {}}, "Unknown");
    const auto shows = [&](bool hiDPI) {
        return pane->enableRetinaButton()->active() == hiDPI && pane->disableRetinaButton()->active() == !hiDPI &&
               pane->retinaNotSupportedLabel()->isVisibleTo(pane->view()) == !hiDPI &&
               pane->retinaNotSupportedIcon()->isVisibleTo(pane->view()) == !hiDPI;
    };
    EXPECT_TRUE(shows(false));
    std::thread([&] { preferences.setRetinaEnabledForClientScreenSize(true, {1024, 768}); }).join();
    EXPECT_TRUE(runMainLoopUntil([&] { return shows(true); }));
    preferences.disableRetinaForAllClientScreenSizes();
    EXPECT_TRUE(runMainLoopUntil([&] { return shows(false); }));
}

TEST_F(SettingsTest, FadesInOnEveryChangeToVisibleAndNeverOut) {
    visible()->setValue(false);
    auto pane = makePane();
    const std::vector<QWidget*> controls = {pane->titleTextField(), pane->leftArrangementButton(),
                                            pane->enableRetinaButton(), pane->arrangementTitleLabel()};
    Platform::RunLoop::main().runFor(std::chrono::seconds(3));
    for (QWidget* widget : controls) EXPECT_EQ(QVWidgetAlpha(widget), 0.0);
    // Meanwhile the pane says what it waits for, whole.
    ASSERT_TRUE(pane->waitingTextField());
    EXPECT_TRUE(pane->waitingTextField()->isVisibleTo(pane->view()));
    EXPECT_EQ(QVWidgetAlpha(pane->waitingTextField()), 1.0);
    EXPECT_EQ(pane->waitingTextField()->text().toStdString(), QVLocalizedString("serverBoardingNexelSettings/waitingForTablet"));
    EXPECT_TRUE(Platform::Kit::clippedTexts(*pane->view()).empty());
    const double start = now();
    visible()->setValue(true);
    EXPECT_FALSE(pane->waitingTextField()->isVisibleTo(pane->view()));
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->leftArrangementButton()) == 1.0; }));
    EXPECT_NEAR(now() - start, 1.5, 0.1);
    EXPECT_NEAR(QVWidgetAlpha(pane->titleTextField()), 0.6, 1e-9);
    EXPECT_NEAR(QVWidgetAlpha(pane->arrangementTitleLabel()), 0.6, 1e-9);
    visible()->setValue(false);
    Platform::RunLoop::main().runFor(std::chrono::seconds(3));
    EXPECT_EQ(QVWidgetAlpha(pane->leftArrangementButton()), 1.0);
    // Each later change to YES fades in again.
    QVSetWidgetAlpha(pane->leftArrangementButton(), 0.0);
    visible()->setValue(true);
    ASSERT_TRUE(runUntil([&] { return QVWidgetAlpha(pane->leftArrangementButton()) == 1.0; }));
    // After shutdown visibility is no longer followed.
    pane->shutdown();
    QVSetWidgetAlpha(pane->leftArrangementButton(), 0.0);
    visible()->setValue(false);
    visible()->setValue(true);
    Platform::RunLoop::main().runFor(std::chrono::seconds(3));
    EXPECT_EQ(QVWidgetAlpha(pane->leftArrangementButton()), 0.0);
}

TEST_F(SettingsTest, DisabledTileBlendsSixtyPercentTowardsWhite) {
    const JXSettingsButtonCell cell(QString("Left"), nexelEdition());
    const auto blend = [](const Platform::Kit::Color& c) {
        return Platform::Kit::Color{c.red + (1 - c.red) * 0.6, c.green + (1 - c.green) * 0.6, c.blue + (1 - c.blue) * 0.6,
                                    c.alpha};
    };
    EXPECT_EQ(cell.fillColor(false, false), blend(cell.regularFillColor()));
    EXPECT_EQ(cell.fillColor(true, false), blend(cell.highlightFillColor()));
    EXPECT_EQ(cell.highlightFillColor(), (Platform::Kit::Color{
                                             cell.regularFillColor().red + (1 - cell.regularFillColor().red) * 0.3,
                                             cell.regularFillColor().green + (1 - cell.regularFillColor().green) * 0.3,
                                             cell.regularFillColor().blue + (1 - cell.regularFillColor().blue) * 0.3, 1}));
    // Drawn: the fill's pixel in a corner of the tile (B8B8B8 → 0.6 of the way to white).
    JXSettingsButton button;
    button.resize(150, 110);
    button.setEnabled(false);
    const QImage image = button.grab().toImage();
    const QColor pixel = image.pixelColor(20, 8);
    const int expected = static_cast<int>(std::lround((0xB8 + (255 - 0xB8) * 0.6)));
    EXPECT_NEAR(pixel.red(), expected, 1);
    EXPECT_NEAR(pixel.green(), expected, 1);
    button.setEnabled(true);
    button.setActive(true);
    const QColor active = button.grab().toImage().pixelColor(20, 8);
    EXPECT_GT(active.red(), active.green());  // the red active fill
}

namespace {

struct UnblockTest : BoardingKitTest {
    std::atomic<int> checks{0};
    std::atomic<bool> approved{false};
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    std::shared_ptr<Platform::SerialQueue> queue = Platform::SerialQueue::create("UnblockTestPoll");

    std::shared_ptr<JXUnblockKextViewController> makePane() {
        auto pane = QVBoardingViewController::make<JXUnblockKextViewController>();
        pane->setUnblockCheck([this] {
            ++checks;
            return approved.load();
        });
        pane->setUnblockedTarget(target);
        pane->setUnblockedAction("__nexelEnableRetina:");
        pane->setPollQueue(queue);
        pane->view();
        return pane;
    }
    void SetUp() override {
        BoardingKitTest::SetUp();
        time.setIdleJump(false);
    }
    // Moves the virtual clock; a poll due by then has run once the queue took two turns (timers
    // and work alternate), and what it posted has reached the main loop.
    void advance(std::chrono::milliseconds step) {
        time.advance(step);
        queue->sync([] {});
        queue->sync([] {});
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    }
};

}  // namespace

TEST_F(UnblockTest, FirstCheckComesOneSecondAfterAppearingThenEverySecond) {
    auto pane = makePane();
    pane->viewWillAppear();
    pane->viewWillAppear();  // one timer at a time
    advance(std::chrono::milliseconds(900));
    EXPECT_EQ(checks.load(), 0);
    advance(std::chrono::milliseconds(150));
    EXPECT_EQ(checks.load(), 1);
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(checks.load(), 2);
    approved = true;
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(target->calls, std::vector<std::string>{"__nexelEnableRetina:"});
    EXPECT_FALSE(pane->isPolling());
    const int after = checks.load();
    advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(checks.load(), after);
    EXPECT_EQ(target->calls.size(), 1u);
}

TEST_F(UnblockTest, LeavingOrDestroyingThePaneBeforeTheFirstSecondChecksNothing) {
    {
        auto pane = makePane();
        pane->viewWillAppear();
        advance(std::chrono::milliseconds(500));
        pane->viewWillDisappear();
        EXPECT_FALSE(pane->isPolling());
        advance(std::chrono::milliseconds(3000));
        EXPECT_EQ(checks.load(), 0);
        // Shown again: polling starts over.
        pane->viewWillAppear();
        advance(std::chrono::milliseconds(1050));
        EXPECT_EQ(checks.load(), 1);
        pane->shutdown();
        EXPECT_FALSE(pane->isPolling());
    }
    checks = 0;
    approved = true;
    {
        auto pane = makePane();
        pane->viewWillAppear();
        advance(std::chrono::milliseconds(500));
    }  // destroyed while polling
    advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(checks.load(), 0);
    EXPECT_TRUE(target->calls.empty());
}

TEST_F(UnblockTest, SecurityButtonOpensTheSettingsAndRebootAsksForARestart) {
    auto pane = makePane();
    pane->securityAndPrivacyButtonAction();
    ASSERT_EQ(workspace->openedSettingsPanes().size(), 1u);
    EXPECT_EQ(workspace->openedSettingsPanes()[0], JXUnblockKextViewController::securitySettingsDesktopIDs());
    auto reboot = QVBoardingViewController::make<JXKextRebootViewController>();
    ASSERT_TRUE(reboot->view());
    reboot->restartAction();
    EXPECT_EQ(workspace->restartRequests(), 1);
    EXPECT_EQ(logLinesContaining("Computer is going to restart!"), 1);
    workspace->setFails(true);
    reboot->restartAction();
    EXPECT_EQ(logLinesContaining("Computer wouldn't restart"), 1);
}

TEST_F(SettingsTest, RetinaPanesShowTheirErrorWithBackAndRetry) {
    struct Case {
        std::shared_ptr<JXRetinaProgressViewController> pane;
        const char* titleKey;
    };
    for (const auto& c : {Case{QVBoardingViewController::make<JXEnableRetinaViewController>(), "serverBoardingNexel/enableRetina/errorTitle"},
                          Case{QVBoardingViewController::make<JXDisableRetinaViewController>(), "serverBoardingNexel/disableRetina/errorTitle"}}) {
        ASSERT_TRUE(c.pane->view() && c.pane->progressIndicator());
        EXPECT_TRUE(c.pane->progressIndicator()->isAnimating());
        EXPECT_FALSE(c.pane->nextButton()->isVisibleTo(c.pane->view()));
        c.pane->displayError(QVError{"JXKext", 5, "The driver did not load."});
        EXPECT_FALSE(c.pane->progressIndicator()->isAnimating());
        EXPECT_TRUE(c.pane->nextButton()->isVisibleTo(c.pane->view()));
        EXPECT_TRUE(c.pane->backButton()->isVisibleTo(c.pane->view()));
        EXPECT_FALSE(c.pane->subtitleTextField()->isVisibleTo(c.pane->view()));
        EXPECT_EQ(c.pane->titleTextField()->text().toStdString(), QVLocalizedString(c.titleKey));
        EXPECT_EQ(c.pane->errorTextField()->text().toStdString(), "The driver did not load.");
        EXPECT_TRUE(c.pane->errorTextField()->isVisibleTo(c.pane->view()));
    }
}

TEST_F(UnblockTest, PollsWhileItsWindowShowsIt) {
    QVSplashWindowController window(Platform::Size{650, 400});
    window.window().orderFront();
    auto pane = makePane();
    window.setModalViewController(pane);
    EXPECT_TRUE(pane->isPolling());
    window.setModalViewController(nullptr);
    EXPECT_FALSE(pane->isPolling());
    advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(checks.load(), 0);
}
