// The preferences window in the offscreen platform, in a tablet product's process: its tabs and
// sizes per opening, the two-way bindings to the runtime tree, the manual-rate area, the
// display-device tab's launcher view, and resetting the trusted devices with a tablet connected.
#include <ServerPreferencesUI/QVPreferencesWindowController.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <L10n/QVL10nWidgets.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Device/JXLauncherPrefsViewController.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "KitTestSupport.h"

namespace {

int logLinesWith(const std::string& text) {
    int found = 0;
    for (const auto& line : QVCrashReporterLogLines()) found += line.find(text) != std::string::npos;
    return found;
}

class PreferencesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Interface files are localised as the shell has them localised.
        l10nHook_ = Platform::Kit::InterfaceLoader::addLoadHook([](QWidget& root) { QVL10nLocalizeWidgetTree(&root); });
        // The display product's desktop entry goes into a data folder of this test's own (test
        // programs run side by side).
        if (const char* dirs = std::getenv("XDG_DATA_DIRS")) savedDataDirs_ = dirs;
        setenv("XDG_DATA_DIRS", dataFolder_.path().c_str(), 1);
        const auto global = XRGlobal::globalSystem();
        global->connectivity()->resetToDefault();
        global->video()->resetToDefault();
        setNexelAppInstalled(false);
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        controller.reset();
        if (savedDataDirs_)
            setenv("XDG_DATA_DIRS", savedDataDirs_->c_str(), 1);
        else
            unsetenv("XDG_DATA_DIRS");
        Platform::Kit::InterfaceLoader::removeLoadHook(l10nHook_);
    }

    void setNexelAppInstalled(bool installed) {
        const auto entry =
            dataFolder_.path() / "applications" / (std::string(QVIdentityNexelViewMacBundleID) + ".desktop");
        std::error_code ec;
        if (!installed) {
            std::filesystem::remove(entry, ec);
            return;
        }
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Nexel View\n";
    }
    void open(uint64_t modifierFlags, QVPreferencesWindowController::Services services = {}) {
        services.launcherPreferences = &launcherPreferences_;
        controller = QVPreferencesWindowController::create(std::move(services), modifierFlags);
        ASSERT_TRUE(controller);
    }
    template <class T>
    T* control(const char* name) {
        return controller->window().widget()->findChild<T*>(name);
    }
    std::vector<QWidget*> tabs() const {
        std::vector<QWidget*> pages;
        for (int i = 0; i < controller->tabView()->count(); ++i) pages.push_back(controller->tabView()->widget(i));
        return pages;
    }

    std::shared_ptr<QVPreferencesWindowController> controller;

private:
    int l10nHook_ = 0;
    TempFolder dataFolder_;
    // The launcher view's settings: both switches on.
    JXLauncherPreferences launcherPreferences_{dataFolder_.path() / JXLauncherPreferences::FileName};
    std::optional<std::string> savedDataDirs_;
};

TEST_F(PreferencesWindow, OpensWithTheTabsAndSizeTheOpeningAllows) {
    struct Case {
        const char* name;
        bool alt;
        bool nexelAppInstalled;
        int tabCount;
        bool tabStrip;
        Platform::Size size;
        const char* golden;
    };
    const Case cases[] = {
        {"alt", true, true, 3, true, {470, 392}, "PreferencesDebug"},
        {"device tab", false, true, 2, true, {470, 335}, "PreferencesNexel"},
        {"no tab strip", false, false, 1, false, {450, 290}, "PreferencesPlain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNexelAppInstalled(c.nexelAppInstalled);
        open(c.alt ? Platform::Kit::AlternateKeyMask | Platform::Kit::ShiftKeyMask : Platform::Kit::ShiftKeyMask);
        QTabWidget* tabView = controller->tabView();
        ASSERT_EQ(tabView->count(), c.tabCount);
        EXPECT_EQ(tabs().front(), controller->connectivityTabViewItem());
        EXPECT_EQ(controller->nexelTabViewItem() != nullptr, c.nexelAppInstalled);
        EXPECT_EQ(controller->debugTabViewItem() != nullptr, c.alt);
        EXPECT_EQ(tabView->currentWidget(), c.alt ? controller->debugTabViewItem() : controller->connectivityTabViewItem());
        EXPECT_EQ(!tabView->tabBar()->isHidden(), c.tabStrip);
        EXPECT_EQ(controller->window().frame().size, c.size);
        EXPECT_EQ(controller->window().level(), QVPreferencesActiveWindowLevel);
        // Every key of the interface file is valid and lands on an object that takes a text.
        EXPECT_EQ(logLinesWith("Only alphanumeric"), 0);
        EXPECT_EQ(logLinesWith("Unknown how to set"), 0);
        EXPECT_EQ(logLinesWith("L10n required"), 0);
        if (c.nexelAppInstalled && !c.alt) tabView->setCurrentWidget(controller->nexelTabViewItem());
        controller->showWindow();
        EXPECT_MATCHES_GOLDEN(renderedWidget(*controller->window().widget()), c.golden);
        controller.reset();
    }
}

TEST_F(PreferencesWindow, FollowsTheApplicationsActivationWithItsLevel) {
    open(0);
    auto& center = Platform::NotificationCenter::defaultCenter();
    center.post(Platform::Kit::QVApplicationWillResignActiveNotification);
    EXPECT_EQ(controller->window().level(), Platform::Kit::NormalWindowLevel);
    center.post(Platform::Kit::QVApplicationDidBecomeActiveNotification);
    EXPECT_EQ(controller->window().level(), QVPreferencesActiveWindowLevel);
}

TEST_F(PreferencesWindow, ControlsAndSettingsFollowEachOtherBothWays) {
    open(Platform::Kit::AlternateKeyMask);
    const auto connectivity = XRGlobal::globalSystem()->connectivity();
    const auto video = XRGlobal::globalSystem()->video();
    struct Switch {
        const char* control;
        std::shared_ptr<QVBooleanProperty> setting;
    };
    const Switch switches[] = {
        {"_netCheckBox", connectivity->wifiEnabled()},
        {"_wireCheckBox", connectivity->usbEnabled()},
        {"_officeModeCheckBox", connectivity->officeMode()},
        {"_manualWiFiCheckBox", connectivity->showManualWiFiInDiscoveryScreen()},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.control);
        auto* box = control<QAbstractButton>(s.control);
        ASSERT_NE(box, nullptr);
        const bool initial = s.setting->value();
        EXPECT_EQ(box->isChecked(), initial);
        box->click();
        EXPECT_EQ(s.setting->value(), !initial);
        s.setting->setValue(initial);
        EXPECT_TRUE(runMainLoopUntil([&] { return box->isChecked() == initial; }));
    }

    struct PopUp {
        const char* control;
        std::shared_ptr<QVIntegerProperty> setting;
        int pickedIndex;
        int64_t pickedValue;
        int64_t setValue;
        int shownIndex;
    };
    const PopUp popUps[] = {
        {"_engineVersionPopUp", video->dravelEngineVersion(), 2, 2, 1, 1},
        {"_computeModePopUp", video->computeMode(), 3, 3, 1, 1},
        {"_rateControlPopUp", video->rateControlMode(), 2, 3, 1, 1},
        // A value no item stands for shows none, and showing it writes nothing back; a negative
        // one counts as 0, as the streaming service takes it.
        {"_rateControlPopUp", video->rateControlMode(), 0, 0, 2, -1},
        {"_engineVersionPopUp", video->dravelEngineVersion(), 1, 1, -4, 0},
    };
    for (const PopUp& p : popUps) {
        SCOPED_TRACE(p.control);
        auto* popUp = control<QComboBox>(p.control);
        ASSERT_NE(popUp, nullptr);
        popUp->setCurrentIndex(p.pickedIndex);
        EXPECT_EQ(p.setting->value(), p.pickedValue);
        p.setting->setValue(p.setValue);
        EXPECT_TRUE(runMainLoopUntil([&] { return popUp->currentIndex() == p.shownIndex; }));
        EXPECT_EQ(p.setting->value(), p.setValue);
    }

    auto* slider = control<QAbstractSlider>("_manualRateControlSlider");
    ASSERT_NE(slider, nullptr);
    slider->setValue(5000);
    EXPECT_EQ(video->manualRateControlMeteredThroughput()->value(), 5000);
    video->manualRateControlMeteredThroughput()->setValue(1200);
    EXPECT_TRUE(runMainLoopUntil([&] { return slider->value() == 1200; }));

    // Closing ends the window's bindings and nothing else's.
    const size_t bindings = connectivity->wifiEnabled()->bindings().size();
    controller.reset();
    EXPECT_EQ(connectivity->wifiEnabled()->bindings().size(), bindings - 1);
    EXPECT_EQ(video->manualRateControlMeteredThroughput()->bindings().size(), 0u);
    connectivity->wifiEnabled()->setValue(false);
    EXPECT_FALSE(connectivity->wifiEnabled()->value());
}

TEST_F(PreferencesWindow, ShowsTheManualRateAndLaysOutTheSliderAreaForTheMode) {
    const auto video = XRGlobal::globalSystem()->video();
    video->manualRateControlMeteredThroughput()->setValue(3000);
    open(Platform::Kit::AlternateKeyMask);
    QLabel* label = controller->manualRateControlLabel();
    EXPECT_EQ(label->text().toStdString(), "3 MB/s\n24 Mbps");
    video->manualRateControlMeteredThroughput()->setValue(12000);
    EXPECT_TRUE(runMainLoopUntil([&] { return label->text().toStdString() == "12 MB/s\n96 Mbps"; }))
        << label->text().toStdString();

    QWidget* sliderView = controller->manualRateControlSliderView();
    QWidget* cable = controller->USBCableView();
    auto* slider = control<QAbstractSlider>("_manualRateControlSlider");
    const QRect area = sliderView->geometry();
    // Opened in the automatic mode: no slider, the cable up at the area's top edge.
    EXPECT_TRUE(sliderView->isHidden());
    EXPECT_EQ(cable->geometry().bottom() + 1, area.top());
    const int cableX = cable->x();
    video->rateControlMode()->setValue(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return !sliderView->isHidden(); }));
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(controller->manualRateControlSliderEnabled());
    EXPECT_EQ(cable->geometry().bottom(), area.bottom());
    controller->showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(*controller->window().widget()), "PreferencesManualRate");
    // Away from the manual mode: the slider goes and the cable rises by the area's height.
    control<QComboBox>("_rateControlPopUp")->setCurrentIndex(1);
    EXPECT_EQ(video->rateControlMode()->value(), 1);
    EXPECT_TRUE(sliderView->isHidden());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(cable->geometry().bottom() + 1, area.top());
    EXPECT_EQ(cable->x(), cableX);
}

TEST_F(PreferencesWindow, TheDisplayDeviceTabBuildsTheLauncherViewOnce) {
    setNexelAppInstalled(true);
    open(0);
    QWidget* item = controller->nexelTabViewItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(controller->nexelPrefsViewController(), nullptr);
    controller->tabView()->setCurrentWidget(item);
    JXLauncherPrefsViewController* launcher = controller->nexelPrefsViewController();
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(item->findChild<QWidget*>("_nexelPlaceholderLabel"), nullptr);
    EXPECT_EQ(launcher->view()->parentWidget(), item);
    EXPECT_EQ(launcher->view()->y(), -16);
    controller->tabView()->setCurrentWidget(controller->connectivityTabViewItem());
    controller->tabView()->setCurrentWidget(item);
    EXPECT_EQ(controller->nexelPrefsViewController(), launcher);
    EXPECT_EQ(item->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1u);
    EXPECT_EQ(logLinesWith("Nexel pref pane"), 1);
}

TEST_F(PreferencesWindow, ResettingTrustedDevicesDropsThePairedTabletAndReplacesTheSecret) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    auto net = QVNetServerInterface::initWithPortServiceName(0, "PreferencesTests");
    ASSERT_NE(net, nullptr);
    net->setReachabilityFactory([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
    auto host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
    auto accepting = std::make_shared<AcceptingHostDelegate>();
    host->setDelegate(accepting);
    net->setEnabled(true);
    QVAccessControl& access = QVAccessControl::sharedAccessControl();
    const auto before = access.secret();
    ASSERT_TRUE(before);
    {
        TempFolder config;
        TabletProcess tablet(QV_TEST_TABLET, net->listenerSocket()->localPort(), config.path());
        ASSERT_TRUE(tablet.waitForLine("connected")) << tablet.all();
        ASSERT_TRUE(runMainLoopUntil([&] { return host->isConnected(); }));

        open(0, {.server = [host] { return host; }});
        control<QAbstractButton>("_resetTrustedDevicesButton")->click();
        EXPECT_TRUE(tablet.waitForLine("disconnected")) << tablet.all();
        EXPECT_TRUE(runMainLoopUntil([&] { return !host->isConnected(); }));
    }
    const auto after = access.secret();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    // The interfaces came back: another tablet may pair.
    EXPECT_TRUE(net->isEnabled());
    EXPECT_FALSE(host->isAsleep());

    host->disconnect();
    runMainLoopUntil([&] { return !host->isConnected(); }, std::chrono::seconds(5));
    net->stopListener();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    Platform::Net::setNetServiceBackend(std::nullopt);
}

}  // namespace
