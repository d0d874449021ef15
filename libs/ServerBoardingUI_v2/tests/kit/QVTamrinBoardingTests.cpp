// The onboarding coordinator with recording panes, a scripted display-device session manager and
// the virtual clock: the stage table, each edition's first-time list, the once-per-process report,
// connections during the flow, the later-launch screens and their sizes, office mode, test mode,
// the welcome window, and the HiDPI switch with its warning and error panes.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingStrings.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <ServerBoardingUI_v2/QVConnectViewController.h>
#include <ServerBoardingUI_v2/QVDiscoveryViewController.h>
#include <ServerBoardingUI_v2/QVFirstTimePanes.h>
#include <ServerBoardingUI_v2/QVManualWiFiViewController.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVTamrinBoarding.h>
#include <ServerBoardingUI_v2/QVTamrinBoardingPaneFactory.h>
#include <ServerBoardingUI_v2/JXRetinaViewControllers.h>

#include <QVTestSupport/MainLoopWait.h>

#include <AboutUI/QVAlert.h>
#include <L10n/QVLocalizedString.h>
#include <Nexel/QVNexelSessionManager.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXResult.h>
#include <Platform/Net/Reachability.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QAbstractButton>
#include <QLabel>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace {

using Pane = QVTamrinBoardingPaneFactory::Pane;
using RetinaPane = QVTamrinBoardingPaneFactory::RetinaPane;

// A pane that says what the test tells it to and records what the coordinator does to it.
struct CoordinatorPane final : QVBoardingViewController {
    explicit CoordinatorPane(std::string className) : QVBoardingViewController(std::move(className)) {}
    Platform::Size size{920, 550};
    bool discovery = false;
    bool blocksQuit = false;
    std::vector<QVError> errors;
    std::weak_ptr<QVSelectorTarget> target;
    std::string backAction, nextAction;
    bool isDiscoveryPane() override { return discovery; }
    bool blocksApplicationQuit() override { return blocksQuit; }
    Platform::Size expectedSize() override { return size; }
    // Set once the flow was told the pane is shown.
    bool builtIn = false;
    // Both animations end on a later turn of the main loop.
    void buildInAnimation(std::function<void()> completion) override {
        builtIn = false;
        Platform::RunLoop::main().post([this, completion] {
            if (completion) completion();
            builtIn = true;
        });
    }
    void buildOutAnimation(std::function<void()> completion) override {
        Platform::RunLoop::main().post([completion] {
            if (completion) completion();
        });
    }
    void press(const std::string& action) { QVPerformSelector(target.lock().get(), action, std::any()); }
};

struct CoordinatorPaneFactory final : QVTamrinBoardingPaneFactory {
    std::vector<std::string> requests;
    std::vector<std::shared_ptr<CoordinatorPane>> made;
    std::shared_ptr<CoordinatorPane> last() const { return made.empty() ? nullptr : made.back(); }
    std::function<void(CoordinatorPane&)> adjust;

    std::shared_ptr<CoordinatorPane> make(const std::string& className, std::string request) {
        auto pane = QVBoardingViewController::make<CoordinatorPane>(className);
        if (className == "QVConnectViewController") pane->discovery = true;
        if (adjust) adjust(*pane);
        requests.push_back(std::move(request));
        made.push_back(pane);
        return pane;
    }
    Pane paneWithClassName(const std::string& className) override { return make(className, className); }
    Pane deviceSetupPane(const std::shared_ptr<JXDeviceSetupManager>& manager) override {
        return make("JXDeviceSetupViewController", manager ? "JXDeviceSetupViewController" : "JXDeviceSetupViewController without manager");
    }
    Pane errorPane(const std::string& description, bool critical, bool canContinue) override {
        return make("JXErrorViewController", "error '" + description + "' " + std::to_string(critical) + std::to_string(canContinue));
    }
    Pane settingsPane(const std::shared_ptr<QVNexelSessionManager>& manager, std::weak_ptr<QVSelectorTarget> target,
                      const std::string& enable, const std::string& disable) override {
        auto pane = make("JXSettingsViewController", "settings " + enable + " " + disable + (manager ? " manager" : ""));
        pane->target = std::move(target);
        pane->nextAction = enable;
        pane->backAction = disable;
        return pane;
    }
    Pane retinaPane(RetinaPane kind, std::weak_ptr<QVSelectorTarget> target, const std::string& back,
                    const std::string& next) override {
        static const char* names[] = {"JXInstallKextViewController", "JXEnableRetinaViewController",
                                      "JXDisableRetinaViewController", "JXUnblockKextViewController",
                                      "JXKextRebootViewController"};
        auto pane = make(names[int(kind)], std::string(names[int(kind)]) + " " + back + " " + next);
        pane->target = std::move(target);
        pane->backAction = back;
        pane->nextAction = next;
        pane->size = {650, 400};
        return pane;
    }
    void displayError(const Pane& pane, const QVError& error) override {
        static_cast<CoordinatorPane&>(*pane).errors.push_back(error);
    }
};

struct DiscoveryCountingDelegate final : QVTamrinBoardingDelegate {
    int reports = 0;
    void boardingDidReachDiscovery(QVTamrinBoarding&) override { ++reports; }
};

enum class Edition { Nexel, Vireo, Ostra, Mini };

struct CoordinatorTest : BoardingKitTest {
    std::shared_ptr<DiscoveryCountingDelegate> delegate = std::make_shared<DiscoveryCountingDelegate>();
    std::shared_ptr<CoordinatorPaneFactory> factory = std::make_shared<CoordinatorPaneFactory>();
    std::shared_ptr<Platform::Net::FakeReachability> reachability = std::make_shared<Platform::Net::FakeReachability>(true);
    bool hasSetupNexel = true;
    bool needsFirmwareUpdate = false;
    bool kextInstalled = true;
    bool supportsResolution = true;
    Platform::Size clientScreen{1024, 768};
    std::vector<QVMacModelSize> testedSizes;
    long alertAnswer = NSAlertFirstButtonReturn;
    std::vector<std::vector<std::string>> alerts;  // message, informative text, buttons
    std::optional<Platform::Rect> deviceScreen;
    int activations = 0;
    std::shared_ptr<QVTamrinBoarding> boarding;

    void SetUp() override {
        BoardingKitTest::SetUp();
        QVTamrinBoarding::resetOnceTokensForTesting();
        QVBoardingNetwork::setReachabilityFactoryForTesting([this] { return reachability; });
        QVQRCodeImageRep::Sources sources;
        sources.hostName = [] { return std::optional<std::string>("host"); };
        sources.interfaces = [] { return QVQRCodeInterfaces{}; };
        sources.secret = [] { return std::optional<std::string>("secret"); };
        sources.isWireless = [](std::string_view) { return false; };
        QVManualWiFiViewController::setSourcesForTesting(sources);
        const auto global = XRGlobal::globalSystem();
        global->connectivity()->officeMode()->setValue(false);
        global->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(false);
        global->nexel()->testMode()->setValue(false);
    }
    void TearDown() override {
        boarding.reset();
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        XRGlobal::globalSystem()->nexel()->testMode()->setValue(false);
        QVBoardingNetwork::setReachabilityFactoryForTesting(nullptr);
        QVManualWiFiViewController::setSourcesForTesting(std::nullopt);
        BoardingKitTest::TearDown();
    }

    QVTamrinBoarding::Product product(Edition edition) {
        QVTamrinBoarding::Product p;
        p.nexelView = edition == Edition::Nexel;
        p.quillonVireo = edition == Edition::Vireo;
        p.quillonOstra = edition == Edition::Ostra;
        QVBoardingEdition::setCurrent(QVBoardingEdition{p.nexelView, p.quillonVireo});
        p.hasSetupNexel = [this] { return hasSetupNexel; };
        p.nexelNeedsFirmwareUpdate = [this] { return needsFirmwareUpdate; };
        p.makeDeviceSetupManager = [] { return std::make_shared<JXDeviceSetupManager>(0); };
        p.paneFactory = factory;
        p.isKextInstalled = [this] { return kextInstalled; };
        p.supportsResolution = [this](QVMacModelSize size) {
            testedSizes.push_back(size);
            return supportsResolution;
        };
        p.clientScreenSize = [this] { return clientScreen; };
        p.runModalAlert = [this](QVAlert& alert) {
            std::vector<std::string> texts;
            for (auto* label : alert.window().widget()->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
            for (auto* button : alert.buttons()) texts.push_back(button->text().toStdString());
            alerts.push_back(texts);
            return alertAnswer;
        };
        p.deviceScreenFrame = [this] { return deviceScreen; };
        p.activateApplication = [this] { ++activations; };
        return p;
    }
    void make(Edition edition, bool firstConnectionFlow) {
        boarding = QVTamrinBoarding::create(delegate, firstConnectionFlow, product(edition));
    }
    QVSplashWindowController& window() { return *boarding->splashWC(); }
    Platform::Size windowSize() { return window().windowSize(); }
    bool settledAt(Platform::Size size) {
        return runUntil([&] { return boarding->splashWC() && windowSize() == size; });
    }
    void drain() { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }
    std::vector<std::string> flowClasses() const {
        std::vector<std::string> names;
        for (const auto& pane : boarding->flow()->panes()) names.push_back(pane->paneClassName());
        return names;
    }
    QAbstractButton* discoveryButton(const char* name) const {
        return boarding->discoveryVC()->view()->findChild<QAbstractButton*>(name);
    }
    std::shared_ptr<CoordinatorPane> root() {
        return std::dynamic_pointer_cast<CoordinatorPane>(window().rootViewController());
    }
    std::shared_ptr<CoordinatorPane> modal() {
        return std::dynamic_pointer_cast<CoordinatorPane>(window().modalViewController());
    }
    // Moves the flow on from its current pane until the predicate holds.
    bool forwardUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 20 && !done(); ++step) {
            const auto current = boarding->flow()->currentPane();
            if (!current) return false;
            boarding->flow()->paneShouldGoForward(current);
            runUntil([&] {
                const auto pane = std::dynamic_pointer_cast<CoordinatorPane>(boarding->flow()->currentPane());
                return (pane && pane != current && pane->builtIn) || done();
            });
        }
        return done();
    }
};

constexpr Platform::Size kLater{650, 400};
constexpr Platform::Size kWide{920, 550};

}  // namespace

TEST_F(CoordinatorTest, StageTableAndWhenAStageShowsForEveryEditionAndConnection) {
    struct Row {
        unsigned state;
        std::optional<long> errorCode;
        QVNexelBoardingStage stage;
    };
    const Row rows[] = {
        {QVNexelStateNoDevice, {}, QVNexelBoardingStagePlug},
        {QVNexelStateDevicePlugged, {}, QVNexelBoardingStageNone},
        {QVNexelStateBusy, {}, QVNexelBoardingStageConfiguring},
        {QVNexelStateDisplayEnabled, {}, QVNexelBoardingStageSettings},
        {QVNexelStateError, 1, QVNexelBoardingStageUnsupportedFirmware},
        {QVNexelStateError, 7, QVNexelBoardingStageError},
        {QVNexelStateError, {}, QVNexelBoardingStageError},
        {99, {}, QVNexelBoardingStagePlug},
    };
    // Shown for (edition, connected): Nexel, Vireo, Ostra, Mini × disconnected, connected.
    const std::map<QVNexelBoardingStage, std::array<bool, 8>> shown = {
        {QVNexelBoardingStagePlug, {true, true, false, false, false, false, false, false}},
        {QVNexelBoardingStageConfiguring, {false, true, false, true, false, true, false, false}},
        {QVNexelBoardingStageSettings, {false, true, false, true, false, true, false, false}},
        {QVNexelBoardingStageError, {true, true, true, true, true, true, false, false}},
        {QVNexelBoardingStageUnsupportedFirmware, {true, true, true, true, true, true, false, false}},
        {QVNexelBoardingStageNone, {false, false, false, false, false, false, false, false}},
    };
    for (const Edition edition : {Edition::Nexel, Edition::Vireo, Edition::Ostra, Edition::Mini}) {
        for (const bool connected : {false, true}) {
            make(edition, false);
            boarding->setConnected(connected);
            for (const Row& row : rows) {
                SCOPED_TRACE(std::to_string(int(edition)) + " " + std::to_string(connected) + " " + std::to_string(row.state));
                std::optional<QVError> error;
                if (row.errorCode) error = QVError{"QVNexelSession", *row.errorCode, "bad"};
                EXPECT_EQ(QVTamrinBoarding::nexelBoardingStageForNexelState(row.state, error), row.stage);
                boarding->setNexelBoardingError(error);
                boarding->nexelStateDidChange(row.state);
                EXPECT_EQ(boarding->nexelBoardingStage(), row.stage);
                EXPECT_EQ(boarding->shouldDisplayNexelBoardingStage(), shown.at(row.stage)[int(edition) * 2 + connected]);
            }
        }
    }
}

TEST_F(CoordinatorTest, EachEditionBuildsItsFirstTimeList) {
    const std::vector<std::string> tablet = {"QVQuoteViewController", "QVSetupViewController",
                                             "QVAccessibilityPermissionsViewController", "QVScreenPermissionsViewController",
                                             "QVGetAppViewController", "QVConnectViewController"};
    struct Case {
        Edition edition;
        bool firmware;
        std::vector<std::string> panes;
    };
    const Case cases[] = {
        {Edition::Vireo, true, tablet},
        {Edition::Ostra, false, tablet},
        {Edition::Nexel, true,
         {"JXFWUpdateNeededViewController", "QVAccessibilityPermissionsViewController", "QVScreenPermissionsViewController",
          "JXPlugViewController", "JXDeviceSetupViewController", "QVConnectViewController"}},
        {Edition::Nexel, false,
         {"JXSetupViewController", "QVAccessibilityPermissionsViewController", "QVScreenPermissionsViewController",
          "JXPlugViewController", "JXDeviceSetupViewController", "JXStayInTouchViewController", "QVGetAppViewController",
          "QVConnectViewController"}},
        {Edition::Mini, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.edition));
        factory->requests.clear();
        needsFirmwareUpdate = c.firmware;
        hasSetupNexel = false;
        make(c.edition, true);
        ASSERT_NE(boarding->flow(), nullptr);
        EXPECT_EQ(flowClasses(), c.panes);
        // The device-setup pane is made on the coordinator's own manager.
        EXPECT_EQ(factory->requests, c.panes);
        EXPECT_EQ(boarding->deviceSetupManager() != nullptr, c.edition == Edition::Nexel);
        EXPECT_FALSE(boarding->flow()->context()->hasConnectedBefore());
        EXPECT_FALSE(boarding->flow()->context()->hasConnectedNexelBefore());
    }
    // The display product with its device set up and a connection on record builds no flow.
    hasSetupNexel = true;
    needsFirmwareUpdate = false;
    make(Edition::Nexel, false);
    EXPECT_FALSE(boarding->needsNexelSetup());
    EXPECT_EQ(boarding->flow(), nullptr);
    needsFirmwareUpdate = true;
    make(Edition::Nexel, false);
    EXPECT_TRUE(boarding->needsNexelSetup());
    ASSERT_NE(boarding->flow(), nullptr);
    EXPECT_TRUE(boarding->flow()->context()->hasConnectedBefore());
    EXPECT_TRUE(boarding->flow()->context()->hasConnectedNexelBefore());
}

TEST_F(CoordinatorTest, TheMiniEditionsEmptyFlowEndsAtOnceAndDiscoveryFollows) {
    make(Edition::Mini, true);
    boarding->showWindow();
    EXPECT_EQ(windowSize(), kWide);
    EXPECT_TRUE(window().closeButtonHidden());
    EXPECT_EQ(delegate->reports, 0);  // always later
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    EXPECT_EQ(delegate->reports, 1);
    EXPECT_TRUE(settledAt(kLater));
    EXPECT_EQ(window().rootViewController(), boarding->discoveryVC());
}

TEST_F(CoordinatorTest, DiscoveryIsReportedOncePerProcessWhereverItIsReached) {
    // Later launch: on opening the window.
    make(Edition::Ostra, false);
    boarding->showWindow();
    EXPECT_EQ(windowSize(), kLater);
    drain();
    EXPECT_EQ(delegate->reports, 1);
    boarding->closeWindow();
    EXPECT_EQ(boarding->splashWC(), nullptr);
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    boarding->showWindow();
    drain();
    EXPECT_EQ(delegate->reports, 1);

    // First time: when the connect pane shows, not again when the flow ends.
    QVTamrinBoarding::resetOnceTokensForTesting();
    delegate->reports = 0;
    factory->adjust = [](CoordinatorPane& pane) { pane.blocksQuit = pane.paneClassName() == "QVSetupViewController"; };
    make(Edition::Vireo, true);
    boarding->showWindow();
    ASSERT_TRUE(runUntil([&] { return boarding->flow()->currentPane() != nullptr && root() != nullptr; }));
    EXPECT_EQ(root()->paneClassName(), "QVQuoteViewController");
    EXPECT_TRUE(forwardUntil([&] { return boarding->blockApplicationFromQuitting(); }));
    EXPECT_EQ(boarding->flow()->currentPane()->paneClassName(), "QVSetupViewController");
    EXPECT_TRUE(forwardUntil([&] { return boarding->flow()->currentPane()->paneClassName() == "QVConnectViewController"; }));
    EXPECT_TRUE(runUntil([&] { return delegate->reports == 1; }));
    EXPECT_EQ(root()->paneClassName(), "QVConnectViewController");
    EXPECT_FALSE(boarding->blockApplicationFromQuitting());
    boarding->flow()->paneShouldGoForward(boarding->flow()->currentPane());
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    drain();
    EXPECT_EQ(delegate->reports, 1);
    EXPECT_TRUE(boarding->firstConnectionFlow());  // the end of the flow leaves it
}

TEST_F(CoordinatorTest, AConnectionDuringAFirstTimePaneGoesToDiscoveryOrADueStage) {
    make(Edition::Vireo, true);
    boarding->showWindow();
    ASSERT_TRUE(runUntil([&] { return root() != nullptr; }));
    boarding->setConnected(false);  // unchanged: nothing
    EXPECT_NE(root(), nullptr);
    boarding->setConnected(true);
    EXPECT_FALSE(boarding->firstConnectionFlow());
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    EXPECT_TRUE(settledAt(kLater));

    // The display product with an error due: the stage comes instead, from the error's text.
    hasSetupNexel = false;
    make(Edition::Nexel, true);
    boarding->showWindow();
    EXPECT_EQ(windowSize(), (Platform::Size{500, 500}));
    boarding->setNexelBoardingError(QVError{"QVNexelSession", 5, "The cable is loose"});
    boarding->nexelStateDidChange(QVNexelStateError);  // the flow is in charge: no navigation
    EXPECT_EQ(boarding->nexelVC(), nullptr);
    boarding->setConnected(true);
    ASSERT_NE(boarding->nexelVC(), nullptr);
    EXPECT_EQ(factory->requests.back(), "error 'The cable is loose' 00");
    EXPECT_EQ(window().rootViewController(), boarding->nexelVC());
    EXPECT_TRUE(window().closeButtonHidden());
    EXPECT_TRUE(settledAt(kLater));
}

TEST_F(CoordinatorTest, AStageShownWhileAConnectionFadesOutAFirstTimePaneKeepsTheWindow) {
    // A tablet that connects and enables its display quickly: the stages come before the fade
    // towards discovery has ended, and the fade's end must not replace them.
    make(Edition::Nexel, true);
    boarding->showWindow();
    ASSERT_TRUE(runUntil([&] { return root() != nullptr && root()->builtIn; }));
    const auto firstTime = root();
    ASSERT_FALSE(windowSize() == kLater);
    boarding->nexelStateDidChange(QVNexelStateDevicePlugged);  // the flow is in charge: no navigation
    boarding->setConnected(true);
    boarding->nexelStateDidChange(QVNexelStateBusy);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    const auto settings = root();
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(settings->paneClassName(), "JXSettingsViewController");
    Platform::RunLoop::main().runFor(std::chrono::seconds(5));
    EXPECT_EQ(window().rootViewController(), settings);
    EXPECT_EQ(boarding->nexelVC(), settings);
    EXPECT_FALSE(settings->isShutdown());
    EXPECT_TRUE(firstTime->isShutdown());
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    EXPECT_EQ(windowSize(), kLater);
    EXPECT_FALSE(window().closeButtonHidden());
}

TEST_F(CoordinatorTest, LaterLaunchScreensNavigateWithTheirWindowSizes) {
    make(Edition::Ostra, false);
    boarding->showWindow();
    ASSERT_NE(boarding->discoveryVC(), nullptr);  // at 650 × 400 at once, without a fade
    EXPECT_FALSE(window().closeButtonHidden());

    QVPerformSelector(boarding.get(), "__discovery_connectInfo:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->connectVC() != nullptr; }));
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    EXPECT_TRUE(settledAt(kWide));
    EXPECT_EQ(window().rootViewController(), boarding->connectVC());

    QVPerformSelector(boarding.get(), "__discovery_connect_moreInfo:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->getAppVC() != nullptr; }));
    EXPECT_EQ(boarding->connectVC(), nullptr);
    if (auto* subtitle = boarding->getAppVC()->subtitleTextField()) {
        EXPECT_TRUE(subtitle->isHidden());
    }
    EXPECT_EQ(boarding->getAppVC()->nextButton()->text().toStdString(), QVLocalizedString("OK"));
    boarding->getAppVC()->nextButton()->click();
    ASSERT_TRUE(runUntil([&] { return boarding->connectVC() != nullptr && boarding->getAppVC() == nullptr; }));
    EXPECT_EQ(windowSize(), kWide);

    QVPerformSelector(boarding.get(), "__discovery_connect_manualWiFi:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->manualWiFiVC() != nullptr; }));
    EXPECT_EQ(boarding->connectVC(), nullptr);
    QVPerformSelector(boarding.get(), "__discovery_connect_manualWiFi_back:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->connectVC() != nullptr && boarding->manualWiFiVC() == nullptr; }));

    // A disconnection or a stage not due leaves the connect screen in place.
    boarding->setConnected(true);
    boarding->setConnected(false);
    boarding->nexelStateDidChange(QVNexelStateDevicePlugged);
    EXPECT_EQ(window().rootViewController(), boarding->connectVC());

    boarding->connectVC()->backButton()->click();
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    EXPECT_EQ(boarding->connectVC(), nullptr);
    EXPECT_TRUE(settledAt(kLater));

    QVPerformSelector(boarding.get(), "__discovery_manualWiFi:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->manualWiFiVC() != nullptr; }));
    EXPECT_TRUE(settledAt(kWide));
    QVPerformSelector(boarding.get(), "__discovery_manualWiFi_back:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    EXPECT_TRUE(settledAt(kLater));

    // The close button closes the window and drops the screens.
    window().closeButton()->click();
    EXPECT_EQ(boarding->splashWC(), nullptr);
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    drain();
}

TEST_F(CoordinatorTest, DiscoveryFadesInOnlyFromAnotherSize) {
    make(Edition::Ostra, false);
    boarding->showWindow();
    const auto first = boarding->discoveryVC();
    boarding->nexelStateDidChange(QVNexelStateError);  // a stage: the error pane
    ASSERT_NE(boarding->nexelVC(), nullptr);
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    boarding->nexelStateDidChange(QVNexelStateDevicePlugged);  // none: back to discovery at once
    ASSERT_NE(boarding->discoveryVC(), nullptr);
    EXPECT_NE(boarding->discoveryVC(), first);

    // From 920 × 550: the old pane fades out and the window resizes first.
    QVPerformSelector(boarding.get(), "__discovery_connectInfo:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->connectVC() != nullptr; }));
    ASSERT_TRUE(settledAt(kWide));
    boarding->nexelStateDidChange(QVNexelStateError);
    ASSERT_TRUE(settledAt(kLater));
    window().setWindowSize(kWide);
    boarding->nexelStateDidChange(QVNexelStateNoDevice);  // Plug: not for this edition
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    ASSERT_TRUE(runUntil([&] { return boarding->discoveryVC() != nullptr; }));
    EXPECT_TRUE(settledAt(kLater));
}

TEST_F(CoordinatorTest, OfficeModeShowsTheManualWiFiButtonOnlyOnAChange) {
    const auto global = XRGlobal::globalSystem();
    global->connectivity()->officeMode()->setValue(true);
    make(Edition::Ostra, false);
    EXPECT_TRUE(boarding->officeMode());
    boarding->showWindow();
    EXPECT_TRUE(discoveryButton("wifiManualButton")->isHidden());  // a fresh screen follows the setting alone
    EXPECT_FALSE(discoveryButton("connectInfoButton")->isHidden());
    global->connectivity()->officeMode()->setValue(false);
    global->connectivity()->officeMode()->setValue(true);
    EXPECT_FALSE(discoveryButton("wifiManualButton")->isHidden());
    global->connectivity()->officeMode()->setValue(false);
    EXPECT_TRUE(discoveryButton("wifiManualButton")->isHidden());
    global->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(true);
    EXPECT_FALSE(discoveryButton("wifiManualButton")->isHidden());

    // The manual Wi-Fi pane's check box follows the setting, both ways.
    QVPerformSelector(boarding.get(), "__discovery_manualWiFi:", {});
    ASSERT_TRUE(runUntil([&] { return boarding->manualWiFiVC() != nullptr; }));
    auto* box = boarding->manualWiFiVC()->showManualConnectionInHomeButton();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    global->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(false);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(CoordinatorTest, TestModeEndsTheFlowAndSetsTheSettingAgainOneSecondLater) {
    time.setIdleJump(false);
    make(Edition::Vireo, true);
    boarding->showWindow();
    const auto global = XRGlobal::globalSystem();
    global->nexel()->testMode()->setValue(true);
    EXPECT_TRUE(boarding->nexelTestModeEnabled());
    drain();
    EXPECT_EQ(delegate->reports, 1);
    global->nexel()->testMode()->setValue(false);
    time.advance(std::chrono::milliseconds(999));
    drain();
    EXPECT_FALSE(global->nexel()->testMode()->value());
    time.advance(std::chrono::milliseconds(1));
    drain();
    EXPECT_TRUE(global->nexel()->testMode()->value());
    EXPECT_TRUE(boarding->nexelTestModeEnabled());
}

TEST_F(CoordinatorTest, TheDisplayProductInLaterModeShowsPlugFirst) {
    make(Edition::Nexel, false);
    boarding->showWindow();
    EXPECT_EQ(factory->requests, std::vector<std::string>{"JXPlugViewController"});
    EXPECT_EQ(window().rootViewController(), boarding->nexelVC());
    EXPECT_EQ(boarding->discoveryVC(), nullptr);
    EXPECT_TRUE(window().closeButtonHidden());
    drain();
    EXPECT_EQ(delegate->reports, 1);

    // Settings shows the close button; every other stage hides it.
    boarding->setConnected(true);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    EXPECT_EQ(factory->requests.back(), "settings __nexelEnableRetina: __nexelDisableRetina:");
    EXPECT_FALSE(window().closeButtonHidden());
    boarding->nexelStateDidChange(QVNexelStateBusy);
    EXPECT_EQ(factory->requests.back(), "JXConfigViewController");
    EXPECT_TRUE(window().closeButtonHidden());
    boarding->setNexelBoardingError(QVError{"QVNexelSession", 1, "old"});
    boarding->nexelStateDidChange(QVNexelStateError);
    EXPECT_EQ(factory->requests.back(), "JXUnsupportedFirmwareViewController");
    kextInstalled = false;
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    EXPECT_EQ(factory->requests.back(), "settings __nexelInstallKext: __nexelDisableRetina:");
}

TEST_F(CoordinatorTest, TheWelcomeWindowShowsOnceForTheTopAndClassicEditionsCentredOnTheDevice) {
    struct Case {
        Edition edition;
        bool shown;
        bool dark;
    };
    for (const Case c : {Case{Edition::Vireo, true, false}, Case{Edition::Ostra, true, true}, Case{Edition::Nexel, false, false},
                         Case{Edition::Mini, false, false}}) {
        SCOPED_TRACE(int(c.edition));
        QVTamrinBoarding::resetOnceTokensForTesting();
        make(c.edition, false);
        bool dontShow = false;
        boarding->showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(
            nullptr, {}, [&](bool value) { dontShow = value; });
        ASSERT_EQ(boarding->welcomeWC() != nullptr, c.shown);
        if (!c.shown) continue;
        auto& welcome = *boarding->welcomeWC();
        EXPECT_FALSE(welcome.window().isVisible());  // 0.1 s later
        EXPECT_FALSE(welcome.closeButtonHidden());
        const double start = now();
        ASSERT_TRUE(runUntil([&] { return welcome.window().isVisible(); }));
        EXPECT_NEAR(now() - start, 0.1, 0.02);
        EXPECT_EQ(activations, 1);
        boarding->closeWelcomeWindow();
        EXPECT_EQ(boarding->welcomeWC(), nullptr);
        boarding->showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(nullptr, {}, {});
        EXPECT_EQ(boarding->welcomeWC(), nullptr);  // once per process
        activations = 0;
    }
    // Centred on the device's screen, and again when Settings comes.
    QVTamrinBoarding::resetOnceTokensForTesting();
    deviceScreen = Platform::makeRect(2000, 100, 1025, 769);
    make(Edition::Ostra, false);
    boarding->showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(nullptr, {}, {});
    ASSERT_NE(boarding->welcomeWC(), nullptr);
    auto& window = boarding->welcomeWC()->window();
    const Platform::Rect frame = window.frame();
    EXPECT_EQ(frame.origin.x, std::ceil(2000 + 1025 / 2.0 - frame.size.width / 2));
    EXPECT_EQ(frame.origin.y, std::ceil(100 + 769 / 2.0 - frame.size.height / 2));
    deviceScreen = Platform::makeRect(0, 0, 1440, 900);
    boarding->setConnected(true);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    EXPECT_EQ(window.frame().origin.x, std::ceil(720 - frame.size.width / 2));
    // The pane's own close (after signing up) closes the window.
    boarding->welcomeWC()->closeButton()->click();
    EXPECT_EQ(boarding->welcomeWC(), nullptr);
    drain();
}

// MARK: HiDPI switch

namespace {

// The driver switch as the session manager sees it: each call is recorded and answered from a
// other thread with the next scripted error code (0: success).
struct ScriptedKext {
    std::vector<bool> calls;
    std::vector<long> answers;
    QVNexelSessionManagerEnvironment environment() {
        QVNexelSessionManagerEnvironment env;
        env.setKextEnabled = [this](bool enabled, std::function<void(const JXResult&)> completion) {
            calls.push_back(enabled);
            const long code = answers.empty() ? 0 : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            // Answered from another thread, joined so that the answer is queued before the test waits.
            std::thread([code, completion] {
                completion(code == 0 ? JXResult::success()
                                     : JXResult::failure(QVError{"JXKextCoordinator", code, "code " + std::to_string(code)}));
            }).join();
        };
        return env;
    }
};

}  // namespace

struct RetinaTest : CoordinatorTest {
    ScriptedKext kext;
    std::shared_ptr<QVNexelSessionManager> manager;
    std::shared_ptr<CoordinatorPane> settings;

    void SetUp() override {
        CoordinatorTest::SetUp();
        manager = QVNexelSessionManager::managerWithDelegateNexelService(nullptr, nullptr, kext.environment());
    }
    void TearDown() override {
        settings.reset();
        CoordinatorTest::TearDown();
        manager.reset();
    }
    void showSettings() {
        make(Edition::Nexel, false);
        boarding->setNexelSessionManager(manager);
        boarding->showWindow();
        boarding->setConnected(true);
        boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
        settings = root();
        ASSERT_NE(settings, nullptr);
        ASSERT_EQ(settings->paneClassName(), "JXSettingsViewController");
    }
    // Panes replaced on the main loop after the switch answered.
    bool modalIs(const char* className) {
        return runUntil([&] { return modal() && modal()->paneClassName() == className; });
    }
    // Panes put up synchronously by a button.
    bool modalNow(const char* className) { return modal() && modal()->paneClassName() == className; }
};

TEST_F(RetinaTest, InstalledEnablesAtOnceAndANewInstallGoesFirst) {
    showSettings();
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalNow("JXEnableRetinaViewController"));
    EXPECT_EQ(factory->requests.back(), "JXEnableRetinaViewController __dismissSplashModal: __nexelEnableRetina:");
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));  // success closes it
    EXPECT_EQ(kext.calls, std::vector<bool>{true});
    EXPECT_EQ(root(), settings);

    kextInstalled = false;
    boarding->nexelStateDidChange(QVNexelStateBusy);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    settings = root();
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalNow("JXInstallKextViewController"));
    EXPECT_TRUE(kext.calls.size() == 1);
    modal()->press(modal()->backAction);  // back: nothing changes
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalNow("JXInstallKextViewController"));
    modal()->press(modal()->nextAction);
    ASSERT_TRUE(modalNow("JXEnableRetinaViewController"));
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));
    EXPECT_EQ(kext.calls, (std::vector<bool>{true, true}));
}

TEST_F(RetinaTest, BlockedDriverUnblocksAndRetriesRestartAndOtherErrorsHavePanes) {
    showSettings();
    kext.answers = {2, 0};
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalIs("JXUnblockKextViewController"));
    EXPECT_EQ(factory->requests.back(), "JXUnblockKextViewController __dismissSplashModal: __nexelEnableRetina:");
    modal()->press(modal()->nextAction);  // the user approved the driver: the switch runs again
    ASSERT_TRUE(modalNow("JXEnableRetinaViewController"));
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));
    EXPECT_EQ(kext.calls, (std::vector<bool>{true, true}));

    kext.answers = {3};
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalIs("JXKextRebootViewController"));
    EXPECT_EQ(factory->requests.back(), "JXKextRebootViewController __dismissSplashModal: ");

    kext.answers = {9};
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalNow("JXEnableRetinaViewController"));
    const auto enabling = modal();
    ASSERT_TRUE(runUntil([&] { return !enabling->errors.empty(); }));
    EXPECT_EQ(enabling->errors[0].code, 9);
    EXPECT_EQ(enabling->errors[0].description, "code 9");
    EXPECT_EQ(modal(), enabling);  // stays for a retry or leaving
}

TEST_F(RetinaTest, DisableClosesOnSuccessAndShowsAFailure) {
    showSettings();
    settings->press(settings->backAction);
    ASSERT_TRUE(modalNow("JXDisableRetinaViewController"));
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));
    kext.answers = {4};
    settings->press(settings->backAction);
    ASSERT_TRUE(modalNow("JXDisableRetinaViewController"));
    const auto disabling = modal();
    ASSERT_TRUE(runUntil([&] { return !disabling->errors.empty(); }));
    EXPECT_EQ(disabling->errors[0].code, 4);
    EXPECT_EQ(kext.calls, (std::vector<bool>{false, false}));
}

TEST_F(RetinaTest, AnUnsupportedModelWarnsAtTheDoubledRealSizeAndCancelChangesNothing) {
    showSettings();
    clientScreen = {1366, 1024};
    supportsResolution = false;
    alertAnswer = NSAlertFirstButtonReturn;  // "Cancel"
    settings->press(settings->nextAction);
    ASSERT_EQ(testedSizes.size(), 1u);
    EXPECT_EQ(testedSizes[0], (QVMacModelSize{2732, 2048}));
    ASSERT_EQ(alerts.size(), 1u);
    const std::vector<std::string> texts = {"serverBoardingNexel/retinaWarning/title", "serverBoardingNexel/retinaWarning/message",
                                            "Cancel", "serverBoardingNexel/retinaWarning/enableButton"};
    for (const auto& text : texts)
        EXPECT_NE(std::find(alerts[0].begin(), alerts[0].end(), QVLocalizedString(text)), alerts[0].end()) << text;
    EXPECT_EQ(modal(), nullptr);
    EXPECT_EQ(root(), settings);
    EXPECT_TRUE(kext.calls.empty());

    alertAnswer = NSAlertFirstButtonReturn + 1;  // enable anyway
    settings->press(settings->nextAction);
    ASSERT_TRUE(modalNow("JXEnableRetinaViewController"));
    EXPECT_TRUE(runUntil([&] { return modal() == nullptr; }));
    EXPECT_EQ(kext.calls, std::vector<bool>{true});
}

TEST_F(CoordinatorTest, DeviceSetupCallbacksFromAnyThreadReachTheFlowOnTheMainLoop) {
    hasSetupNexel = false;
    make(Edition::Nexel, true);
    boarding->showWindow();
    const auto manager = boarding->deviceSetupManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(boarding->flow()->context()->isNexelPlugged());
    std::thread([&] { boarding->deviceSetupManagerDidDetectNexelPlug(*manager); }).join();
    EXPECT_FALSE(boarding->flow()->context()->isNexelPlugged());  // not on the calling thread
    drain();
    EXPECT_TRUE(boarding->flow()->context()->isNexelPlugged());
    std::thread([&] { boarding->deviceSetupManagerDidDetectNexelUnPlug(*manager); }).join();
    drain();
    EXPECT_FALSE(boarding->flow()->context()->isNexelPlugged());

    // An error stops and drops the manager, skips the device panes and shows a critical error
    // from which the user may continue.
    ASSERT_TRUE(runUntil([&] { return boarding->flow()->currentPane() != nullptr; }));
    std::thread([&] {
        boarding->deviceSetupManagerHadError(*manager, QVError{"JXDeviceSetupManager", JXDeviceSetupManagerErrorInvalidated, "gone"});
    }).join();
    EXPECT_EQ(boarding->deviceSetupManager(), manager);
    drain();
    EXPECT_EQ(boarding->deviceSetupManager(), nullptr);
    EXPECT_EQ(factory->requests.back(), "error 'gone' 11");
    EXPECT_EQ(boarding->flow()->skipPanes(), (std::vector<std::string>{"JXPlugViewController", "JXDeviceSetupViewController"}));
    EXPECT_TRUE(runUntil([&] { return root() && root()->paneClassName() == "JXErrorViewController"; }));
    EXPECT_EQ(logLinesContaining("*** Programmer note: check if XPC target is included in app"), 1);
}

TEST_F(CoordinatorTest, AWindowOpenedAgainShowsTheFlowsPaneOrTheLaterScreenNeverAnEmptyWindow) {
    // Closed during the flow: the flow's pane comes back, at its size.
    hasSetupNexel = false;
    make(Edition::Nexel, false);  // a device set-up alone
    boarding->showWindow();
    EXPECT_EQ(windowSize(), kLater);
    ASSERT_TRUE(runUntil([&] { return root() != nullptr && root()->builtIn; }));
    const auto pane = root();
    boarding->closeWindow();
    boarding->showWindow();
    EXPECT_EQ(window().rootViewController(), pane);
    EXPECT_EQ(windowSize(), pane->expectedSize());
    EXPECT_TRUE(window().closeButtonHidden());

    // After a connection took the window past the flow: the later-launch screen.
    boarding->setConnected(true);
    boarding->closeWindow();
    boarding->showWindow();
    EXPECT_EQ(window().rootViewController(), boarding->nexelVC());
    EXPECT_EQ(factory->requests.back(), "JXPlugViewController");
    drain();
}

namespace {

// The real panes, with the unblock pane's approval check played by the test (the user's approval
// in the system's policy).
struct ApprovingFactory final : QVTamrinBoardingPaneFactory {
    std::shared_ptr<QVTamrinBoardingPaneFactory> real = QVTamrinBoardingPaneFactory::standard();
    std::shared_ptr<std::atomic<bool>> approved = std::make_shared<std::atomic<bool>>(false);
    Pane paneWithClassName(const std::string& name) override { return real->paneWithClassName(name); }
    Pane deviceSetupPane(const std::shared_ptr<JXDeviceSetupManager>& manager) override { return real->deviceSetupPane(manager); }
    Pane errorPane(const std::string& text, bool critical, bool canContinue) override {
        return real->errorPane(text, critical, canContinue);
    }
    Pane settingsPane(const std::shared_ptr<QVNexelSessionManager>& manager, std::weak_ptr<QVSelectorTarget> target,
                      const std::string& enable, const std::string& disable) override {
        return real->settingsPane(manager, std::move(target), enable, disable);
    }
    Pane retinaPane(RetinaPane kind, std::weak_ptr<QVSelectorTarget> target, const std::string& back,
                    const std::string& next) override {
        auto pane = real->retinaPane(kind, std::move(target), back, next);
        if (kind == RetinaPane::UnblockKext)
            static_cast<JXUnblockKextViewController&>(*pane).setUnblockCheck([approved = approved] { return approved->load(); });
        return pane;
    }
    void displayError(const Pane& pane, const QVError& error) override { real->displayError(pane, error); }
};

}  // namespace

TEST_F(RetinaTest, WithTheRealPanesABlockedDriverIsRetriedOnceTheUserApproves) {
    const auto approving = std::make_shared<ApprovingFactory>();
    auto p = product(Edition::Nexel);
    p.paneFactory = approving;
    boarding = QVTamrinBoarding::create(delegate, false, std::move(p));
    boarding->setNexelSessionManager(manager);
    boarding->showWindow();
    boarding->setConnected(true);
    boarding->nexelStateDidChange(QVNexelStateDisplayEnabled);
    ASSERT_EQ(window().rootViewController()->paneClassName(), "JXSettingsViewController");
    kext.answers = {2, 0};
    QVPerformSelector(boarding.get(), "__nexelEnableRetina:", {});
    ASSERT_TRUE(runMainLoopUntil([&] {
        return window().modalViewController() && window().modalViewController()->paneClassName() == "JXUnblockKextViewController";
    }));
    const auto unblock = std::dynamic_pointer_cast<JXUnblockKextViewController>(window().modalViewController());
    ASSERT_TRUE(runMainLoopUntil([&] { return unblock->isPolling(); }));
    EXPECT_EQ(kext.calls.size(), 1u);
    approving->approved->store(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return kext.calls.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(runMainLoopUntil([&] { return window().modalViewController() == nullptr; }));
}

TEST_F(CoordinatorTest, TheNetworkLabelShowsOnlyWhileNoTabletIsConnected) {
    make(Edition::Ostra, false);
    boarding->showWindow();
    ASSERT_NE(boarding->discoveryVC(), nullptr);
    const auto labelShown = [&] {
        const auto pane = boarding->discoveryVC();
        return pane && pane->wifiNetworkLabel()->isVisibleTo(pane->view()) && pane->wifiNetworkIcon()->isVisibleTo(pane->view());
    };
    const auto labelHidden = [&] {
        const auto pane = boarding->discoveryVC();
        return pane && !pane->wifiNetworkLabel()->isVisibleTo(pane->view()) && !pane->wifiNetworkIcon()->isVisibleTo(pane->view());
    };
    EXPECT_TRUE(labelShown());
    boarding->setConnected(true);
    EXPECT_TRUE(runUntil(labelHidden));
    boarding->setConnected(false);
    EXPECT_TRUE(runUntil(labelShown));
}

TEST_F(CoordinatorTest, AStageErrorNamesTheCauseInTheTablesWords) {
    make(Edition::Nexel, false);
    boarding->showWindow();
    boarding->setNexelBoardingError(QVError{JXDeviceErrorDomain, JXDeviceErrorDoesNotFit, "The display does not fit on the desktop"});
    boarding->nexelStateDidChange(QVNexelStateError);
    EXPECT_EQ(factory->requests.back(), "error '" + QVLocalizedString("serverBoardingNexelError/doesNotFit") + "' 00");
    // As the session reports it: its own domain and code 0 with the device's text, and the
    // step's error behind it.
    const QVError sessionError{"QVNexelSession", 0, "The display does not fit on the desktop"};
    boarding->setNexelBoardingError(sessionError, QVError{JXDeviceErrorDomain, JXDeviceErrorDoesNotFit, sessionError.description});
    boarding->nexelStateDidChange(QVNexelStateBusy);
    boarding->nexelStateDidChange(QVNexelStateError);
    EXPECT_EQ(factory->requests.back(), "error '" + QVLocalizedString("serverBoardingNexelError/doesNotFit") + "' 00");
    boarding->setNexelBoardingError(QVError{"QVNexelSession", 7, "Something else"});
    boarding->nexelStateDidChange(QVNexelStateBusy);
    boarding->nexelStateDidChange(QVNexelStateError);
    EXPECT_EQ(factory->requests.back(), "error 'Something else' 00");
}
