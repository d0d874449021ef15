// The delegate's callbacks over a loopback host: a real tablet asking to pair, allowed and
// denied; two requests in a row; a cancelled request; the tablet's launchUrl; the size actions,
// the resize test and the video service's size report.
#include "AppDelegateFixture.h"

#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexKit/QVPairingGate.h>
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexKit/QVSession.h>
#include <DravelStatsUI/QVStatsWindowController.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <Wicket/QVPeerDisplayText.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

std::shared_ptr<QVRemoteHost> remoteHost(const std::string& name) {
    auto remote = std::make_shared<QVRemoteHost>();
    remote->setName(name);
    return remote;
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace

TEST_F(AppDelegateFixture, ATabletAskingToPairSeesTheAlertAndIsAllowedOrDenied) {
    launchBooted();
    netInterface->setEnabled(true);
    // Allowed first: a question that ends without acceptance cools its address down for a while.
    std::optional<std::chrono::steady_clock::time_point> asked;
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allow" : "deny");
        TempFolder config;
        ASSERT_TRUE(runMainLoopUntil([&] { return !host->isConnected(); }));
        // The gate opens at most one question a second: the next tablet comes when it may be asked.
        if (asked) std::this_thread::sleep_until(*asked + QVPairingGate::questionSpacing);
        TabletProcess tablet(QV_TEST_TABLET, port(), config.path());
        const size_t before = ui->alerts.size();
        ASSERT_TRUE(runMainLoopUntil([&] { return ui->alerts.size() > before; }, std::chrono::seconds(20))) << tablet.all();
        asked = std::chrono::steady_clock::now();  // no earlier than the question opened
        const auto alert = ui->alerts.back();
        const std::string shown = QVPeerDisplayText(hostName());
        EXPECT_EQ(alert->spec.message, QVAlertText::key("serverAllowAlert/titleFormat", {shown}));
        EXPECT_EQ(alert->spec.informativeText, QVAlertText::key("serverAllowAlert/messageFormat", {shown}));
        EXPECT_EQ(alert->spec.buttons, (std::vector<QVAlertText>{QVAlertText::key("serverAllowAlert/allow"),
                                                                 QVAlertText::key("serverAllowAlert/deny")}));
        alert->press(allow ? 0 : 1);
        if (allow) {
            ASSERT_TRUE(tablet.waitForLine("connected")) << tablet.all();
            ASSERT_TRUE(runMainLoopUntil([&] { return host->isConnected(); }));
            // The first connection is on record and the onboarding knows.
            EXPECT_TRUE(delegate->boarding()->isConnected());
            EXPECT_TRUE(Platform::UserDefaults::standard().objectForKey("QVDidConnectFirstTimeDate_v2").has_value());
            connectedActions();
        } else {
            EXPECT_TRUE(tablet.waitForLine("ended")) << tablet.all();
            EXPECT_FALSE(host->isConnected());
        }
    }
}

// With a tablet connected: the size actions, fullscreen's title and the statistics window.
void AppDelegateFixture::connectedActions() {
    auto& manager = *delegate->screenManager();
    manager.setScreenSelection(QVScreenSelection::defaultSelectionForClientSizeScreen({1024, 768}, screen));
    delegate->nativeSizeAction();
    const Platform::Rect full = manager.screenSelection()->frame();
    EXPECT_EQ(full, Platform::makeRect((1440 - 1024) / 2.0, (900 - 768) / 2.0, 1024, 768));
    delegate->halfSizeAction();
    const Platform::Rect half = manager.screenSelection()->frame();
    EXPECT_EQ(half.size, (Platform::Size{512, 384}));
    EXPECT_DOUBLE_EQ(half.origin.x + half.size.width / 2, full.origin.x + full.size.width / 2);
    EXPECT_DOUBLE_EQ(half.origin.y + half.size.height / 2, full.origin.y + full.size.height / 2);

    // With widgets the change to and from fullscreen is animated.
    delegate->fullscreenAction();
    EXPECT_TRUE(runMainLoopUntil([&] { return manager.isFullscreen(); }));
    delegate->fullscreenAction();
    EXPECT_TRUE(runMainLoopUntil([&] { return !manager.isFullscreen(); }));
    EXPECT_EQ(manager.screenSelection()->frame(), half);
    const auto titles = std::vector<std::string>(ui->calls.end() - 2, ui->calls.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"fullscreenTitle mainMenu/size/exitFullScreen",
                                                "fullscreenTitle mainMenu/size/fullScreen"}));

    delegate->showNetworkStats();
    const auto stats = delegate->statsWindowController();
    ASSERT_NE(stats, nullptr);
    EXPECT_TRUE(stats->window().isVisible());
    delegate->showNetworkStats();
    EXPECT_EQ(delegate->statsWindowController(), stats);
    stats->closeButtonAction();
    // Connected: the manual connection only beeps, and its window was closed on the connection.
    EXPECT_EQ(ui->count("close ManualConnection"), 1u);
    delegate->manualConnectionAction();
    EXPECT_EQ(ui->count("beep"), 1u);
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->statsWindowController() == nullptr; }));

    // With the selection up, windows open inside the reverse window, which keeps them: the
    // preferences are not remembered as shown. A UI that cannot reverse shows them as usual.
    ui->active = true;
    ui->reverses = true;
    manager.activate();
    ASSERT_TRUE(manager.isActive());
    const size_t shownBefore = ui->count("show Preferences");
    delegate->preferencesAction();
    delegate->preferencesAction();
    EXPECT_EQ(ui->count("reverse Preferences"), 2u);
    EXPECT_EQ(ui->count("show Preferences"), shownBefore);
    ui->reverses = false;
    delegate->aboutAction();
    EXPECT_EQ(ui->count("show About"), 1u);
    manager.deactivate();
    EXPECT_FALSE(manager.isActive());
    delegate->preferencesAction();
    EXPECT_EQ(ui->count("show Preferences"), shownBefore + 1);
    EXPECT_EQ(ui->count("reverse Preferences"), 2u);
}

TEST_F(AppDelegateFixture, ASecondRequestAnswersTheFirstNoAndClosesItsAlert) {
    launchBooted();
    std::vector<std::string> answers;
    const auto first = remoteHost("first\n\x1B[2J");
    const auto second = remoteHost(std::string(100, 'b'));
    ASSERT_TRUE(delegate->hostPairToRemoteHostCompletionBlock(*host, first, [&](bool ok) {
        answers.push_back(std::string("first ") + (ok ? "YES" : "NO"));
    }));
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0]->spec.message.arguments, std::vector<std::string>{QVPeerDisplayText("first[2J")});
    ASSERT_TRUE(delegate->hostPairToRemoteHostCompletionBlock(*host, second, [&](bool ok) {
        answers.push_back(std::string("second ") + (ok ? "YES" : "NO"));
    }));
    ASSERT_EQ(ui->alerts.size(), 2u);
    EXPECT_FALSE(ui->alerts[0]->open);
    EXPECT_EQ(answers, std::vector<std::string>{"first NO"});
    EXPECT_EQ(ui->alerts[1]->spec.message.arguments, std::vector<std::string>{QVPeerDisplayText(std::string(64, 'b'))});

    ui->alerts[0]->press(0);  // too late: already answered
    ui->alerts[1]->press(0);
    EXPECT_EQ(answers, (std::vector<std::string>{"first NO", "second YES"}));

    // A request closed by its peer's cancellation is answered NO; another peer's cancellation
    // (a stranger's connection that ended while pairing) is logged as a mismatch and leaves the
    // question open.
    for (const bool samePeer : {false, true}) {
        QVCrashReporterLogClear();
        const auto asking = remoteHost("tablet");
        delegate->hostPairToRemoteHostCompletionBlock(*host, asking, [&](bool ok) { answers.push_back(ok ? "YES" : "NO"); });
        answers.clear();  // the question left open before is answered NO as this one comes
        delegate->hostRemoteHostCancelledPairing(*host, samePeer ? asking : remoteHost("other"));
        EXPECT_EQ(ui->alerts.back()->open, !samePeer);
        EXPECT_EQ(answers, samePeer ? std::vector<std::string>{"NO"} : std::vector<std::string>{});
        EXPECT_EQ(logLinesWith("Device Miss Match:"), samePeer ? 0 : 1);
    }
    EXPECT_FALSE(ui->alerts[ui->alerts.size() - 2]->open);
}

TEST_F(AppDelegateFixture, LaunchUrlOpensOnlyWellFormedWebPagesAndThrottlesItsRefusals) {
    launchBooted();
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    QVCrashReporterLogClear();
    const std::vector<std::string> opened{"https://example.com/help?a=1", "HTTP://example.com"};
    const std::vector<std::string> refused{
        "mailto:someone@example.com", "file:///etc/passwd", "javascript:alert(1)", "http://", "https://:80/",
        "https://exa mple.com", "https://example.com/\n", "x-nexel://open", "", std::string(3000, 'h')};
    for (const auto& url : opened) delegate->launchUrl(url);
    for (const auto& url : refused) delegate->launchUrl(url);
    EXPECT_EQ(workspace->openedURLs(), opened);

    for (int i = 0; i < 200; ++i) delegate->launchUrl("file:///x");
    EXPECT_GE(logLinesWith("Refusing to open URL"), 1);
    EXPECT_LT(logLinesWith("Refusing to open URL"), 20);
    Platform::Workspace::setBackend(nullptr);
}

TEST_F(AppDelegateFixture, SizeActionsNeedAConnectionAndTheSameClientSizeLeavesTheSelection) {
    launchBooted();
    const auto before = delegate->screenManager()->screenSelection();
    for (auto action : {&QVAppDelegate::nativeSizeAction, &QVAppDelegate::halfSizeAction, &QVAppDelegate::fullscreenAction})
        (delegate.get()->*action)();
    EXPECT_EQ(ui->count("beep"), 3u);
    EXPECT_EQ(delegate->screenManager()->screenSelection(), before);

    // The same client size again: the selection object stays.
    const Platform::Size client = before->clientSize();
    QVDisplaySize size{};
    size.size = {uint64_t(client.width), uint64_t(client.height)};
    delegate->videoEncoderServiceWillStartClientDisplaySize(*delegate->videoEncoderService(), size);
    EXPECT_EQ(delegate->screenManager()->screenSelection(), before);
    size.size = {800, 600};
    delegate->videoEncoderServiceWillStartClientDisplaySize(*delegate->videoEncoderService(), size);
    EXPECT_EQ(delegate->screenManager()->screenSelection()->clientSize(), (Platform::Size{800, 600}));
}

TEST_F(AppDelegateFixture, OnlyTheConnectedTabletsModelChangesTheStoredRetinaChoiceAStrangerChangesNothing) {
    launchBooted();
    netInterface->setEnabled(true);
    const auto retina = XRGlobal::globalSystem()->video()->useRetinaResolution();
    retina->setValue(true);
    const auto info = [](const char* platform, const char* bundle) {
        return Platform::Plist::Dictionary{{"CFBundleIdentifier", Platform::Plist::Value(bundle)},
                                           {"QVDevicePlatformString", Platform::Plist::Value(platform)}};
    };
    const auto stranger = [&](const char* platform) {
        auto remote = std::make_shared<QVRemoteHost>();
        remote->setInfoDictionary(info(platform, "com.example.stranger"));
        return remote;
    };
    // A peer not yet let in says it is the oldest model: nothing stored changes.
    delegate->hostWillConnectToRemoteHost(*host, stranger("iPad3,4"));
    EXPECT_TRUE(retina->value());
    EXPECT_FALSE(Platform::UserDefaults::standard().objectForKey("iPad3-no-retina-fix").has_value());

    TempFolder config;
    TabletProcess tablet(QV_TEST_TABLET, port(), config.path());
    ASSERT_TRUE(runMainLoopUntil([&] { return !ui->alerts.empty(); }, std::chrono::seconds(20))) << tablet.all();
    ui->alerts.back()->press(0);
    ASSERT_TRUE(runMainLoopUntil([&] { return host->isConnected(); }, std::chrono::seconds(20))) << tablet.all();
    const auto interface = host->primaryInterface();
    ASSERT_NE(interface, nullptr);
    const auto session = interface->activeSession();
    ASSERT_TRUE(session && session->remoteHost());
    struct Step {
        const char* platform;  // the connected tablet's model
        bool retina;
        bool keyStored;
    };
    for (const Step& step : {Step{"iPad3,4", false, true}, Step{"iPad3,1", false, true}, Step{"iPad4,2", true, false},
                             Step{"iPad4,2", true, false}}) {
        SCOPED_TRACE(step.platform);
        session->remoteHost()->setInfoDictionary(info(step.platform, "com.example.tablet"));
        // A stranger of the other kind knocks meanwhile: it changes nothing stored.
        const bool retinaBefore = retina->value();
        const bool storedBefore = Platform::UserDefaults::standard().objectForKey("iPad3-no-retina-fix").has_value();
        delegate->hostWillConnectToRemoteHost(*host, stranger(step.retina ? "iPad3,4" : "iPad4,2"));
        EXPECT_EQ(retina->value(), retinaBefore);
        EXPECT_EQ(Platform::UserDefaults::standard().objectForKey("iPad3-no-retina-fix").has_value(), storedBefore);
        delegate->hostDidConnect(*host);
        EXPECT_EQ(retina->value(), step.retina);
        EXPECT_EQ(Platform::UserDefaults::standard().objectForKey("iPad3-no-retina-fix").has_value(), step.keyStored);
        EXPECT_EQ(delegate->clientBundleID(), std::optional<std::string>("com.example.tablet"));
    }
    // Retina was switched off exactly once.
    EXPECT_EQ(logLinesWith("Disable retina on iPad3"), 1);
}

TEST_F(AppDelegateFixture, ValidationFailuresShowOneAlertAndTheEditionMismatchOffersTheOtherEdition) {
    environment.product.quillonVireo = true;
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    VirtualTime time;
    launchBooted();
    const auto peer = std::make_shared<QVRemoteHost>();
    peer->setInfoDictionary({{"CFBundleIdentifier", Platform::Plist::Value(QVIdentityNexelSecondaryMacBundleID)}});
    // Shown alerts tell the gate when they are gone; one not shown is ended by the gate itself.
    int dismissals = 0;
    const auto dismissed = [&] { ++dismissals; };
    EXPECT_TRUE(delegate->hostDidFailToValidateRemoteHostError(*host, peer, QVError{"QVSession", 666666, "old"}, dismissed));
    EXPECT_FALSE(delegate->hostDidFailToValidateRemoteHostError(*host, peer, QVError{"QVSession", 666666, "old"}, dismissed));
    ASSERT_EQ(ui->alerts.size(), 1u);  // one at a time
    EXPECT_EQ(ui->alerts[0]->spec.message, QVAlertText::key("serverIncompatibleAlert/title-nexel-m2m"));
    EXPECT_EQ(dismissals, 0);
    ui->alerts[0]->press(0);
    EXPECT_EQ(dismissals, 1);

    EXPECT_TRUE(delegate->hostDidFailToValidateRemoteHostError(
        *host, std::make_shared<QVRemoteHost>(), QVError{"QVSession", QVSessionIdentityMissmatchErrorCode, "edition"},
        dismissed));
    ASSERT_EQ(ui->alerts.size(), 2u);
    EXPECT_EQ(ui->alerts[1]->spec.buttons, (std::vector<QVAlertText>{QVAlertText::key("serverVersionError/useOstra/download"),
                                                                     QVAlertText::key("Cancel")}));
    ui->alerts[1]->press(0);
    EXPECT_EQ(dismissals, 2);
    EXPECT_EQ(workspace->openedURLs(), std::vector<std::string>{environment.classicEditionDownloadURL});
    // Download only opens the page: nothing quits the program afterwards.
    time.advance(std::chrono::seconds(5));
    EXPECT_EQ(ui->count("terminate"), 0u);
    EXPECT_TRUE(delegate->hostDidFailToValidateRemoteHostError(*host, peer, QVError{"QVSession", 666666, "old"}, dismissed));
    EXPECT_EQ(ui->alerts.size(), 3u);
    Platform::Workspace::setBackend(nullptr);
}

TEST_F(AppDelegateFixture, WindowActionsBeepBeforeTheBootAndPreferencesOpensOnce) {
    launch();  // first-connection flow: the boot waits for the onboarding
    ASSERT_FALSE(delegate->didBoot());
    delegate->preferencesAction();
    delegate->aboutAction();
    delegate->feedbackAction();
    EXPECT_EQ(ui->count("beep"), 3u);
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->didBoot(); }));

    delegate->preferencesAction();
    delegate->preferencesAction();  // still open: nothing new
    delegate->aboutAction();
    delegate->aboutAction();  // a new one every time
    EXPECT_EQ(ui->count("show Preferences"), 1u);
    EXPECT_EQ(ui->count("show About"), 2u);
    delegate->windowWillClose(QVAppWindow::Preferences);
    delegate->preferencesAction();
    EXPECT_EQ(ui->count("show Preferences"), 2u);

    // Manual connection: the QR code with the network on, else the modal explanation.
    preferences->values["netEnabled"] = true;
    delegate->manualConnectionAction();
    EXPECT_EQ(ui->count("show ManualConnection"), 1u);
    preferences->values["netEnabled"] = false;
    delegate->manualConnectionAction();
    EXPECT_EQ(ui->count("modal serverManualWiFi/alertTitle"), 1u);
    EXPECT_EQ(ui->modalAlerts.back().buttons, std::vector<QVAlertText>{QVAlertText::key("OK")});
    EXPECT_EQ(ui->count("beep"), 3u);
}

TEST_F(AppDelegateFixture, ResizeTestSkipsAScreenWithoutSizeAndOtherwiseMovesTheSelectionStepByStep) {
    VirtualTime time;
    launchBooted();
    int draws = 0;
    environment.random = [&] { return ++draws * 7; };
    delegate.reset();
    launchBooted();

    // The selection's screen went away: each step is logged and changes nothing.
    auto& manager = *delegate->screenManager();
    const auto onScreen = manager.screenSelection();
    auto detached = onScreen->copyWithZone();
    detached->setScreen(nullptr);
    // Put the selection without a screen in place as a user edit would (no checks).
    onScreen->setScreen(nullptr);
    QVCrashReporterLogClear();
    delegate->randomizeAndTestWindowResizing();
    EXPECT_EQ(logLinesWith("Resize test: no screen with a size to resize on, step skipped"), 1);
    onScreen->setScreen(screen);

    // The next step comes by its timer (at most 0.9 s later) and sets a new frame.
    const int drawsBefore = draws;
    time.advance(std::chrono::milliseconds(900));
    EXPECT_GT(draws, drawsBefore);
    const auto frame = manager.screenSelection()->frame();
    EXPECT_GE(frame.size.width, 100);
    EXPECT_DOUBLE_EQ(frame.size.height, frame.size.width * 768 / 1024);
}

TEST_F(AppDelegateFixture, TheWelcomeWindowFollowsAConnectionUnlessRefusedAndGoesWithTheTablet) {
    struct Case {
        bool classic;
        bool nexel;
        std::optional<bool> dontShow;
        bool shown;
    };
    const Case cases[] = {{true, false, std::nullopt, true}, {true, false, false, true}, {true, false, true, false},
                          {false, true, std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.classic) + std::to_string(c.nexel) + std::to_string(c.dontShow.value_or(-1)));
        SetUp();
        environment.product.quillonOstra = c.classic;
        environment.product.nexelView = c.nexel;
        if (c.dontShow) Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(*c.dontShow), "QVDontShowWelcome");
        else Platform::UserDefaults::standard().removeObjectForKey("QVDontShowWelcome");
        launchBooted();
        delegate->hostDidConnect(*host);
        EXPECT_EQ(delegate->boarding()->welcomeWC() != nullptr, c.shown);
        delegate->hostDidDisconnect(*host);
        EXPECT_EQ(delegate->boarding()->welcomeWC(), nullptr);
        TearDown();
    }
    Platform::UserDefaults::standard().removeObjectForKey("QVDontShowWelcome");
}

TEST_F(AppDelegateFixture, BeforeTheBootManualConnectionSaysTheNetworkIsHeldOffAndStatisticsSayNoTablet) {
    launch();  // first-connection flow: the boot waits for the onboarding
    ASSERT_FALSE(delegate->didBoot());
    const auto wifi = XRGlobal::globalSystem()->connectivity()->wifiEnabled();
    const struct {
        bool wifiSetting;
        const char* title;
        const char* message;
    } cases[] = {
        {true, "serverManualWiFi/heldOffTitle", "serverManualWiFi/heldOffMessage"},
        {false, "serverManualWiFi/alertTitle", "serverManualWiFi/alertMessage"},
    };
    for (const auto& c : cases) {
        wifi->setValue(c.wifiSetting);
        delegate->manualConnectionAction();
        ASSERT_FALSE(ui->modalAlerts.empty());
        EXPECT_EQ(ui->modalAlerts.back().message, QVAlertText::key(c.title));
        EXPECT_EQ(ui->modalAlerts.back().informativeText, QVAlertText::key(c.message));
        EXPECT_EQ(ui->count("show ManualConnection"), 0u);
    }

    // No tablet: the statistics say so, one alert at a time, beside the beep.
    delegate->showNetworkStats();
    delegate->showNetworkStats();
    ASSERT_EQ(ui->count("alert statsWindow/noTabletTitle"), 1u);
    EXPECT_EQ(ui->alerts.back()->spec.informativeText, QVAlertText::key("statsWindow/noTabletMessage"));
    EXPECT_EQ(ui->alerts.back()->spec.buttons, std::vector<QVAlertText>{QVAlertText::key("OK")});
    EXPECT_EQ(ui->count("beep"), 2u);
    EXPECT_EQ(delegate->statsWindowController(), nullptr);
    ui->alerts.back()->press(0);
    delegate->showNetworkStats();
    EXPECT_EQ(ui->count("alert statsWindow/noTabletTitle"), 2u);
    ui->alerts.back()->close();
}

TEST_F(AppDelegateFixture, PrintPairingCodeBootsAtOnceSaysWhyThenPrintsTheCodeOnce) {
    environment.arguments.push_back("-printPairingCode");
    environment.printLineTakesColours = [] { return false; };
    auto interfaces = std::make_shared<QVQRCodeInterfaces>();
    environment.pairingCodeSources = QVQRCodeImageRep::Sources{
        [] { return std::optional<std::string>("studio-pc"); }, [interfaces] { return *interfaces; },
        [] { return std::optional<std::string>("1234-5678-9012-3456"); }, [](std::string_view) { return false; }};
    const auto count = [&](const std::string& text) {
        return std::count_if(printed.begin(), printed.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const std::string noAddress = QVLocalizedString("pairingCode/terminal/noAddress");
    XRGlobal::globalSystem()->connectivity()->wifiEnabled()->setValue(true);
    launch();  // first-connection flow: nobody at the terminal follows it, the program boots
    EXPECT_TRUE(delegate->didBoot());
    ASSERT_TRUE(runMainLoopUntil([&] { return count(noAddress) == 1; }, std::chrono::seconds(20)));

    *interfaces = {{"eth0", "10.0.0.2"}};
    const std::string payload = "/2/studio-pc/1234-5678-9012-3456/10.0.0.2/";
    ASSERT_TRUE(runMainLoopUntil([&] { return count(payload) == 1; }, std::chrono::seconds(20)));
    EXPECT_GE(count("\u2588\u2588\u2588\u2588"), 10);  // the code's lines, quiet zone first
    // The line on how to pair, with the address where the table's text has room for it.
    std::string howToPair = QVLocalizedString("pairingCode/terminal/instructions");
    if (const auto at = howToPair.find("%@"); at != std::string::npos) howToPair.replace(at, 2, "10.0.0.2");
    EXPECT_EQ(count(howToPair), 1);
    EXPECT_EQ(count(noAddress), 1);
    EXPECT_EQ(logLinesWith("1234-5678-9012-3456"), 0);
}

TEST_F(AppDelegateFixture, TheHelpItemOpensOnlyASetPageAndSaysWhenNothingOpenedIt) {
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    const struct {
        bool nexelView;
        std::string helpURL, supportURL;
        bool openerFails;
        std::vector<std::string> opened;
        size_t alerts;
    } cases[] = {
        // Not set (the default names nobody's host): nothing is opened, nothing said.
        {true, "https://help.nexelview.invalid/", "https://support.example.org/", false, {}, 0},
        {false, "https://help.example.org/", "https://support.quillon.invalid/", false, {}, 0},
        {true, "", "", false, {}, 0},
        // Set: opened.
        {true, "https://help.example.org/", "", false, {"https://help.example.org/"}, 0},
        {false, "", "https://support.example.org/", false, {"https://support.example.org/"}, 0},
        // Set, and no program opens it: the user is told.
        {true, "https://help.example.org/", "", true, {"https://help.example.org/"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helpURL + " / " + c.supportURL);
        workspace->clear();
        workspace->setFails(c.openerFails);
        ui->modalAlerts.clear();
        environment.product.nexelView = c.nexelView;
        environment.nexelHelpURL = c.helpURL;
        environment.supportURL = c.supportURL;
        delegate = QVAppDelegate::create(environment);
        EXPECT_EQ(delegate->supportPageURL().has_value(), !c.opened.empty());
        delegate->supportAction();
        EXPECT_EQ(workspace->openedURLs(), c.opened);
        ASSERT_EQ(ui->modalAlerts.size(), c.alerts);
        if (c.alerts) {
            EXPECT_EQ(ui->modalAlerts[0].message.text, "helpPageAlert/title");
            EXPECT_EQ(ui->modalAlerts[0].informativeText.arguments, std::vector<std::string>{c.helpURL});
        }
        delegate.reset();
    }
    Platform::Workspace::setBackend(nullptr);
}
