#pragma once
// A delegate with the recording interface, a server host over a loopback network interface (no
// tablet unless a test starts one), the in-process Bonjour registry, in-memory screens, fake sleep
// and wake, and the connectivity settings bound to a recording object. Every test starts from an
// empty set of the launch's defaults keys and the runtime values it reads.
#include "FakeScreens.h"
#include "RecordingAppUI.h"

#include <Wicket/QVAppDelegate.h>

#include <QVTestSupport/MainLoopWait.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The connectivity settings' binding target: records what it is given.
class RecordingConnectivityPreferences final : public Platform::KeyValueObservable {
public:
    std::map<std::string, bool> values;
    RecordingConnectivityPreferences() {
        for (const char* key : {"netEnabled", "wireEnabled", "officeMode"}) {
            defineKey(key, [this, key] { return Platform::BoxedValue(values[key]); },
                      [this, key](const Platform::BoxedValue& v) { values[key] = v.boolValue().value_or(false); });
        }
    }
};

inline int logLinesWith(const std::string& text) {
    int found = 0;
    for (const auto& line : QVCrashReporterLogLines()) found += line.find(text) != std::string::npos;
    return found;
}

struct AppDelegateFixture : ::testing::Test {
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        netInterface = QVNetServerInterface::initWithPortServiceName(0, "WicketTests");
        ASSERT_NE(netInterface, nullptr);
        netInterface->setReachabilityFactory([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
        host = QVHost::hostWithInterfacesRole({netInterface}, QVPeerRoleServer);
        screen = screens.single(1440, 900);
        for (const char* key : {"QVDidConnectFirstTimeDate_v2", "iPad3-no-retina-fix", "DebugDoNotQuitPeerApp",
                                "QVWicketTestKey"})
            Platform::UserDefaults::standard().removeObjectForKey(key);
        XRGlobal::globalSystem()->wicket()->resetToDefault();
        XRGlobal::globalSystem()->video()->computeMode()->resetToDefault();
        XRGlobal::globalSystem()->connectivity()->wifiEnabled()->resetToDefault();
        QVTamrinBoarding::resetOnceTokensForTesting();
        QVCrashReporterLogClear();

        environment.ui = ui;
        environment.arguments = {"Nexel View"};
        environment.printLine = [this](const std::string& line) { printed.push_back(line); };
        environment.server = [this] { return host; };
        environment.connectivityPreferences = preferences;
        environment.applicationCanPostEvents = [] { return true; };
        environment.applicationGuessCanAccessScreen = [] { return true; };
        environment.bundleExists = [] { return true; };
        environment.sleepWakeMonitor = sleepWake;
        environment.videoOptions.codecConfigPath = QV_CODEC_TABLES;
        environment.product = QVTamrinBoarding::Product{};
        // The display device was set up before: the display product boots at launch too.
        environment.product.hasSetupNexel = [] { return true; };
        environment.product.nexelNeedsFirmwareUpdate = [] { return false; };
        environment.useRuntimeStorage = false;
        environment.shutdownGrace = std::chrono::nanoseconds(0);
    }
    void TearDown() override {
        if (delegate) {
            if (delegate->server()) delegate->server()->setDelegate({});
            delegate.reset();
        }
        host->disconnect();
        runMainLoopUntil([&] { return !host->isConnected(); }, std::chrono::seconds(5));
        netInterface->stopListener();
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        Platform::Net::setNetServiceBackend(std::nullopt);
    }

    // Launches with a first connection on record, so the boot runs at once.
    void launchBooted() {
        Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value::date(1), "QVDidConnectFirstTimeDate_v2");
        launch();
        ASSERT_TRUE(delegate->didBoot());
    }
    void launch() {
        delegate = QVAppDelegate::create(environment);
        delegate->applicationDidFinishLaunching();
    }
    uint16_t port() const { return netInterface->listenerSocket()->localPort(); }
    void connectedActions();

    FakeScreens screens;
    std::shared_ptr<Platform::Screen> screen;
    std::shared_ptr<QVNetServerInterface> netInterface;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<RecordingAppUI> ui = std::make_shared<RecordingAppUI>();
    std::shared_ptr<RecordingConnectivityPreferences> preferences = std::make_shared<RecordingConnectivityPreferences>();
    std::shared_ptr<Platform::Workspace::FakeSleepWakeMonitor> sleepWake =
        std::make_shared<Platform::Workspace::FakeSleepWakeMonitor>();
    std::vector<std::string> printed;
    QVAppDelegate::Environment environment;
    std::shared_ptr<QVAppDelegate> delegate;
};
