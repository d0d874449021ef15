// The discovery, connect and manual Wi-Fi panes: the network label's place and text, office
// mode, the connect sheet's timing in a flow, the QR pane pushed from the connect pane, the
// address fields, the check box and the refresh timer.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <ServerBoardingUI_v2/QVConnectViewController.h>
#include <ServerBoardingUI_v2/QVDiscoveryViewController.h>
#include <ServerBoardingUI_v2/QVHairlineDividerView.h>
#include <ServerBoardingUI_v2/QVManualWiFiViewController.h>
#include <ServerBoardingUI_v2/QVOrCircleView.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <RuntimeSystem_v2/QVRuntimeSystemStorage.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QCheckBox>
#include <QLabel>

namespace {

struct FakeLink final : Platform::Net::WirelessLink {
    NetworkStatus status;
    double transmitRateMbps() const override { return 0; }
    NetworkStatus networkStatus() const override { return status; }
};

struct NetworkTest : BoardingKitTest {
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::shared_ptr<Platform::Net::FakeReachability> reachability = std::make_shared<Platform::Net::FakeReachability>(true);
    void SetUp() override {
        BoardingKitTest::SetUp();
        QVBoardingNetwork::setWirelessLinkForTesting(link);
        QVBoardingNetwork::setReachabilityFactoryForTesting([this] { return reachability; });
        XRGlobal::globalSystem()->connectivity()->officeMode()->setValue(false);
    }
    void TearDown() override {
        XRGlobal::globalSystem()->connectivity()->officeMode()->setValue(false);
        QVBoardingNetwork::setWirelessLinkForTesting(nullptr);
        QVBoardingNetwork::setReachabilityFactoryForTesting(nullptr);
        QVManualWiFiViewController::setSourcesForTesting(std::nullopt);
        BoardingKitTest::TearDown();
    }
};

struct RecordingFlowDelegate final : QVBoardingPaneDelegate {
    std::shared_ptr<QVBoardingPane> pushed;
    void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>&) override {}
    void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>&) override {}
    void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>& pane, const std::shared_ptr<QVBoardingPane>&) override {
        pushed = pane;
    }
};

QVQRCodeImageRep::Sources sources(QVQRCodeInterfaces interfaces) {
    QVQRCodeImageRep::Sources s;
    s.hostName = [] { return std::optional<std::string>("host"); };
    s.interfaces = [interfaces] { return interfaces; };
    s.secret = [] { return std::optional<std::string>("secret"); };
    s.isWireless = [](std::string_view name) { return name == "wlan0"; };
    return s;
}

}  // namespace

// The label says what is true of this computer's network, in the program's own words: the
// Wi-Fi network's name, Wi-Fi off where there is a Wi-Fi interface, and on a wired computer
// (no Wi-Fi interface) its wired network or none, never Wi-Fi.
TEST_F(NetworkTest, NetworkLabelEndsThirtySixPointsFromTheEdge) {
    struct Case {
        uint32_t mode;
        std::optional<std::string> ssid;
        bool wifiInterface;
        bool reachable;
        bool office;
        std::string text;
        std::string icon;
    };
    const Case cases[] = {
        {1, std::string("Home"), true, true, false, "Home", "discovery-wifi"},
        {1, std::string("A much longer network name of 32"), true, true, false, "A much longer network name of 32", "discovery-wifi"},
        {1, std::nullopt, true, true, true, " (office mode)", "discovery-wifi"},
        {0, std::nullopt, true, true, false, "Wi-Fi is off", "discovery-wifi-off"},
        {0, std::nullopt, true, false, false, "Wi-Fi is off", "discovery-wifi-off"},
        {0, std::nullopt, false, true, false, "Wired network", "discovery-wired"},
        {0, std::nullopt, false, true, true, "Wired network (office mode)", "discovery-wired"},
        {0, std::nullopt, false, false, false, "No network", "discovery-wired-off"},
        {1, std::string("ab\x1b\xe2\x80\xae" "c\xff"), true, true, false, "ab\\u{001B}\\u{202E}c\xef\xbf\xbd", "discovery-wifi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        link->status = {c.mode, c.ssid, c.wifiInterface};
        reachability = std::make_shared<Platform::Net::FakeReachability>(c.reachable);
        XRGlobal::globalSystem()->connectivity()->officeMode()->setValue(c.office);
        auto pane = QVBoardingViewController::make<QVDiscoveryViewController>();
        QWidget* view = pane->view();
        ASSERT_TRUE(pane->wifiNetworkLabel());
        EXPECT_EQ(pane->wifiNetworkLabel()->text().toStdString(), c.text);
        EXPECT_EQ(view->width() - pane->wifiNetworkLabel()->geometry().right() - 1, 36);
        EXPECT_EQ(pane->wifiNetworkIcon()->geometry().right() + 1, pane->wifiNetworkLabel()->x());
        EXPECT_EQ(pane->wifiNetworkIcon()->property("imageName").toString().toStdString(), c.icon);
        pane->shutdown();
    }
}

TEST_F(NetworkTest, OfficeModeTogglesChangeBothPanesAtOnce) {
    link->status = {1, std::string("Home"), true};
    auto discovery = QVBoardingViewController::make<QVDiscoveryViewController>();
    auto connect = QVBoardingViewController::make<QVConnectViewController>();
    discovery->view();
    connect->view();
    EXPECT_EQ(connect->wifiTitleLabel()->text(), "Over Wi-Fi");
    XRGlobal::globalSystem()->connectivity()->officeMode()->setValue(true);
    EXPECT_EQ(discovery->wifiNetworkLabel()->text(), "Home (office mode)");
    EXPECT_EQ(connect->wifiTitleLabel()->text(), "Over Wi-Fi in office mode");
    EXPECT_EQ(connect->wifiSubtitleLabel()->text(), "Office mode hides this computer from the network: connect manually with its address.");
    XRGlobal::globalSystem()->connectivity()->officeMode()->setValue(false);
    EXPECT_EQ(discovery->wifiNetworkLabel()->text(), "Home");
    EXPECT_EQ(connect->wifiTitleLabel()->text(), "Over Wi-Fi");
    // The reachability monitor runs from set-up to shut-down, and its reports re-read the link.
    EXPECT_TRUE(reachability->isNotifierRunning());
    link->status = {0, std::nullopt, true};
    reachability->setReachable(false);
    ASSERT_TRUE(runUntil([&] { return discovery->wifiNetworkLabel()->text() == "Wi-Fi is off"; }));
    // On a wired computer the same reports follow its network.
    link->status = {};
    reachability->setReachable(true);
    ASSERT_TRUE(runUntil([&] { return discovery->wifiNetworkLabel()->text() == "Wired network"; }));
    reachability->setReachable(false);
    ASSERT_TRUE(runUntil([&] { return discovery->wifiNetworkLabel()->text() == "No network"; }));
    discovery->shutdown();
    EXPECT_FALSE(reachability->isNotifierRunning());
}

TEST_F(NetworkTest, FlowConnectSheetStartsAfterFiveMillisecondsWithFastAnimations) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true), "QVFastAnimations");
    auto connect = QVBoardingViewController::make<QVConnectViewController>();
    connect->prepareWithContext(QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(false, false));
    connect->buildInAnimationInit();
    QWidget* wifi = connect->wifiInfoView();
    const int wifiY = wifi->y();
    EXPECT_TRUE(connect->moreInfoButton()->isHidden());
    bool done = false;
    const double start = now();
    connect->buildInAnimation([&] { done = true; });
    time.setIdleJump(false);
    time.advance(std::chrono::microseconds(4900));
    time.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(wifi->y(), wifiY);  // still at its start: the first frame follows the start by one frame
    time.advance(std::chrono::microseconds(100));
    time.advance(std::chrono::milliseconds(17));
    EXPECT_NE(wifi->y(), wifiY);
    time.setIdleJump(true);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(wifi->y(), wifiY + 200);
    EXPECT_NEAR(now() - start, 0.005 + 0.02 + 0.05, 0.02);
    EXPECT_TRUE(connect->isDiscoveryPane());
}

TEST_F(NetworkTest, ConnectSeparatorIsTheWordInARingBetweenTwoHairlines) {
    auto connect = QVBoardingViewController::make<QVConnectViewController>();
    connect->view();
    QWidget* separator = connect->orView();
    ASSERT_TRUE(separator);
    // The classes have no meta-object of their own: told apart by their C++ types.
    std::vector<QVOrCircleView*> rings;
    std::vector<QVHairlineDividerView*> hairlines;
    for (QWidget* child : separator->findChildren<QWidget*>()) {
        if (auto* ring = dynamic_cast<QVOrCircleView*>(child)) rings.push_back(ring);
        if (auto* hairline = dynamic_cast<QVHairlineDividerView*>(child)) hairlines.push_back(hairline);
    }
    ASSERT_EQ(rings.size(), 1u);
    auto* word = rings.front()->findChild<QLabel*>();
    ASSERT_TRUE(word);
    EXPECT_EQ(word->text(), "or");
    const QRect ring = rings.front()->geometry();
    // The word sits inside the ring's oval.
    EXPECT_TRUE(QVOrCircleView::ovalRect(ring.size()).contains(QRectF(word->geometry())));
    ASSERT_EQ(hairlines.size(), 2u);
    for (const QVHairlineDividerView* hairline : hairlines) {
        EXPECT_LE(hairline->width(), 2);
        EXPECT_EQ(hairline->geometry().center().x(), ring.center().x());
        EXPECT_FALSE(hairline->geometry().intersects(ring));
    }
    // Above and below the ring, the two instruction panels on either side.
    EXPECT_LT(std::min(hairlines[0]->y(), hairlines[1]->y()), ring.top());
    EXPECT_GT(std::max(hairlines[0]->geometry().bottom(), hairlines[1]->geometry().bottom()), ring.bottom());
    EXPECT_LE(connect->wifiInfoView()->geometry().right(), separator->geometry().left());
    EXPECT_GE(connect->usbInfoView()->geometry().left(), separator->geometry().right());
}

TEST_F(NetworkTest, ManualWiFiButtonPushesTheQRPaneInAFlowOnly) {
    QVManualWiFiViewController::setSourcesForTesting(sources({}));
    auto connect = QVBoardingViewController::make<QVConnectViewController>();
    auto delegate = std::make_shared<RecordingFlowDelegate>();
    connect->setPaneDelegate(delegate);
    connect->view();
    connect->manualWiFiButton()->click();
    EXPECT_EQ(delegate->pushed, nullptr);
    connect->prepareWithContext(QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(false, false));
    connect->manualWiFiButton()->click();
    ASSERT_TRUE(delegate->pushed);
    EXPECT_EQ(delegate->pushed->paneClassName(), "QVManualWiFiViewController");
}

TEST_F(NetworkTest, ManualWiFiAddressFieldsCheckBoxAndTimer) {
    QVManualWiFiViewController::setSourcesForTesting(sources({{"wlan0", "192.168.1.20"}}));
    auto pane = QVBoardingViewController::make<QVManualWiFiViewController>();
    pane->view();
    EXPECT_EQ(pane->interfaceTextField()->text(), "wlan0");
    const char* parts[] = {"192", "168", "1", "20"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pane->fieldTextField(i)->text(), parts[i]);
    EXPECT_FALSE(pane->QRCodeImageView()->pixmap().isNull());

    QVManualWiFiViewController::setSourcesForTesting(sources({}));
    auto empty = QVBoardingViewController::make<QVManualWiFiViewController>();
    empty->view();
    EXPECT_EQ(empty->interfaceTextField()->text(), "-");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(empty->fieldTextField(i)->text(), "-");
    EXPECT_TRUE(empty->QRCodeImageView()->pixmap().isNull());

    auto setting = XRGlobal::globalSystem()->connectivity()->showManualWiFiInDiscoveryScreen();
    setting->setValue(false);
    pane->showManualConnectionInHomeButton()->click();
    EXPECT_TRUE(setting->value());
    // The setting is stored with the runtime tree, so it outlives the program.
    const auto stored = persistentPlistRepresentationForTruth(*XRGlobal::globalSystem()->connectivity(), 0);
    ASSERT_TRUE(stored.count("showManualWiFiInDiscoveryScreen"));
    EXPECT_EQ(stored.at("showManualWiFiInDiscoveryScreen"), Platform::Plist::Value(true));
    pane->showManualConnectionInHomeButton()->click();
    EXPECT_FALSE(setting->value());

    const int before = logLinesContaining("already started");
    pane->startRefreshTimer();
    pane->startRefreshTimer();
    EXPECT_TRUE(pane->hasRefreshTimer());
    EXPECT_EQ(logLinesContaining("already started"), before + 1);
    pane->stopRefreshTimer();
    EXPECT_FALSE(pane->hasRefreshTimer());
    pane->stopRefreshTimer();
}
