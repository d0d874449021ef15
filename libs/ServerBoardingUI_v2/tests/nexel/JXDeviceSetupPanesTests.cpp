// The display device's set-up panes: connector pictures, plug observation, the set-up suite's
// states (reported from another thread, as the framework does), the error pane's layouts and the
// standard fade, on the virtual clock; one suite runs on the framework's in-process core.
#include "NexelPaneTestSupport.h"

#include <L10n/QVLocalizedString.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <ServerBoardingUI_v2/JXDeviceSetupViewController.h>
#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/JXNexelPaneStyle.h>
#include <ServerBoardingUI_v2/JXPlugViewController.h>
#include <ServerBoardingUI_v2/JXSetupViewController.h>
#include <ServerBoardingUI_v2/JXSpinnerView.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include "JXTestSupport.h"

#include <QVTestSupport/MainLoopWait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Each case runs in a process of its own, in parallel with the others, and the launcher
// preferences live in one file under the configuration folder: every process takes a folder of
// its own (made before main, so before any preferences are read), removed at exit.
[[maybe_unused]] const bool kPrivateConfigurationFolder = [] {
    const char* base = std::getenv("XDG_CONFIG_HOME");
    if (!base || !*base) return false;
    static const std::filesystem::path folder =
        std::filesystem::path(base) / ("case-" + std::to_string(static_cast<long>(::getpid())));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return true;
}();

struct DeviceSetupTest : BoardingKitTest {
    JXLauncherPreferences& preferences = JXLauncherPreferences::defaultPreferences();
    std::shared_ptr<RecordingPaneDelegate> delegate = std::make_shared<RecordingPaneDelegate>();

    void SetUp() override {
        BoardingKitTest::SetUp();
        QVBoardingEdition::setCurrent(nexelEdition());
        preferences.setHasSetupNexel(false);
        preferences.setNexelNeedsFirmwareUpdate(false);
        preferences.setHostNativeIdentity(2);
    }
    // Calls from a thread of its own, as the framework does.
    static void fromAnotherThread(const std::function<void()>& call) { std::thread(call).join(); }
    std::shared_ptr<JXDeviceSetupViewController> makePane(std::shared_ptr<JXDeviceSetupManager> manager) {
        auto pane = JXDeviceSetupViewController::deviceSetupViewControllerWithManager(std::move(manager));
        pane->setPaneDelegate(delegate);
        pane->view();
        return pane;
    }
    std::shared_ptr<JXErrorViewController> pushedError(size_t index) const {
        return index < delegate->pushed.size() ? std::dynamic_pointer_cast<JXErrorViewController>(delegate->pushed[index])
                                               : nullptr;
    }
};

}  // namespace

TEST_F(DeviceSetupTest, ConnectorSuffixFollowsTheHost) {
    for (const auto& [identity, suffix] : std::vector<std::pair<int, std::string>>{{2, "usbc"}, {0, "mDP"}, {1, "mDP"}, {7, "mDP"}})
        EXPECT_EQ(JXConnectorSuffix(identity), suffix) << identity;
    for (const auto& [identity, picture] :
         std::vector<std::pair<int, std::string>>{{2, "BoardingPlugNexel_usbc"}, {1, "BoardingPlugNexel_mDP"}}) {
        preferences.setHostNativeIdentity(identity);
        auto pane = QVBoardingViewController::make<JXPlugViewController>();
        ASSERT_TRUE(pane->view() && pane->deviceImageView());
        EXPECT_EQ(pane->deviceImageView()->property("imageName").toString().toStdString(), picture);
        EXPECT_FALSE(pane->deviceImageView()->pixmap().isNull()) << picture;
    }
}

TEST_F(DeviceSetupTest, PlugPaneIsPassedOverWhenPluggedAndMovesOnOnce) {
    auto pane = QVBoardingViewController::make<JXPlugViewController>();
    pane->setPaneDelegate(delegate);
    pane->prepareWithContext(contextPlugged(true));
    EXPECT_FALSE(pane->shouldShow());
    pane->prepareWithContext(contextPlugged(false));
    EXPECT_TRUE(pane->shouldShow());
    pane->boardingContextDidChange(contextPlugged(false));
    EXPECT_EQ(delegate->forward, 0);
    pane->boardingContextDidChange(contextPlugged(true));
    pane->boardingContextDidChange(contextPlugged(false));
    pane->boardingContextDidChange(contextPlugged(true));
    EXPECT_EQ(delegate->forward, 1);
}

TEST_F(DeviceSetupTest, SetUpPaneShowsUnlessSetUpWithoutAnUpdateDue) {
    struct Case {
        bool hasSetup, needsUpdate, shows;
    };
    auto pane = makePane(nullptr);
    for (const auto& c : {Case{true, false, false}, Case{false, false, true}, Case{true, true, true}, Case{false, true, true}}) {
        preferences.setHasSetupNexel(c.hasSetup);
        preferences.setNexelNeedsFirmwareUpdate(c.needsUpdate);
        EXPECT_EQ(pane->shouldShow(), c.shows) << c.hasSetup << c.needsUpdate;
    }
    EXPECT_TRUE(pane->blocksApplicationQuit());
}

TEST_F(DeviceSetupTest, AFiveTestSuiteRunsToSuccessAndMarksTheDevice) {
    preferences.setNexelNeedsFirmwareUpdate(true);
    auto manager = std::make_shared<JXDeviceSetupManager>(0);
    auto pane = makePane(manager);
    ASSERT_TRUE(pane->progressView());
    pane->buildInAnimationInit();
    EXPECT_EQ(QVWidgetAlpha(pane->titleTextField()), 0.0);
    EXPECT_FALSE(pane->nextButton()->isVisibleTo(pane->view()));
    fromAnotherThread([&] { pane->startingTestSuiteWithTestCount(5); });
    ASSERT_TRUE(runUntil([&] { return pane->progressView()->maximum() == 5; }));
    EXPECT_EQ(pane->progressView()->minimum(), 0);
    EXPECT_FALSE(pane->progressView()->isAnimating());
    for (unsigned index = 1; index <= 5; ++index) {
        fromAnotherThread([&] {
            pane->testWithNameProgressedWithResultString(index, "Check", "ok");
            pane->testWithNameFinishedWithResult(index, "Check", JXDeviceSetupManager::ResultSuccess);
        });
        ASSERT_TRUE(runUntil([&] { return pane->progressView()->value() == index; }));
    }
    EXPECT_EQ(logLinesContaining("*** Finished Check (5): Success"), 1);
    fromAnotherThread([&] { pane->finishedTestSuiteWithResult(JXDeviceSetupManager::ResultSuccess); });
    ASSERT_TRUE(runUntil([&] { return pane->didSucceed() && QVWidgetAlpha(pane->successImageView()) == 1.0; }));
    EXPECT_TRUE(preferences.hasSetupNexel());
    EXPECT_FALSE(preferences.nexelNeedsFirmwareUpdate());
    EXPECT_EQ(pane->setupManager(), nullptr);
    EXPECT_TRUE(pane->nextButton()->isVisibleTo(pane->view()));
    EXPECT_FALSE(pane->progressView()->isVisibleTo(pane->view()));
    EXPECT_EQ(pane->titleTextField()->text().toStdString(), QVLocalizedString("serverBoardingNexelSetup/updateSuccess"));
    EXPECT_TRUE(delegate->pushed.empty());
}

TEST_F(DeviceSetupTest, ReplugPushesOneErrorPaneThatGoesBackOnAPlug) {
    auto pane = makePane(std::make_shared<JXDeviceSetupManager>(0));
    // A device that goes away mid-suite: the cancel, then the suite's replug result.
    fromAnotherThread([&] {
        pane->testSuiteCancelledWithReplugRequest();
        pane->finishedTestSuiteWithResult(JXDeviceSetupManager::ResultReplug);
    });
    ASSERT_TRUE(runUntil([&] { return !delegate->pushed.empty(); }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(10));
    ASSERT_EQ(delegate->pushed.size(), 1u);
    auto error = pushedError(0);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->dismissOnReplug());
    EXPECT_FALSE(error->criticalError());
    EXPECT_EQ(error->errorDescription(), QVLocalizedString("serverBoardingNexelSetup/identifyErrorText"));
    EXPECT_NE(pane->setupManager(), nullptr);  // kept for the next run
    error->setPaneDelegate(delegate);
    error->boardingContextDidChange(contextPlugged(false));
    error->boardingContextDidChange(contextPlugged(true));
    error->boardingContextDidChange(contextPlugged(true));
    EXPECT_EQ(delegate->back, 1);
}

TEST_F(DeviceSetupTest, FailureAndManagerErrorShowTheCriticalLayout) {
    struct Case {
        bool managerError;
        const char* button;
        bool canContinue;
    };
    for (const auto& c : {Case{false, "Try Again", false}, Case{true, "Continue", true}}) {
        delegate->pushed.clear();
        auto pane = makePane(std::make_shared<JXDeviceSetupManager>(0));
        fromAnotherThread([&] {
            if (c.managerError) {
                JXDeviceSetupManager* manager = pane->setupManager().get();
                pane->deviceSetupManagerHadError(*manager, QVError{"JXDeviceSetup", JXDeviceSetupManagerErrorInvalidated, "Service went away"});
            } else {
                pane->finishedTestSuiteWithResult(JXDeviceSetupManager::ResultFailure);
            }
        });
        ASSERT_TRUE(runUntil([&] { return !delegate->pushed.empty(); }));
        EXPECT_EQ(pane->setupManager(), nullptr);
        auto error = pushedError(0);
        ASSERT_TRUE(error && error->view());
        EXPECT_TRUE(error->criticalError());
        EXPECT_EQ(error->canContinue(), c.canContinue);
        EXPECT_EQ(error->errorDescription(), c.managerError ? std::string("Service went away")
                                                            : QVLocalizedString("serverBoardingNexelSetup/criticalErrorText"));
        EXPECT_EQ(error->tryAgainButton()->text().toStdString(), c.button);
        EXPECT_EQ(error->deviceImageVerticalConstant(), -100.0);
        EXPECT_FALSE(error->supportButton()->isVisibleTo(error->view()));
        EXPECT_TRUE(error->supportEmailButton()->isVisibleTo(error->view()));
        EXPECT_EQ(error->titleTextField()->text().toStdString(), "Nexel Error");
        error->setPaneDelegate(delegate);
        const int before = delegate->forward;
        error->tryAgainButton()->click();
        EXPECT_EQ(delegate->forward, before + 1);
        // Returning to the pane runs nothing: its manager is gone.
        pane->startSetup();
    }
    EXPECT_EQ(logLinesContaining("*** Programmer note: check if XPC target is included in app"), 1);
}

TEST_F(DeviceSetupTest, AbsentDescriptionIsEmptyAndThePlainLayoutShowsIt) {
    auto error = JXErrorViewController::initWithErrorDescription(std::nullopt);
    ASSERT_TRUE(error->view() && error->errorDescriptionTextField());
    EXPECT_EQ(error->errorDescription(), "");
    EXPECT_EQ(error->errorDescriptionTextField()->text(), QString());
    EXPECT_TRUE(error->supportButton()->isVisibleTo(error->view()));
    EXPECT_FALSE(error->tryAgainButton()->isVisibleTo(error->view()));
    EXPECT_EQ(error->deviceImageVerticalConstant(), 0.0);
    // No support address is set: no mail.
    error->clickedEmailButton();
    EXPECT_TRUE(workspace->openedURLs().empty());
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(std::string("help@example.org")),
                                                        JXErrorViewController::supportAddressKey);
    error->clickedEmailButton();
    Platform::UserDefaults::standard().removeObjectForKey(JXErrorViewController::supportAddressKey);
    ASSERT_EQ(workspace->openedURLs().size(), 1u);
    EXPECT_NE(workspace->openedURLs()[0].find("mailto:help@example.org?"), std::string::npos);
    EXPECT_NE(workspace->openedURLs()[0].find("nexel%20firmware%20update%20help"), std::string::npos);
}

TEST_F(DeviceSetupTest, FadesTakeATenthWhileFastAnimationsIsStoredEvenAsNo) {
    struct Case {
        std::optional<bool> fast;
        double seconds;
    };
    for (const auto& c : {Case{std::nullopt, 1.0}, Case{false, 0.1}, Case{true, 0.1}}) {
        if (c.fast) Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(*c.fast), "QVFastAnimations");
        else Platform::UserDefaults::standard().removeObjectForKey("QVFastAnimations");
        auto pane = QVBoardingViewController::make<JXSetupViewController>();
        pane->view();
        pane->buildInAnimationInit();
        EXPECT_EQ(QVWidgetAlpha(pane->nextButton()), 0.0);
        bool done = false;
        const double start = now();
        pane->buildInAnimation([&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_NEAR(now() - start, c.seconds, 0.05);
        EXPECT_EQ(QVWidgetAlpha(pane->titleTextField()), 1.0);
    }
}

namespace {

// The framework's in-process core plays the device; the pane runs its real suite.
struct DeviceSetupCoreTest : JXMemoryTest {
    struct Kit final : BoardingKitTest {
        void TestBody() override {}
    } kit;
    void SetUp() override {
        JXMemoryTest::SetUp();
        kit.SetUp();
        QVBoardingEdition::setCurrent(nexelEdition());
        JXLauncherPreferences::defaultPreferences().setHasSetupNexel(false);
    }
    void TearDown() override {
        kit.TearDown();
        JXMemoryTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviceSetupCoreTest, AReplugThenAPlugRunsTheSuiteAgainToSuccess) {
    auto manager = std::make_shared<JXDeviceSetupManager>(0);
    manager->setCheckDuration(std::chrono::milliseconds(0));
    auto delegate = std::make_shared<RecordingPaneDelegate>();
    auto pane = JXDeviceSetupViewController::deviceSetupViewControllerWithManager(manager);
    pane->setPaneDelegate(delegate);
    pane->view();
    manager.reset();  // the pane's reference is the one that counts now
    pane->buildInAnimationInit();
    pane->buildInAnimation({});  // no device: the suite asks for a replug
    ASSERT_TRUE(runMainLoopUntil([&] { return !delegate->pushed.empty(); }));
    EXPECT_TRUE(std::dynamic_pointer_cast<JXErrorViewController>(delegate->pushed[0])->dismissOnReplug());
    ASSERT_TRUE(device.plug(2));
    pane->buildInAnimation({});  // the flow shows the pane again
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->didSucceed(); }));
    EXPECT_EQ(pane->progressView()->maximum(), 4);
    EXPECT_EQ(pane->progressView()->value(), 4);
    EXPECT_TRUE(JXLauncherPreferences::defaultPreferences().hasSetupNexel());
    EXPECT_EQ(pane->setupManager(), nullptr);
}
