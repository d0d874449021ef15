// Launch, boot and shut-down of the application delegate over the recording interface: the
// services in their table's order on their channels, bindings pushed, the second boot, the
// missing host, factory reset with Alt, the test flags, the saved selection, sleep and wake,
// termination requests and the shut-down lines.
#include "AppDelegateFixture.h"

#include <Wicket/QVLaunchChecks.h>

#include <Analytics/QVAnalytics.h>
#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVChannel.h>
#include <Preferences/QVPreferencesService.h>
#include <L10n/QVL10nService.h>
#include <RPC/QVRPCService.h>
#include <ScreenManagerUI/NSScreen+Extra.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using Platform::UserDefaults;

TEST_F(AppDelegateFixture, BootMakesTheServicesInOrderOnTheirChannelsAndPushesTheBindings) {
    XRGlobal::globalSystem()->connectivity()->wifiEnabled()->setValue(false);
    XRGlobal::globalSystem()->video()->computeMode()->setValue(3);
    launchBooted();

    EXPECT_FALSE(delegate->boarding()->firstConnectionFlow());
    EXPECT_NE(ui->indexOf("mainWindowInvisible"), -1);
    EXPECT_NE(ui->indexOf("stopRecordingItem off"), -1);
    EXPECT_EQ(delegate->server(), host);
    EXPECT_EQ(host->delegate(), delegate);

    const std::vector<std::pair<std::string, int>> table{
        {"QVAnalyticsServerService", 2}, {"QVStateService", 9},  {"QVEventService", 5},
        {"QVRPCService", 4},             {"QVPreferencesService", 7}, {"QVDataTransferService", 8},
        {"QVL10nService", 11},           {"QVRuntimeService", 3}, {"QVIconService", 13},
        {"QVNexelService", 14},          {"QVVideoEncoderService", 6}};
    const auto& booted = delegate->bootedServices();
    ASSERT_EQ(booted.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(booted[i].name, table[i].first);
        EXPECT_EQ(booted[i].channel, table[i].second);
        // A row that is passed over says so in the log.
        if (!booted[i].created) {
            EXPECT_EQ(logLinesWith("Boot: " + booted[i].name + " on channel " + std::to_string(table[i].second) +
                                   " is not built yet, passed over"),
                      1);
        }
    }
    EXPECT_EQ(delegate->eventService()->channel(), host->channelForNumber(5));
    EXPECT_EQ(delegate->eventService()->role(), QVPeerRoleServer);
    EXPECT_EQ(delegate->rpcService()->channel(), host->channelForNumber(4));
    EXPECT_EQ(delegate->preferencesService()->channel(), host->channelForNumber(7));
    EXPECT_EQ(delegate->l10nService()->channel(), host->channelForNumber(11));
    EXPECT_EQ(ui->count("appendL10nMenu"), 0u) << "the localisation tool is off";
    for (const char* name : {"QVAnalyticsServerService", "QVL10nService"}) {
        const auto row = std::find_if(booted.begin(), booted.end(), [&](const auto& b) { return b.name == name; });
        EXPECT_TRUE(row != booted.end() && row->created) << name;
    }
    // The facade has its service: the debug flag, false without one, now holds.
    QVAnalytics::setDebugMode(true);
    EXPECT_TRUE(QVAnalytics::isDebugMode());
    QVAnalytics::setDebugMode(false);
    QVAnalytics::resetForTesting();
    EXPECT_EQ(delegate->videoEncoderService()->channel(), host->channelForNumber(6));
    EXPECT_NE(delegate->rpcService()->registeredObject("MacAppDelegate"), nullptr);
    EXPECT_EQ(delegate->videoEncoderService()->screenSelection(), delegate->screenManager()->screenSelection());

    // Pushed at once, then on every change.
    EXPECT_EQ(preferences->values["netEnabled"], false);
    EXPECT_EQ(preferences->values["wireEnabled"], true);
    EXPECT_EQ(preferences->values["officeMode"], false);
    EXPECT_EQ(delegate->videoEncoderService()->computeMode(), 3);
    XRGlobal::globalSystem()->connectivity()->wifiEnabled()->setValue(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return preferences->values["netEnabled"]; }));

    // A second boot, as the onboarding would ask for it, only logs.
    QVCrashReporterLogClear();
    delegate->boardingDidReachDiscovery(*delegate->boarding());
    EXPECT_EQ(logLinesWith("Already booted, nothing to do"), 1);
    EXPECT_EQ(delegate->bootedServices().size(), table.size());
}

TEST_F(AppDelegateFixture, WithoutAServerHostTheAlertComesThenTermination) {
    environment.server = [] { return std::shared_ptr<QVHost>(); };
    launchBooted();
    EXPECT_EQ(logLinesWith("_server is nil"), 1);
    ASSERT_EQ(ui->modalAlerts.size(), 1u);
    const QVAlertSpec& alert = ui->modalAlerts[0];
    EXPECT_EQ(alert.message, QVAlertText::plain("Cannot start Quillon server"));
    EXPECT_EQ(alert.informativeText, QVAlertText::plain("Perhaps another server is running?"));
    EXPECT_EQ(alert.buttons, std::vector<QVAlertText>{QVAlertText::plain("Quit")});
    EXPECT_GT(ui->indexOf("terminate"), ui->indexOf("modal Cannot start Quillon server"));
    EXPECT_TRUE(delegate->bootedServices().empty());
    EXPECT_EQ(delegate->videoEncoderService(), nullptr);
}

TEST_F(AppDelegateFixture, FirstConnectionFlowBootsWhenTheOnboardingReachesDiscovery) {
    launch();  // no first connection on record
    EXPECT_TRUE(delegate->boarding()->firstConnectionFlow());
    EXPECT_TRUE(delegate->displayUI());
    EXPECT_FALSE(delegate->didBoot());  // told later, on the main loop
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->didBoot(); }));
    ASSERT_NE(delegate->boarding()->splashWC(), nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return delegate->boarding()->discoveryVC() != nullptr; }));
}

TEST_F(AppDelegateFixture, FactoryResetWithAltRemovesEveryDefaultAndResetsTheSettings) {
    struct Case {
        bool alt;
        long answer;
        bool reset;
    };
    for (const Case c : {Case{true, QVAlertFirstButtonReturn, true}, Case{true, QVAlertSecondButtonReturn, false},
                         Case{false, QVAlertFirstButtonReturn, false}}) {
        SCOPED_TRACE(std::to_string(c.alt) + " " + std::to_string(c.answer));
        SetUp();
        UserDefaults::standard().setObjectForKey(Platform::Plist::Value::date(1), "QVDidConnectFirstTimeDate_v2");
        UserDefaults::standard().setObjectForKey(Platform::Plist::Value("kept?"), "QVWicketTestKey");
        XRGlobal::globalSystem()->connectivity()->wifiEnabled()->setValue(false);
        XRGlobal::globalSystem()->wicket()->clientSize()->setValue({800, 600});
        ui->modifiers = c.alt ? QVEventModifierFlagOption : 0;
        ui->modalAnswers = {c.answer};
        launch();

        EXPECT_EQ(ui->count("modal factoryResetAlert/title"), c.alt ? 1u : 0u);
        if (c.alt) {
            const QVAlertSpec& alert = ui->modalAlerts.at(0);
            EXPECT_EQ(alert.informativeText, QVAlertText::key("factoryResetAlert/message"));
            EXPECT_EQ(alert.buttons, (std::vector<QVAlertText>{QVAlertText::key("factoryResetAlert/reset"),
                                                               QVAlertText::key("factoryResetAlert/cancel")}));
            // Activated first, shown before any onboarding decision.
            EXPECT_EQ(ui->indexOf("activate"), 0);
            EXPECT_EQ(ui->indexOf("modal factoryResetAlert/title"), 1);
        }
        EXPECT_EQ(UserDefaults::standard().objectForKey("QVWicketTestKey").has_value(), !c.reset);
        EXPECT_EQ(XRGlobal::globalSystem()->connectivity()->wifiEnabled()->value(), c.reset);
        const Platform::Size expectedClient = c.reset ? Platform::Size{} : Platform::Size{800, 600};
        EXPECT_EQ(XRGlobal::globalSystem()->wicket()->clientSize()->value(), expectedClient);
        // The connection date went with the rest: the first-connection flow follows at once.
        EXPECT_EQ(delegate->boarding()->firstConnectionFlow(), c.reset);
        EXPECT_EQ(logLinesWith("Performing factory reset!"), c.reset ? 1 : 0);
        TearDown();
        ui = std::make_shared<RecordingAppUI>();
        environment.ui = ui;
    }
}

TEST_F(AppDelegateFixture, TestFlagsReachTheVideoServiceAndPrintTheirLines) {
    struct Case {
        std::vector<std::string> flags;
        int compute, engine;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"-computeMode", "METAL"}, 0, 0, {}},
        {{"-computeMode", "clGPU", "-dravelEngine", "v2"},
         2,
         1,
         {"QVAppDelegate::__boot(): clGPU compute mode selected.", "QVAppDelegate::__boot(): Dravel engine v2 selected."}},
        {{"-dravelEngine"}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.front());
        SetUp();
        XRGlobal::globalSystem()->video()->dravelEngineVersion()->setValue(0);
        environment.arguments.insert(environment.arguments.end(), c.flags.begin(), c.flags.end());
        launchBooted();
        EXPECT_EQ(printed, c.lines);
        EXPECT_EQ(delegate->videoEncoderService()->computeMode(), c.compute);
        EXPECT_EQ(delegate->videoEncoderService()->dravelEngineVersion(), c.engine);
        // The binding carries the flag's choice back to the setting.
        EXPECT_EQ(XRGlobal::globalSystem()->video()->computeMode()->value(), c.compute);
        TearDown();
        printed.clear();
        environment.arguments = {"Nexel View"};
    }
}

TEST_F(AppDelegateFixture, SavedSelectionIsRestoredOnlyAboveSixteenOnAnAttachedScreen) {
    struct Case {
        std::optional<std::string> identifier;
        double side;
        bool restored;
    };
    const auto attached = identifier(screen);
    const Case cases[] = {
        {attached, 16.5, true},
        {attached, 16.0, false},
        {std::string("4242"), 500, false},  // a screen that is not attached
        {std::nullopt, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " " + c.identifier.value_or("none"));
        SetUp();
        const auto wicket = XRGlobal::globalSystem()->wicket();
        wicket->screenIdentifier()->setValue(c.identifier);
        wicket->selectedFrame()->setValue(Platform::makeRect(100, 100, c.side, 300));
        wicket->clientSize()->setValue({1024, c.side});
        launchBooted();
        EXPECT_EQ(logLinesWith("prefSelection: "), c.restored ? 1 : 0);
        if (c.restored) {
            EXPECT_EQ(delegate->screenManager()->screenSelection()->clientSize(), (Platform::Size{1024, c.side}));
        }
        TearDown();
    }
}

TEST_F(AppDelegateFixture, SleepAndWakeSwitchTheHostsInterfacesOffAndBackOn) {
    launchBooted();
    netInterface->setEnabled(true);
    sleepWake->prepareForSleep(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return host->isAsleep(); }));
    EXPECT_FALSE(netInterface->isEnabled());
    EXPECT_EQ(logLinesWith("NSWorkspaceWillSleepNotification"), 1);
    sleepWake->prepareForSleep(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return !host->isAsleep(); }));
    EXPECT_TRUE(netInterface->isEnabled());
    EXPECT_EQ(logLinesWith("NSWorkspaceDidWakeNotification"), 1);
}

TEST_F(AppDelegateFixture, OnlyQuitHonoursTheOnboardingsBlockAndShutDownLogsInOrder) {
    launchBooted();
    EXPECT_TRUE(delegate->applicationShouldTerminate(QVTerminationRequest::Quit));
    struct QuitBlockingPane final : QVBoardingViewController {
        QuitBlockingPane() : QVBoardingViewController("QuitBlockingPane") {}
        bool blocksApplicationQuit() override { return true; }
    };
    const auto flow = QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel({}, true, true);
    delegate->boarding()->didShowPaneForFlow(std::make_shared<QuitBlockingPane>(), *flow);
    EXPECT_FALSE(delegate->applicationShouldTerminate(QVTerminationRequest::Quit));
    EXPECT_TRUE(delegate->applicationShouldTerminate(QVTerminationRequest::Signal));

    netInterface->setEnabled(true);
    QVCrashReporterLogClear();
    delegate->applicationWillTerminate();
    const auto lines = QVCrashReporterLogLines();
    long first = -1, last = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].ends_with(" Shutting down...")) first = long(i);
        if (lines[i].ends_with(" Shut down. Bye!")) last = long(i);
    }
    ASSERT_GE(first, 0);
    EXPECT_GT(last, first);
    EXPECT_FALSE(netInterface->isEnabled());
    EXPECT_FALSE(sleepWake->isStarted());
}

TEST_F(AppDelegateFixture, AMovedProgramShowsTheAlertAndTerminatesAtLaunchAndOnActivation) {
    environment.bundleExists = [] { return false; };
    launchBooted();
    ASSERT_EQ(ui->count("modal serverAppMovedAlert/title"), 1u);
    const QVAlertSpec& alert = ui->modalAlerts.back();
    EXPECT_EQ(alert.style, QVAlertStyle::Critical);
    EXPECT_EQ(alert.windowLevel, 27);
    EXPECT_EQ(alert.buttons, std::vector<QVAlertText>{QVAlertText::key("serverAppMovedAlert/button")});
    EXPECT_GT(ui->indexOf("terminate"), ui->indexOf("modal serverAppMovedAlert/title"));
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(ui->count("modal serverAppMovedAlert/title"), 2u);
    EXPECT_EQ(ui->count("terminate"), 2u);
}

TEST_F(AppDelegateFixture, LocalisationMenuIsAppendedWithTheToolOnAndGetsTheServiceAtBoot) {
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(true), "IncludeL10n");
    launchBooted();
    Platform::UserDefaults::standard().removeObjectForKey("IncludeL10n");
    ASSERT_EQ(ui->count("appendL10nMenu"), 1u);
    EXPECT_EQ(ui->count("l10nMenuService set"), 1u);
    EXPECT_EQ(ui->count("l10nMenuService none"), 0u);
}
