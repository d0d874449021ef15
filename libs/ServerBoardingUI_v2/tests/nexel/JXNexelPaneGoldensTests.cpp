// Screenshots of the display device's panes as their window shows them, compared pixel for pixel
// (QV_UPDATE_GOLDENS=1 rewrites them; look at each before committing).
#include "NexelPaneTestSupport.h"

#include <KitTestSupport.h>

#include <CorvexFoundation/QVMacModel.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Kit/TextFit.h>
#include <ServerBoardingUI_v2/JXConfigViewController.h>
#include <ServerBoardingUI_v2/JXDeviceSetupViewController.h>
#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/JXFWUpdateNeededViewController.h>
#include <ServerBoardingUI_v2/JXPlugViewController.h>
#include <ServerBoardingUI_v2/JXRetinaViewControllers.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/JXSetupViewController.h>
#include <ServerBoardingUI_v2/JXSpinnerView.h>
#include <ServerBoardingUI_v2/JXStayInTouchViewController.h>
#include <ServerBoardingUI_v2/JXUnsupportedFirmwareViewController.h>

namespace {

constexpr Platform::Size stageSize{650, 400};
constexpr Platform::Size flowSize{500, 500};

struct GoldenTest : BoardingKitTest {
    void SetUp() override {
        BoardingKitTest::SetUp();
        JXLauncherPreferences::defaultPreferences().setHostNativeIdentity(2);
        XRGlobal::globalSystem()->workspace()->visible()->setValue(true);
    }
    void TearDown() override {
        XRGlobal::globalSystem()->workspace()->visible()->setValue(false);
        XRGlobal::globalSystem()->screen()->allScreens()->resetToDefault();
        BoardingKitTest::TearDown();
    }
    // Lets the pane's fades end, then renders it.
    QImage settled(const std::shared_ptr<QVBoardingViewController>& pane, Platform::Size size) {
        pane->view();
        Platform::RunLoop::main().runFor(std::chrono::seconds(3));
        return renderPaneAt(pane, size);
    }
    std::shared_ptr<JXSettingsViewController> settings(JXSettingsViewController::ClientScreen screen, const char* model) {
        auto pane = QVBoardingViewController::make<JXSettingsViewController>();
        pane->setClientScreenProvider([screen] { return screen; });
        pane->setMacModel(QVMacModel::modelWithIdentifier(model));
        return pane;
    }
};

std::string editionName(const QVBoardingEdition& edition) {
    return edition.nexelView ? "nexel" : edition.quillonVireo ? "vireo" : "classic";
}

}  // namespace

TEST_F(GoldenTest, FlowPanes) {
    QVBoardingEdition::setCurrent(nexelEdition());
    EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXSetupViewController>(), flowSize), "setup");
    EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXFWUpdateNeededViewController>(), flowSize), "fwupdate");
    EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXPlugViewController>(), flowSize), "plug-flow");
    auto stay = QVBoardingViewController::make<JXStayInTouchViewController>();
    EXPECT_MATCHES_GOLDEN(settled(stay, flowSize), "stayintouch");
}

TEST_F(GoldenTest, DeviceSetupWaitingRunningSucceeded) {
    QVBoardingEdition::setCurrent(nexelEdition());
    auto waiting = JXDeviceSetupViewController::deviceSetupViewControllerWithManager(nullptr);
    waiting->view();
    waiting->startSetup();
    EXPECT_MATCHES_GOLDEN(renderPaneAt(waiting, flowSize), "devicesetup-waiting");
    auto running = JXDeviceSetupViewController::deviceSetupViewControllerWithManager(nullptr);
    running->view();
    running->startingTestSuiteWithTestCount(5);
    running->testWithNameFinishedWithResult(2, "Firmware version", JXDeviceSetupManager::ResultSuccess);
    ASSERT_TRUE(runUntil([&] { return running->progressView()->value() == 2; }));
    EXPECT_MATCHES_GOLDEN(renderPaneAt(running, flowSize), "devicesetup-running");
    auto succeeded = JXDeviceSetupViewController::deviceSetupViewControllerWithManager(nullptr);
    succeeded->view();
    succeeded->finishedTestSuiteWithResult(JXDeviceSetupManager::ResultSuccess);
    ASSERT_TRUE(runUntil([&] { return succeeded->didSucceed(); }));
    EXPECT_MATCHES_GOLDEN(settled(succeeded, flowSize), "devicesetup-succeeded");
}

TEST_F(GoldenTest, StagePanesPerEdition) {
    for (const auto& edition : {nexelEdition(), classicEdition(), vireoEdition()}) {
        QVBoardingEdition::setCurrent(edition);
        const std::string suffix = "-" + editionName(edition);
        if (edition.nexelView) {
            EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXPlugViewController>(), stageSize), "stage-plug" + suffix);
        }
        EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXConfigViewController>(), stageSize), "stage-config" + suffix);
        auto error = QVBoardingViewController::make<JXErrorViewController>("The display stopped answering.");
        EXPECT_MATCHES_GOLDEN(settled(error, stageSize), "stage-error" + suffix);
        EXPECT_MATCHES_GOLDEN(settled(QVBoardingViewController::make<JXUnsupportedFirmwareViewController>(), stageSize),
                              "stage-unsupported" + suffix);
    }
}

TEST_F(GoldenTest, SupportPillOfThePlugPaneShowsItsWholeTextOnceClicked) {
    QVBoardingEdition::setCurrent(nexelEdition());
    for (const std::optional<std::string>& address : {std::optional<std::string>(), std::optional<std::string>("help@example.org")}) {
        SCOPED_TRACE(address.value_or("(none)"));
        auto& defaults = Platform::UserDefaults::standard();
        if (address) defaults.setObjectForKey(Platform::Plist::Value(*address), QVBoardingViewController::supportAddressKey);
        else defaults.removeObjectForKey(QVBoardingViewController::supportAddressKey);
        auto plug = QVBoardingViewController::make<JXPlugViewController>();
        QWidget* view = plug->view();
        view->resize(int(flowSize.width), int(flowSize.height));
        QAbstractButton* support = plug->supportButton();
        ASSERT_TRUE(support);
        support->click();
        ASSERT_TRUE(runUntil([&] { return !support->text().isEmpty(); }));
        EXPECT_EQ(support->text().toStdString(), address.value_or("No support address is set"));
        std::vector<std::string> clipped;
        for (const auto& text : Platform::Kit::clippedTexts(*view)) clipped.push_back(describe(text));
        EXPECT_EQ(clipped, std::vector<std::string>{});
        EXPECT_GE(support->width(), 150);
        if (!address) {
            EXPECT_MATCHES_GOLDEN(settled(plug, flowSize), "plug-support-clicked");
        }
        defaults.removeObjectForKey(QVBoardingViewController::supportAddressKey);
    }
}

TEST_F(GoldenTest, CriticalErrorPane) {
    QVBoardingEdition::setCurrent(nexelEdition());
    auto error = QVBoardingViewController::make<JXErrorViewController>("The display did not pass its set-up checks.");
    error->setCriticalError(true);
    EXPECT_MATCHES_GOLDEN(settled(error, flowSize), "error-critical");
}

TEST_F(GoldenTest, SettingsPane) {
    QVBoardingEdition::setCurrent(nexelEdition());
    const Platform::Size tablet{1024, 768};
    auto& launcher = JXLauncherPreferences::defaultPreferences();
    struct Case {
        const char* name;
        bool retina, left;
        double scale;
        const char* model;
    };
    for (const auto& c : {Case{"settings-hidpi-off-right", false, false, 1.0, "MacBookPro16,1"},
                          Case{"settings-hidpi-on-left", true, true, 1.0, "MacBookPro16,1"},
                          Case{"settings-unsupported", false, false, 2.0, "Unknown"}}) {
        launcher.setRetinaEnabledForClientScreenSize(c.retina, tablet);
        if (c.left) setRuntimeScreens({{1024, 1440, 0}, {0, 1024, -1}});
        else setRuntimeScreens({{0, 1440, 0}, {1440, 1024, -1}});
        EXPECT_MATCHES_GOLDEN(settled(settings({tablet, c.scale, {}}, c.model), stageSize), c.name);
    }
    // Before the tablet's app shows: what the pane waits for.
    XRGlobal::globalSystem()->workspace()->visible()->setValue(false);
    EXPECT_MATCHES_GOLDEN(settled(settings({tablet, 1.0, {}}, "MacBookPro16,1"), stageSize), "settings-waiting");
    XRGlobal::globalSystem()->workspace()->visible()->setValue(true);
    launcher.disableRetinaForAllClientScreenSizes();
    QVBoardingEdition::setCurrent(classicEdition());
    EXPECT_MATCHES_GOLDEN(settled(settings({tablet, 1.0, {}}, "MacBookPro16,1"), stageSize), "settings-classic");
}

TEST_F(GoldenTest, RetinaModalsWorkingAndError) {
    QVBoardingEdition::setCurrent(nexelEdition());
    EXPECT_MATCHES_GOLDEN(renderPaneAt(QVBoardingViewController::make<JXInstallKextViewController>(), stageSize), "retina-install");
    EXPECT_MATCHES_GOLDEN(renderPaneAt(QVBoardingViewController::make<JXUnblockKextViewController>(), stageSize), "retina-unblock");
    EXPECT_MATCHES_GOLDEN(renderPaneAt(QVBoardingViewController::make<JXKextRebootViewController>(), stageSize), "retina-reboot");
    const QVError error{"JXKext", 5, "The driver did not load."};
    auto enable = QVBoardingViewController::make<JXEnableRetinaViewController>();
    auto disable = QVBoardingViewController::make<JXDisableRetinaViewController>();
    for (const auto& [pane, name] : std::vector<std::pair<std::shared_ptr<JXRetinaProgressViewController>, std::string>>{
             {enable, "retina-enable"}, {disable, "retina-disable"}}) {
        pane->view();
        EXPECT_MATCHES_GOLDEN(pane->view()->grab().toImage(), name + "-working");
        pane->displayError(error);
        EXPECT_MATCHES_GOLDEN(renderPaneAt(pane, stageSize), name + "-error");
    }
    QVBoardingEdition::setCurrent(classicEdition());
    auto classic = QVBoardingViewController::make<JXEnableRetinaViewController>();
    EXPECT_MATCHES_GOLDEN(renderPaneAt(classic, stageSize), "retina-enable-working-classic");
}
