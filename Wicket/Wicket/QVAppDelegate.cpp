#include "QVAppDelegate.h"
#include "QVAppDelegate+Input.h"

#include "QVConnectivityPreferencesObject.h"
#include "QVLaunchArguments.h"
#include "QVLaunchChecks.h"
#include "QVPeerDisplayText.h"

#include <Analytics/QVAnalytics.h>
#include <Analytics/QVAnalyticsServerService.h>
#include <Codec/QVVideoEncoderServiceBindings.h>
#include <CorvexFoundation/QVDevice.h>
#include <DravelStatsUI/QVStatsWindowController.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVSession.h>
#include <DataTransfer/QVDataTransferService.h>
#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>
#include <L10n/QVL10nService.h>
#include <MailingList/QVMailingList.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Display/Screen.h>
#include <Platform/Workspace/Workspace.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>
#include <Preferences/QVPreferencesService.h>
#include <QRCode/QVQRCodeTerminalPrinter.h>
#include <L10n/QVLocalizedString.h>
#include <RPC/QVRPCService.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVRuntimeStorage.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/NSScreen+Extra.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/QVPermissionsViewController.h>
#include <StateSystem/QVServerState.h>
#include <StateSystem/QVServerWorkspaceState.h>
#include <StateSystem/QVStateService.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <DockMac/QVDockMac.h>
#include <RuntimeSystem_v2/QVServerBatteryObserver.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <unistd.h>

namespace {

constexpr const char* kFirstConnectionDateKey = "QVDidConnectFirstTimeDate_v2";
constexpr const char* kRetinaFixKey = "iPad3-no-retina-fix";
constexpr const char* kDontShowWelcomeKey = "QVDontShowWelcome";

Platform::UserDefaults& defaults() {
    return Platform::UserDefaults::standard();
}

std::string executablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool hasScheme(std::string_view url, std::string_view scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

// What the RPC service holds: the delegate owns the service, so the service reaches it weakly.
class MacAppDelegateMessages final : public QVMacAppDelegateMsgProtocol {
public:
    explicit MacAppDelegateMessages(std::weak_ptr<QVMacAppDelegateMsgProtocol> target) : target_(std::move(target)) {}
    void launchUrl(const std::string& url) override {
        if (const auto target = target_.lock()) target->launchUrl(url);
    }

private:
    std::weak_ptr<QVMacAppDelegateMsgProtocol> target_;
};

}  // namespace

std::shared_ptr<QVAppDelegate> QVAppDelegate::create(Environment environment) {
    return std::make_shared<QVAppDelegate>(Passkey(), std::move(environment));
}

QVAppDelegate::QVAppDelegate(Passkey, Environment environment) : environment_(std::move(environment)) {
    auto& e = environment_;
    if (!e.printLine) e.printLine = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (!e.server) e.server = [] { return QVConnectivity::server(); };
    if (!e.applicationCanPostEvents)
        e.applicationCanPostEvents = [] { return QVPermissionChecker::shared()->applicationCanPostEvents(); };
    if (!e.applicationGuessCanAccessScreen)
        e.applicationGuessCanAccessScreen = [] { return QVPermissionChecker::shared()->applicationGuessCanAccessScreen(); };
    if (!e.connectivityPreferences) e.connectivityPreferences = std::make_shared<QVConnectivityPreferencesObject>();
    executablePath_ = executablePath();
    if (!e.bundleExists) e.bundleExists = [path = executablePath_] {
        std::error_code error;
        return !path.empty() && std::filesystem::is_regular_file(path, error);
    };
    if (!e.sleepWakeMonitor) e.sleepWakeMonitor = std::make_shared<Platform::Workspace::LogindSleepWakeMonitor>();
    if (!e.random) e.random = [] { return std::rand(); };
    if (!e.printLineTakesColours) e.printLineTakesColours = [] { return ::isatty(STDOUT_FILENO) == 1; };
}

QVAppDelegate::~QVAppDelegate() {
    if (pairingCodeTimer_) pairingCodeTimer_->invalidate();
    if (environment_.sleepWakeMonitor) environment_.sleepWakeMonitor->stop();
}

void QVAppDelegate::checkMainThread(const char* function) const {
    if (!Platform::isMainThread())
        QVLogAssertionFailure("[NSThread isMainThread]", function, __FILE__, __LINE__, "expected on mainThread");
}

// MARK: Launch

void QVAppDelegate::applicationDidFinishLaunching() {
    defaults().registerDefaults({{"NSApplicationCrashOnExceptions", Platform::Plist::Value(true)}});
    // No crash reporter and no move prompt on this platform.
    if (environment_.useRuntimeStorage)
        runtimeStorage_ = QVRuntimeStorage::initWithSystemTruth(XRGlobal::globalSystem(), 2);
    checkForFactoryResetCondition();

    const bool firstConnectionFlow = QVUseFirstConnectionFlow(
        [] { return defaults().objectForKey(kFirstConnectionDateKey).has_value(); },
        environment_.applicationCanPostEvents, environment_.applicationGuessCanAccessScreen);
    boarding_ = QVTamrinBoarding::create(shared_from_this(), firstConnectionFlow, environment_.product);
    const bool printPairingCode = QVLaunchArguments::parse(environment_.arguments).printPairingCode;
    if (firstConnectionFlow || boarding_->needsNexelSetup()) {
        displayUI_ = true;
        boarding_->showWindow();
        // The pairing code is printed for a terminal where nobody follows the onboarding: the
        // program boots at once, so that a tablet can pair with the printed code.
        if (printPairingCode) boot();
    } else {
        Platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->displayUI_ = true;
                self->updateDisplayedUI();
            }
        });
        boot();
    }
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->environment_.ui->activateIgnoringOtherApps();
    });
    validateBundleLocation();
    // No cursor-hiding connection property on this platform.
    if (QVL10nService::devToolEnabled()) {
        environment_.ui->appendL10nMenu();
        l10nMenuAppended_ = true;
        if (l10nService_) environment_.ui->setL10nMenuService(l10nService_);
    }
    nexelTestMenu();
    l10nResetObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        QVL10nDevelopmentStateZeroResetNotification, nullptr,
        [](const Platform::Notification&) { defaults().removeObjectForKey(kFirstConnectionDateKey); });
    if (environment_.product.nexelView) {
        QVLogInfo("mainMenu: %@", environment_.ui->mainMenuDescription());
        QVLogInfo("_sizeMainMenuItem: %@", environment_.ui->sizeMainMenuItemDescription());
        environment_.ui->removeSizeMainMenuItem();
    }
    if (printPairingCode) startPrintingPairingCode();
}

void QVAppDelegate::startPrintingPairingCode() {
    pairingCodePrinter_ = std::make_unique<QVQRCodeTerminalPrinter>(
        environment_.printLine, environment_.printLineTakesColours(),
        environment_.pairingCodeSources.value_or(QVQRCodeImageRep::Sources::system()));
    printPairingCodeStep();
    if (pairingCodePrinter_->printedCode()) return;
    pairingCodeTimer_ = Platform::RunLoop::main().scheduleTimer(std::chrono::seconds(2), true, [weak = weak_from_this()](Platform::Timer&) {
        if (const auto self = weak.lock()) self->printPairingCodeStep();
    });
}

void QVAppDelegate::printPairingCodeStep() {
    if (!environment_.connectivityPreferences->valueForKey("netEnabled").boolValue().value_or(false)) {
        pairingCodePrinter_->printReason(QVLocalizedString("pairingCode/terminal/networkOff"));
        return;
    }
    if (pairingCodePrinter_->printWhenAvailable() && pairingCodeTimer_) pairingCodeTimer_->invalidate();
}

void QVAppDelegate::checkForFactoryResetCondition() {
    if (!(environment_.ui->modifierFlags() & QVEventModifierFlagOption)) return;
    QVAlertSpec alert;
    alert.message = QVAlertText::key("factoryResetAlert/title");
    alert.informativeText = QVAlertText::key("factoryResetAlert/message");
    alert.buttons = {QVAlertText::key("factoryResetAlert/reset"), QVAlertText::key("factoryResetAlert/cancel")};
    environment_.ui->activateIgnoringOtherApps();
    if (environment_.ui->runModalAlert(alert) != QVAlertFirstButtonReturn) return;
    QVLogInfo("Performing factory reset!");
    auto& standard = defaults();
    for (const auto& [key, value] : standard.dictionaryRepresentation()) standard.removeObjectForKey(key);
    standard.synchronize();
    const auto global = XRGlobal::globalSystem();
    global->connectivity()->wifiEnabled()->resetToDefault();
    global->connectivity()->usbEnabled()->resetToDefault();
    global->connectivity()->showManualWiFiInDiscoveryScreen()->resetToDefault();
    global->video()->computeMode()->resetToDefault();
    global->wicket()->resetToDefault();
}

bool QVAppDelegate::validateBundleLocation() {
    if (environment_.bundleExists()) return true;
    QVAlertSpec alert;
    alert.message = QVAlertText::key("serverAppMovedAlert/title");
    alert.informativeText = QVAlertText::key("serverAppMovedAlert/message");
    alert.buttons = {QVAlertText::key("serverAppMovedAlert/button")};
    alert.style = QVAlertStyle::Critical;
    alert.windowLevel = 27;
    environment_.ui->runModalAlert(alert);
    environment_.ui->terminate();
    return false;
}

// MARK: Boot

void QVAppDelegate::boardingDidReachDiscovery(QVTamrinBoarding&) {
    boot();
}

void QVAppDelegate::boot() {
    checkMainThread("-[QVAppDelegate __boot]");
    if (didBoot_) {
        QVLogInfo("Already booted, nothing to do");
        return;
    }
    nexelMenu();
    didBoot_ = true;
    environment_.ui->makeMainWindowInvisible();
    screenManager_ = &QVScreenManager::sharedScreenManager();
    screenManager_->setDelegate(weak_from_this());
    screenManager_->setIsNexelViewProvider([nexelView = environment_.product.nexelView] { return nexelView; });
    screenManager_->setApplicationIsActiveProvider([ui = std::weak_ptr<QVAppUI>(environment_.ui)] {
        const auto strong = ui.lock();
        return strong && strong->isActive();
    });
    if (const auto& wicket = screenManager_->wicket()) {
        environment_.ui->setSelectionToolbarMenus(*wicket);
        wicket->selectionView()->toolbarViewController().preferencesButton()->setAction(
            [weak = weak_from_this()](Platform::Kit::Button&) {
                if (const auto self = weak.lock()) self->preferencesAction();
            });
    }
    environment_.ui->setStopRecordingItemEnabled(false);

    server_ = environment_.server();
    if (!server_) {
        QVLogError("_server is nil");
        QVAlertSpec alert;
        alert.message = QVAlertText::plain("Cannot start Quillon server");
        alert.informativeText = QVAlertText::plain("Perhaps another server is running?");
        alert.buttons = {QVAlertText::plain("Quit")};
        environment_.ui->runModalAlert(alert);
        environment_.ui->terminate();
        return;
    }
    server_->setDelegate(weak_from_this());
    bootFoundationServices();
    restoreSavedSelection();
    wicketEventRendering_ = QVAppDelegateBootInput(eventService_, preferencesService_, *screenManager_);

    videoEncoderService_ = QVService::serverServiceWithChannel<QVVideoEncoderService>(server_->channelForNumber(6),
                                                                                      environment_.videoOptions);
    videoEncoderService_->setDelegate(weak_from_this());
    videoEncoderService_->setScreenSelection(screenManager_->screenSelection());
    bootedServices_.push_back({"QVVideoEncoderService", 6, true});

    bindRuntimeProperties();
    checkAutomatedTestParams();
    screenManager_->initialize();
    QVError error;
    if (!environment_.sleepWakeMonitor->start(
            [weak = weak_from_this()](bool willSleep) {
                const auto self = weak.lock();
                if (!self) return;
                if (willSleep) self->systemWillSleep();
                else self->systemDidWake();
            },
            &error)) {
        QVLogWarn("Sleep and wake cannot be followed: %@", error);
    }
    if (l10nMenuAppended_) environment_.ui->setL10nMenuService(l10nService_);
    bootNexel();
    if (boarding_) boarding_->setNexelSessionManager(nexelSessionManager_);
    // The settings pane hides the HiDPI row for some client apps.
    JXSettingsViewController::setClientBundleIDProvider([weak = weak_from_this()]() -> std::optional<std::string> {
        const auto self = weak.lock();
        return self ? self->clientBundleID_ : std::nullopt;
    });
}

void QVAppDelegate::bootFoundationServices() {
    const auto channel = [this](uint8_t number) { return server_->channelForNumber(number); };
    analyticsService_ = QVAnalyticsServerService::serviceWithChannel(channel(2));
    QVAnalytics::initializeWithAnalyticsService(analyticsService_);
    bootedServices_.push_back({"QVAnalyticsServerService", 2, true});

    stateService_ = QVService::serverServiceWithChannel<QVStateService>(channel(9));
    bootedServices_.push_back({"QVStateService", 9, true});
    stateService_->vendState(std::make_shared<QVServerWorkspaceState>());
    stateService_->vendState(std::make_shared<QVServerState>());

    eventService_ = QVService::serverServiceWithChannel<QVEventService>(channel(5));
    bootedServices_.push_back({"QVEventService", 5, true});

    rpcService_ = QVService::serverServiceWithChannel<QVRPCService>(channel(4));
    rpcService_->registerObjectForNameWithProtocol<QVMacAppDelegateMsgProtocol>(
        std::make_shared<MacAppDelegateMessages>(std::weak_ptr<QVMacAppDelegateMsgProtocol>(shared_from_this())),
        QVMacAppDelegateRegisteredName, QVMacAppDelegateMsgProtocolTable);
    bootedServices_.push_back({"QVRPCService", 4, true});

    preferencesService_ = QVService::serverServiceWithChannel<QVPreferencesService>(channel(7));
    bootedServices_.push_back({"QVPreferencesService", 7, true});

    dataTransferService_ = QVService::serverServiceWithChannel<QVDataTransferService>(channel(8));
    bootedServices_.push_back({"QVDataTransferService", 8, true});
    l10nService_ = QVService::serverServiceWithChannel<QVL10nService>(channel(11));
    bootedServices_.push_back({"QVL10nService", 11, true});

    runtimeService_ = QVRuntimeService::serverServiceWithChannelSystem(channel(3), XRGlobal::globalSystem());
    bootedServices_.push_back({"QVRuntimeService", 3, true});

    iconService_ = QVIconService::serverServiceWithChannelIconLookup(channel(13), std::make_shared<QVMacIconLookup>());
    bootedServices_.push_back({"QVIconService", 13, true});
    bootNexelService();
}

void QVAppDelegate::restoreSavedSelection() {
    const auto selection = QVSavedScreenSelection(*XRGlobal::globalSystem()->wicket());
    if (!selection) return;
    screenManager_->setScreenSelection(selection);
    QVLogInfo("prefSelection: %@", selection->description());
}

void QVAppDelegate::bindRuntimeProperties() {
    const auto global = XRGlobal::globalSystem();
    QVVideoEncoderServiceBindVideoSystem(*global->video(), videoEncoderService_);
    const auto& preferences = environment_.connectivityPreferences;
    global->connectivity()->wifiEnabled()->bindToObjectWithKeyPath(preferences, "netEnabled");
    global->connectivity()->usbEnabled()->bindToObjectWithKeyPath(preferences, "wireEnabled");
    global->connectivity()->officeMode()->bindToObjectWithKeyPath(preferences, "officeMode");
    if (const auto& wicket = screenManager_ ? screenManager_->wicket() : nullptr)
        XRGlobal::globalSystem()->wicket()->proportionalResize()->bindToObjectWithKeyPath(wicket, "proportionalResize");
}

void QVAppDelegate::checkAutomatedTestParams() {
    const QVLaunchArguments flags = QVLaunchArguments::parse(environment_.arguments);
    if (flags.fullscreen) screenManager_->setFullscreen(true);
    if (flags.computeMode) videoEncoderService_->setComputeMode(*flags.computeMode);
    if (flags.dravelEngineVersion) videoEncoderService_->setDravelEngineVersion(*flags.dravelEngineVersion);
    for (const std::string& line : flags.printedLines) environment_.printLine(line);
}

void QVAppDelegate::updateDisplayedUI() {
    checkMainThread("-[QVAppDelegate __updateDisplayedUI]");
    if (!displayUI_ || !boarding_) return;
    if (screenManager_ && screenManagerShouldActivate(*screenManager_)) {
        if (!screenManager_->isActive()) screenManager_->activate();
        boarding_->closeWindow();
    } else {
        if (screenManager_ && screenManager_->isActive()) screenManager_->deactivate();
        boarding_->showWindow();
    }
}

void QVAppDelegate::systemWillSleep() {
    QVLogInfo("%@", Platform::Workspace::WorkspaceWillSleepNotification);
    if (server_) server_->sleep();
}

void QVAppDelegate::systemDidWake() {
    QVLogInfo("%@", Platform::Workspace::WorkspaceDidWakeNotification);
    if (server_) server_->wake();
}

// MARK: Activation and termination

void QVAppDelegate::applicationDidBecomeActive() {
    QVLogInfo("%s", "-[QVAppDelegate applicationDidBecomeActive:]");
    if (validateBundleLocation()) updateDisplayedUI();
}

void QVAppDelegate::applicationWillResignActive() {
    QVLogInfo("%s", "-[QVAppDelegate applicationWillResignActive:]");
    if (screenManager_) screenManager_->deactivate();
}

bool QVAppDelegate::applicationShouldTerminate(QVTerminationRequest request) {
    if (request == QVTerminationRequest::Signal) return true;
    return !(boarding_ && boarding_->blockApplicationFromQuitting());
}

void QVAppDelegate::applicationWillTerminate() {
    QVLogInfo("Shutting down...");
    if (boarding_) boarding_->closeWindow();
    if (screenManager_) screenManager_->closeAndDeactivateApplication();
    if (const auto stats = std::exchange(statsWindowController_, nullptr)) stats->window().close();
    if (server_) server_->disconnect();
    if (videoEncoderService_) videoEncoderService_->stop();
    environment_.sleepWakeMonitor->stop();
    Platform::RunLoop::current().runFor(environment_.shutdownGrace);
    QVLogInfo("Shut down. Bye!");
}

// MARK: Host

void QVAppDelegate::hostWillConnectToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    if (adoptClientInfo(remoteHost->infoDictionary()))
        clientDeviceLog_.logInfo("_clientDevice: %@", QVPeerLogText(clientDevice_->description()));
    // The peer may not be paired yet: the stored retina work-around waits for the connection.
}

bool QVAppDelegate::adoptClientInfo(const Platform::Plist::Dictionary& info) {
    const auto bundle = info.find("CFBundleIdentifier");
    clientBundleID_ = bundle != info.end() && bundle->second.string() ? std::optional(*bundle->second.string())
                                                                      : std::nullopt;
    const auto platform = info.find(QVDevicePlatformStringKey);
    if (platform == info.end() || !platform->second.string()) return false;
    clientDevice_ = std::make_shared<QVDevice>(*platform->second.string());
    return true;
}

// The oldest supported tablet model streams without retina; the choice is stored so that it is
// made once. Only the connected (paired) tablet's platform counts, and what a peer said before
// it was let in is replaced by what the connected one says.
void QVAppDelegate::applyRetinaWorkaround(QVHost& host) {
    const auto interface = host.primaryInterface();
    const auto session = interface ? interface->activeSession() : nullptr;
    const auto remoteHost = session ? session->remoteHost() : nullptr;
    if (!remoteHost || !adoptClientInfo(remoteHost->infoDictionary())) return;
    const auto useRetina = XRGlobal::globalSystem()->video()->useRetinaResolution();
    const bool fixStored = defaults().objectForKey(kRetinaFixKey).has_value();
    if (clientDevice_->platform() == QVDevice_iPad3 && !fixStored) {
        QVLogInfo("Disable retina on iPad3");
        useRetina->setValue(false);
        defaults().setObjectForKey(Platform::Plist::Value(true), kRetinaFixKey);
    } else if (clientDevice_->platform() != QVDevice_iPad3 && fixStored) {
        useRetina->setValue(true);
        defaults().removeObjectForKey(kRetinaFixKey);
    }
}

bool QVAppDelegate::hostDidFailToValidateRemoteHostError(QVHost&, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                         const QVError& error, std::function<void()> dismissed) {
    checkMainThread("-[QVAppDelegate host:didFailToValidateRemoteHost:error:]");
    validationLog_.logError("%@", error);
    if (versionAlert_) return false;
    const auto info = remoteHost ? remoteHost->infoDictionary() : Platform::Plist::Dictionary{};
    const auto bundle = info.find("CFBundleIdentifier");
    const bool secondary = bundle != info.end() && bundle->second.string() &&
                           *bundle->second.string() == QVIdentityNexelSecondaryMacBundleID;
    QVAlertSpec alert;
    alert.message = QVAlertText::key(secondary ? "serverIncompatibleAlert/title-nexel-m2m" : "serverIncompatibleAlert/title");
    alert.informativeText =
        QVAlertText::key(secondary ? "serverIncompatibleAlert/message-nexel-m2m" : "serverIncompatibleAlert/message");
    alert.buttons = {QVAlertText::key("serverIncompatibleAlert/ok")};
    const bool identityMismatch = error.code == QVSessionIdentityMissmatchErrorCode;
    std::string page;
    if (identityMismatch) {
        const std::string edition = environment_.product.quillonVireo ? "useOstra" : "useVireo";
        alert.message = QVAlertText::key("serverVersionError/" + edition + "/title");
        alert.informativeText = QVAlertText::key("serverVersionError/" + edition + "/message");
        alert.buttons = {QVAlertText::key("serverVersionError/" + edition + "/download"), QVAlertText::key("Cancel")};
        page = environment_.product.quillonVireo ? environment_.classicEditionDownloadURL
                                                 : environment_.topEditionDownloadURL;
    }
    // Download only opens the page: the program goes on until the user quits it.
    versionAlert_ = environment_.ui->runAlertOverWicket(
        alert, [weak = weak_from_this(), identityMismatch, page, dismissed = std::move(dismissed)](long result) {
            if (dismissed) dismissed();
            if (const auto self = weak.lock()) self->versionAlert_.reset();
            if (result == 0 && identityMismatch) Platform::Workspace::openURL(page);
        });
    return true;
}

bool QVAppDelegate::hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                        std::function<void(bool accept)> completion) {
    checkMainThread("-[QVAppDelegate host:pairToRemoteHost:completionBlock:]");
    // One question at a time: the open one is answered NO before its alert goes.
    if (pairingReply_ && *pairingReply_) std::exchange(*pairingReply_, nullptr)(false);
    if (const auto open = std::exchange(pairingAlert_, nullptr)) open->close();

    const std::string name = QVPeerDisplayText(remoteHost && remoteHost->name() ? *remoteHost->name() : std::string());
    QVAlertSpec alert;
    alert.message = QVAlertText::key("serverAllowAlert/titleFormat", {name});
    alert.informativeText = QVAlertText::key("serverAllowAlert/messageFormat", {name});
    alert.buttons = {QVAlertText::key("serverAllowAlert/allow"), QVAlertText::key("serverAllowAlert/deny")};
    auto reply = std::make_shared<std::function<void(bool)>>(std::move(completion));
    pairingReply_ = reply;
    pairingRemoteHost_ = remoteHost;
    pairingAlert_ = environment_.ui->runAlertOverWicket(alert, [weak = weak_from_this(), reply](long buttonIndex) {
        QVLogInfo("buttonIndex: %d", buttonIndex == QVAlertNotFound ? -1L : buttonIndex);
        if (*reply) std::exchange(*reply, nullptr)(buttonIndex == 0);
        const auto self = weak.lock();
        if (self && self->pairingReply_ == reply) {
            self->pairingAlert_.reset();
            self->pairingReply_.reset();
            self->pairingRemoteHost_.reset();
        }
    });
    return true;
}

void QVAppDelegate::hostRemoteHostCancelledPairing(QVHost&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    checkMainThread("-[QVAppDelegate host:remoteHostCancelledPairing:]");
    const auto describe = [](const std::shared_ptr<QVRemoteHost>& host) {
        return host ? host->description() : std::string("(null)");
    };
    // A tablet that gives up and a stranger's every connection end here: normal events, said at
    // Info as one group, a few groups a minute.
    uint64_t suppressed = 0;
    if (cancelledPairingLog_.admit(&suppressed)) {
        if (suppressed > 0) QVLogInfo("%llu similar lines suppressed", static_cast<unsigned long long>(suppressed));
        if (pairingRemoteHost_ != remoteHost) {
            QVLogInfo("Device Miss Match:");
            QVLogInfo("_pairingAlert.userInfo: %@", describe(pairingRemoteHost_));
            QVLogInfo("remoteHost: %@", describe(remoteHost));
        }
        QVLogInfo("remoteHost: %@", describe(remoteHost));
    }
    // Only the asking peer's own cancellation closes its question: every stranger's connection
    // that ends while pairing is reported here, and would otherwise answer NO for another tablet.
    if (pairingRemoteHost_ != remoteHost) return;
    if (const auto alert = pairingAlert_) alert->close();
}

void QVAppDelegate::hostRemoteHostDeniedPairingOnInterface(QVHost&, const std::shared_ptr<QVRemoteHost>&, QVInterface&) {
    checkMainThread("-[QVAppDelegate host:remoteHostDeniedPairing:onInterface:]");
    // The tablet pairs by protocol and should never decline, but a peer can send anything: its
    // refusal ends its pairing, and is said at Info under the pairing lines' throttle.
    uint64_t suppressed = 0;
    if (!cancelledPairingLog_.admit(&suppressed)) return;
    if (suppressed > 0) QVLogInfo("%llu similar lines suppressed", static_cast<unsigned long long>(suppressed));
    QVLogInfo("%@", std::string("The tablet declined to pair"));
}

void QVAppDelegate::hostPendingPairingToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>&) {
    checkMainThread("-[QVAppDelegate host:pendingPairingToRemoteHost:]");
    QVLogAssertionFailure("NO", "-[QVAppDelegate host:pendingPairingToRemoteHost:]", __FILE__, __LINE__,
                          "We should never get here, the client wants to pair by protocol");
}

void QVAppDelegate::hostDidConnect(QVHost& host) {
    applyRetinaWorkaround(host);
    if (boarding_) boarding_->setConnected(true);
    // A new battery observer per connection (the previous one, if any, goes).
    batteryObserver_ = std::make_unique<QVServerBatteryObserver>();
    if (!defaults().objectForKey(kFirstConnectionDateKey))
        defaults().setObjectForKey(Platform::Plist::Value::date(Platform::Clock::shared()->absoluteTime()),
                                   kFirstConnectionDateKey);
    if (!environment_.product.nexelView) {
        checkMainThread("-[QVAppDelegate __quillon_hostDidConnect:]");
        if (shouldShowWelcomeScreen()) showWelcomeScreen();
        environment_.ui->closeAppWindow(QVAppWindow::ManualConnection);
        if (QuillonVireo()) QVDockMac::sharedDockMac()->startSyncing();
    }
    displayUI_ = true;
    updateDisplayedUI();
}

void QVAppDelegate::hostDidDisconnect(QVHost&) {
    checkMainThread("-[QVAppDelegate hostDidDisconnect:]");
    if (boarding_) boarding_->setConnected(false);
    batteryObserver_.reset();
    if (QuillonVireo()) QVDockMac::sharedDockMac()->stopSyncing();
    if (boarding_) boarding_->closeWelcomeWindow();
    updateDisplayedUI();
}

bool QVAppDelegate::shouldShowWelcomeScreen() const {
    if (environment_.product.nexelView) return false;
    const auto value = defaults().objectForKey(kDontShowWelcomeKey);
    return !(value && value->boolValue().value_or(false));
}

void QVAppDelegate::showWelcomeScreen() {
    if (!boarding_) return;
    const std::weak_ptr<QVAppDelegate> weak = weak_from_this();
    auto signUp = [weak](const std::string& email, bool beta,
                         std::function<void(const std::string&, bool, const std::string&)> completion) {
        Platform::RunLoop::main().postAfter(std::chrono::seconds(1), [weak, email, beta, completion] {
            const auto self = weak.lock();
            const std::optional<std::string> bundleID = self ? self->clientBundleID_ : std::nullopt;
            QVMailingList::signupWithEmailAvailableForBetaRemoteHostBundleIDCompletionBlock(
                email, beta, bundleID,
                [completion](const std::string& address, bool success, const std::string& message) {
                    if (success) defaults().setObjectForKey(Platform::Plist::Value(true), kDontShowWelcomeKey);
                    if (completion) completion(address, success, message);
                });
        });
    };
    auto dontShowAgain = [](bool dontShow) {
        defaults().setObjectForKey(Platform::Plist::Value(dontShow), kDontShowWelcomeKey);
    };
    boarding_->showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(
        clientDevice_, std::move(signUp), std::move(dontShowAgain));
}

// MARK: Video and selection

void QVAppDelegate::videoEncoderServiceWillStartClientDisplaySize(QVVideoEncoderService& service,
                                                                  QVDisplaySize clientDisplaySize) {
    QVLogInfo("service: %@", service.className());
    if (!screenManager_ || !screenManager_->screenSelection()) return;
    const Platform::Size size{static_cast<double>(clientDisplaySize.size.width),
                              static_cast<double>(clientDisplaySize.size.height)};
    const auto& current = screenManager_->screenSelection();
    if (current->clientSize() == size) return;
    screenManager_->setScreenSelection(
        QVScreenSelection::screenSelectionCenteredOnScreenSelectionWithUpdatedClientSize(*current, size));
}

bool QVAppDelegate::screenManagerShouldActivate(QVScreenManager& manager) {
    if (!server_ || !server_->isConnected() || environment_.product.nexelView) return false;
    const auto& selection = manager.screenSelection();
    const auto display = JXDisplay::deviceDisplay();
    const auto deviceScreen = display ? display->screen() : nullptr;
    if (selection && deviceScreen && selection->screen() == deviceScreen) return false;
    return !(boarding_ && boarding_->shouldDisplayNexelBoardingStage());
}

void QVAppDelegate::screenManagerSelectionWillChange(QVScreenManager&) {
    QVComponentLog("UI", "%s", "-[QVAppDelegate screenManagerSelectionWillChange:]");
    if (videoEncoderService_) videoEncoderService_->stop();
}

void QVAppDelegate::screenManagerSelectionDidChange(QVScreenManager& manager) {
    QVComponentLog("UI", "%s", "-[QVAppDelegate screenManagerSelectionDidChange:]");
    const auto selection = manager.screenSelection();
    if (videoEncoderService_) {
        videoEncoderService_->stop();
        videoEncoderService_->setScreenSelection(selection);
    }
    if (selection) {
        const auto wicket = XRGlobal::globalSystem()->wicket();
        wicket->screenIdentifier()->setValue(identifier(selection->screen()));
        wicket->selectedFrame()->setValue(selection->frame());
        wicket->clientSize()->setValue(selection->clientSize());
    }
    if (videoEncoderService_) videoEncoderService_->start();
    updateDisplayedUI();
}

void QVAppDelegate::screenManagerAnimationWillBegin(QVScreenManager&) {
    if (videoEncoderService_) videoEncoderService_->pause();
}

void QVAppDelegate::screenManagerAnimationDidEnd(QVScreenManager&) {
    if (videoEncoderService_) videoEncoderService_->resume();
}

// MARK: The tablet's calls

void QVAppDelegate::launchUrl(const std::string& url) {
    // Only web pages: QVOpenWebURL refuses what is not a well-formed http(s) or mailto URL.
    if (hasScheme(url, "mailto") || !QVIsOpenableWebURL(url)) {
        refusedURLLog_.logError("Refusing to open URL: %@", QVPeerLogText(url));
        return;
    }
    QVOpenWebURL(url);
}

// MARK: Menu actions

bool QVAppDelegate::sizeActionMayRun(const char* action) {
    QVLogInfo("%s", action);
    if (!server_ || !server_->isConnected() || !screenManager_ || !screenManager_->screenSelection()) {
        environment_.ui->beep();
        return false;
    }
    return true;
}

void QVAppDelegate::nativeSizeAction() {
    if (!sizeActionMayRun("-[QVAppDelegate nativeSizeAction:]")) return;
    const auto& current = screenManager_->screenSelection();
    screenManager_->setScreenSelection(
        QVScreenSelection::zoom100SelectionForClientSizeScreen(current->clientSize(), current->screen()));
}

void QVAppDelegate::halfSizeAction() {
    if (!sizeActionMayRun("-[QVAppDelegate halfSizeAction:]")) return;
    const auto& current = screenManager_->screenSelection();
    auto selection = QVScreenSelection::zoom100SelectionForClientSizeScreen(current->clientSize(), current->screen());
    const Platform::Rect full = selection->frame();
    selection->setFrame(QVCeilRect({{full.origin.x + full.size.width / 4, full.origin.y + full.size.height / 4},
                                    {full.size.width / 2, full.size.height / 2}}));
    screenManager_->setScreenSelection(selection);
}

void QVAppDelegate::fullscreenAction() {
    if (!sizeActionMayRun("-[QVAppDelegate fullscreenAction:]")) return;
    // The change may be animated: the title follows the state asked for.
    const bool entering = !screenManager_->isFullscreen();
    screenManager_->setFullscreen(entering);
    environment_.ui->setFullscreenItemTitle(entering ? "mainMenu/size/exitFullScreen" : "mainMenu/size/fullScreen");
}

void QVAppDelegate::showNetworkStats() {
    if (!server_ || !server_->isConnected()) {
        // Says why nothing opens; one such alert at a time.
        environment_.ui->beep();
        if (noTabletAlert_) return;
        QVAlertSpec alert;
        alert.message = QVAlertText::key("statsWindow/noTabletTitle");
        alert.informativeText = QVAlertText::key("statsWindow/noTabletMessage");
        alert.buttons = {QVAlertText::key("OK")};
        alert.style = QVAlertStyle::Informational;
        noTabletAlert_ = environment_.ui->runAlertOverWicket(alert, [weak = weak_from_this()](long) {
            if (const auto self = weak.lock()) self->noTabletAlert_.reset();
        });
        return;
    }
    if (noTabletAlert_) noTabletAlert_->close();
    if (!statsWindowController_) {
        statsWindowController_ = std::make_shared<QVStatsWindowController>(environment_.statsWindowPresenters);
        statsWindowController_->setDelegate(weak_from_this());
    }
    statsWindowController_->showWindow();
}

Platform::Plist::Dictionary QVAppDelegate::dataForStatsWindowController(QVStatsWindowController&) {
    return videoEncoderService_ ? videoEncoderService_->stats() : Platform::Plist::Dictionary{};
}

void QVAppDelegate::statsWindowControllerDidClose(QVStatsWindowController&) {
    // The controller is still running its close: let it go once that returned.
    Platform::RunLoop::main().post([released = std::move(statsWindowController_)] {});
}

void QVAppDelegate::statsWindowControllerDidStartRecording(QVStatsWindowController&) {
    if (videoEncoderService_) videoEncoderService_->startRecordingNetworkStats();
}

void QVAppDelegate::statsWindowControllerDidStopRecording(QVStatsWindowController&) {
    if (videoEncoderService_) videoEncoderService_->stopRecordingNetworkStats();
}

std::optional<std::string> QVAppDelegate::supportPageURL() const {
    const std::string& url = environment_.product.nexelView ? environment_.nexelHelpURL : environment_.supportURL;
    // The host is what follows the scheme.
    const auto scheme = url.find("://");
    if (QVBoardingViewController::isUnconfiguredAddress(scheme == std::string::npos ? url : url.substr(scheme + 3)))
        return std::nullopt;
    return url;
}

void QVAppDelegate::supportAction() {
    // The menu item is disabled without a page; a call regardless opens nothing.
    const auto url = supportPageURL();
    if (!url) {
        QVLogInfo("No help page is set; nothing is opened");
        return;
    }
    QVError error;
    if (Platform::Workspace::openURL(*url, &error)) return;
    QVLogInfo("The help page %@ could not be opened: %@", *url, error.description);
    QVAlertSpec alert;
    alert.message = QVAlertText::key("helpPageAlert/title");
    alert.informativeText = QVAlertText::key("helpPageAlert/messageFormat", {*url});
    alert.buttons = {QVAlertText::key("OK")};
    environment_.ui->runModalAlert(alert);
}

bool QVAppDelegate::windowActionMayRun() {
    if (!screenManager_ && !environment_.product.nexelView) {
        environment_.ui->beep();
        return false;
    }
    return true;
}

void QVAppDelegate::preferencesAction() {
    if (preferencesShown_ || !windowActionMayRun()) return;
    showWC(QVAppWindow::Preferences);
}

void QVAppDelegate::aboutAction() {
    if (windowActionMayRun()) showWC(QVAppWindow::About);
}

void QVAppDelegate::feedbackAction() {
    if (windowActionMayRun()) showWC(QVAppWindow::Feedback);
}

void QVAppDelegate::showWC(QVAppWindow window) {
    // While the selection interface is up the window opens inside the reverse window, which owns it.
    if (screenManager_ && screenManager_->isActive() && environment_.ui->reverseAppWindow(window, *screenManager_)) return;
    // Set first: a window that cannot be shown reports its close from inside showAppWindow.
    if (window == QVAppWindow::Preferences) preferencesShown_ = true;
    environment_.ui->showAppWindow(window);
}

void QVAppDelegate::windowWillClose(QVAppWindow window) {
    if (window == QVAppWindow::Preferences) preferencesShown_ = false;
    QVLogInfo("notification.object: %@", static_cast<int>(window));
}

void QVAppDelegate::manualConnectionAction() {
    if (server_ && server_->isConnected()) {
        environment_.ui->beep();
        return;
    }
    // Before the boot the network stays off whatever the setting says: set-up is not finished.
    const bool heldOff = !didBoot_ && XRGlobal::globalSystem()->connectivity()->wifiEnabled()->value();
    if (!heldOff && environment_.connectivityPreferences->valueForKey("netEnabled").boolValue().value_or(false)) {
        environment_.ui->showAppWindow(QVAppWindow::ManualConnection);
        return;
    }
    if (screenManager_) screenManager_->deactivate();
    QVAlertSpec alert;
    alert.message = QVAlertText::key(heldOff ? "serverManualWiFi/heldOffTitle" : "serverManualWiFi/alertTitle");
    alert.informativeText = QVAlertText::key(heldOff ? "serverManualWiFi/heldOffMessage" : "serverManualWiFi/alertMessage");
    alert.buttons = {QVAlertText::key("OK")};
    environment_.ui->runModalAlert(alert);
    if (screenManager_) screenManager_->activate();
}

void QVAppDelegate::randomizeAndTestWindowResizing() {
    resizeStep();
}

void QVAppDelegate::resizeStep() {
    const auto delay = std::chrono::milliseconds(100 * (((environment_.random() % 10) + 10) % 10));
    randomWindowMovementTimer_ = Platform::RunLoop::main().scheduleTimer(delay, false, [weak = weak_from_this()](Platform::Timer&) {
        if (const auto self = weak.lock()) self->resizeStep();
    });
    const auto current = screenManager_ ? screenManager_->screenSelection() : nullptr;
    const auto screen = current ? current->screen() : nullptr;
    const Platform::Size size = screen ? screen->frame().size : Platform::Size{};
    const long W = std::isfinite(size.width) ? static_cast<long>(size.width) : 0;
    const long H = std::isfinite(size.height) ? static_cast<long>(size.height) : 0;
    if (!current || W <= 0 || H <= 0) {
        QVLogInfo("Resize test: no screen with a size to resize on, step skipped");
        return;
    }
    const auto draw = [this](long modulus) { return ((static_cast<long>(environment_.random()) % modulus) + modulus) % modulus; };
    long width = draw(W);
    if (width < 100) width = 100;
    const double height = static_cast<double>(width) * 768 / 1024;
    const double x = static_cast<double>(draw(W));
    const double y = static_cast<double>(draw(H));
    auto selection = current->copyWithZone();
    selection->setFrame({{x, y}, {static_cast<double>(width), height}});
    screenManager_->setScreenSelection(selection);
}
