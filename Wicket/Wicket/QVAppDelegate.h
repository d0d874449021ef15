#pragma once
// The application delegate: the launch (defaults, runtime storage, factory reset, the
// first-connection decision, onboarding), the boot (screen manager, server host, the channel
// services in their fixed order, the saved selection, video, runtime bindings, test flags, sleep
// and wake), the shut-down, and the callbacks of the host, the video service, the screen manager,
// the onboarding and the tablet's "MacAppDelegate" object, with the menu actions that need no
// window of their own.
//
// Everything the user sees goes through QVAppUI. Made with create() and kept by the shell for the
// life of the process. Main thread only (the entry points that the platform documents as main
// thread log an assertion failure otherwise and go on).
#include <Wicket/QVAppUI.h>

#include <Codec/QVVideoEncoderService.h>
#include <Codec/QVVideoEncoderServiceDelegate.h>
#include <DravelStatsUI/QVStatsWindowController.h>
#include <DravelStatsUI/QVStatsWindowControllerDelegate.h>
#include <Event/QVEventService.h>
#include <L10n/QVL10n.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/Timer.h>
#include <Platform/Workspace/SleepWakeMonitor.h>
#include <QRCode/QVQRCodeImageRep.h>
#include <RPC/QVMacAppDelegateMsgProtocol.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ServerBoardingUI_v2/QVTamrinBoarding.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVAnalyticsServerService;
class QVDataTransferService;
class QVIconService;
class JXKext;
class QVNexelService;
class QVNexelSessionManager;
class QVNexelSesssionManagerDelegate;
class QVDevice;
class QVL10nService;
class QVPreferencesService;
class QVRPCService;
class QVRuntimeService;
class QVRuntimeStorage;
class QVStateService;
class QVServerBatteryObserver;
class QVWicketEventRendering;

// Why the application is asked to terminate.
enum class QVTerminationRequest {
    Quit,    // the Quit item or terminate(): the onboarding may refuse it
    Signal,  // SIGTERM or SIGINT: always ends the program
};

class QVQRCodeTerminalPrinter;

class QVAppDelegate final : public QVHostDelegate,
                            public QVScreenManagerDelegate,
                            public QVTamrinBoardingDelegate,
                            public QVVideoEncoderServiceDelegate,
                            public QVStatsWindowControllerDelegate,
                            public QVMacAppDelegateMsgProtocol,
                            public std::enable_shared_from_this<QVAppDelegate> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // What the delegate is given; every member but ui has a production default.
    struct Environment {
        std::shared_ptr<QVAppUI> ui;
        // argv, the program name first.
        std::vector<std::string> arguments;
        // Standard output (the test flags' lines).
        std::function<void(const std::string&)> printLine;
        // The server host; default QVConnectivity::server().
        std::function<std::shared_ptr<QVHost>()> server;
        // The target of the connectivity settings' bindings (keys netEnabled, wireEnabled,
        // officeMode); default QVConnectivity::connectivityPreferences().
        std::shared_ptr<Platform::KeyValueObservable> connectivityPreferences;
        // Permission checks; default: the onboarding's permission checker.
        std::function<bool()> applicationCanPostEvents;
        std::function<bool()> applicationGuessCanAccessScreen;
        // Whether the program is still where it was started; default: its executable exists.
        std::function<bool()> bundleExists;
        // Sleep and wake; default logind on the system bus.
        std::shared_ptr<Platform::Workspace::SleepWakeMonitor> sleepWakeMonitor;
        QVVideoEncoderService::Options videoOptions;
        // The statistics window's on-screen part; none: the window keeps its data and shows nothing.
        QVStatsWindowController::PresenterFactory statsWindowPresenters;
        QVTamrinBoarding::Product product = QVTamrinBoarding::Product::current();
        // Loads and saves the global runtime tree (off in tests that set the tree themselves).
        bool useRuntimeStorage = true;
        // How long the shut-down lets the run loop finish queued work.
        std::chrono::nanoseconds shutdownGrace = std::chrono::seconds(1);
        // The resize test's random numbers; default rand().
        std::function<int()> random;
        // Download pages of the two tablet editions (settings).
        std::string classicEditionDownloadURL = "https://downloads.quillon.invalid/ostra/mac";
        std::string topEditionDownloadURL = "https://downloads.quillon.invalid/vireo/mac";
        // The display product's help page and the tablet product's support page (settings).
        std::string nexelHelpURL = "https://help.nexelview.invalid/";
        std::string supportURL = "https://support.quillon.invalid/";
        // The display driver's controller for the removal item; default the shared one.
        JXKext* kext = nullptr;
        // Where the pairing code that "-printPairingCode" prints comes from; default the system.
        std::optional<QVQRCodeImageRep::Sources> pairingCodeSources;
        // Whether standard output takes colours (a terminal); default: isatty.
        std::function<bool()> printLineTakesColours;
    };

    // One row of the boot's channel-service table, as it went.
    struct BootedService {
        std::string name;
        uint8_t channel = 0;
        bool created = false;  // false: not available in this build, passed over (logged)
    };

    static std::shared_ptr<QVAppDelegate> create(Environment environment);
    QVAppDelegate(Passkey, Environment environment);
    ~QVAppDelegate() override;

    // Application callbacks.
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    // Whether termination may go on.
    bool applicationShouldTerminate(QVTerminationRequest request);
    void applicationWillTerminate();

    // Menu actions.
    void nativeSizeAction();
    void halfSizeAction();
    void fullscreenAction();
    // Opens the statistics window (beeps without a connection).
    void showNetworkStats();
    // Opens the product's help or support page.
    void supportAction();
    // The help page the support item opens (the display product's or the tablet product's);
    // none while it is not set (empty, or in the reserved ".invalid" domain).
    std::optional<std::string> supportPageURL() const;
    void uninstallRetinaDriverAction();
    // The program's windows: each beeps before the boot in the tablet products; preferences
    // shows nothing new while its window is open.
    void preferencesAction();
    void aboutAction();
    void feedbackAction();
    // One of those windows is closing.
    void windowWillClose(QVAppWindow window);
    // Beeps while connected; with the network on shows the QR code, else explains that it is off.
    void manualConnectionAction();
    // Starts the endless debug resize test.
    void randomizeAndTestWindowResizing();

    // QVTamrinBoardingDelegate: boots.
    void boardingDidReachDiscovery(QVTamrinBoarding& boarding) override;

    // QVHostDelegate.
    void hostWillConnectToRemoteHost(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    // Through the interface's pairing gate (QVInterface): one alert at a time.
    bool hostDidFailToValidateRemoteHostError(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                              const QVError& error, std::function<void()> dismissed) override;
    bool hostPairToRemoteHostCompletionBlock(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                             std::function<void(bool accept)> completion) override;
    void hostRemoteHostCancelledPairing(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    void hostRemoteHostDeniedPairingOnInterface(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                QVInterface& interface) override;
    void hostPendingPairingToRemoteHost(QVHost& host, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    void hostDidConnect(QVHost& host) override;
    void hostDidDisconnect(QVHost& host) override;

    // QVVideoEncoderServiceDelegate.
    void videoEncoderServiceWillStartClientDisplaySize(QVVideoEncoderService& service,
                                                       QVDisplaySize clientDisplaySize) override;

    // QVStatsWindowControllerDelegate.
    Platform::Plist::Dictionary dataForStatsWindowController(QVStatsWindowController& controller) override;
    void statsWindowControllerDidClose(QVStatsWindowController& controller) override;
    void statsWindowControllerDidStartRecording(QVStatsWindowController& controller) override;
    void statsWindowControllerDidStopRecording(QVStatsWindowController& controller) override;

    // QVScreenManagerDelegate.
    bool screenManagerShouldActivate(QVScreenManager& manager) override;
    void screenManagerSelectionWillChange(QVScreenManager& manager) override;
    void screenManagerSelectionDidChange(QVScreenManager& manager) override;
    void screenManagerAnimationWillBegin(QVScreenManager& manager) override;
    void screenManagerAnimationDidEnd(QVScreenManager& manager) override;

    // QVMacAppDelegateMsgProtocol: opens well-formed http and https URLs only.
    void launchUrl(const std::string& url) override;

    // Read by tests and the shell.
    bool didBoot() const { return didBoot_; }
    bool displayUI() const { return displayUI_; }
    const std::shared_ptr<QVTamrinBoarding>& boarding() const { return boarding_; }
    const std::shared_ptr<QVHost>& server() const { return server_; }
    QVScreenManager* screenManager() const { return screenManager_; }
    const std::vector<BootedService>& bootedServices() const { return bootedServices_; }
    const std::shared_ptr<QVVideoEncoderService>& videoEncoderService() const { return videoEncoderService_; }
    const std::shared_ptr<QVRPCService>& rpcService() const { return rpcService_; }
    const std::shared_ptr<QVEventService>& eventService() const { return eventService_; }
    // The screen-selection event rendering the boot started; null before the boot.
    const std::shared_ptr<QVWicketEventRendering>& wicketEventRendering() const { return wicketEventRendering_; }
    const std::shared_ptr<QVPreferencesService>& preferencesService() const { return preferencesService_; }
    const std::shared_ptr<QVL10nService>& l10nService() const { return l10nService_; }
    const std::optional<std::string>& clientBundleID() const { return clientBundleID_; }
    const std::shared_ptr<QVDevice>& clientDevice() const { return clientDevice_; }
    const std::shared_ptr<QVStatsWindowController>& statsWindowController() const { return statsWindowController_; }
    const std::shared_ptr<QVNexelSessionManager>& nexelSessionManager() const { return nexelSessionManager_; }

private:
    // The driver controller: the environment's, else the shared one.
    JXKext& kextInUse();
    // The help menu's removal alert: removed, or could not be removed.
    // result: "success", "failed" or "notInstalled" (the alert's keys).
    void showRetinaRemovalResult(const std::string& result);
    // Whether the session's display runs HiDPI; turning it off once the driver is gone.
    bool runsHiDPI() const;
    void turnHiDPIOffWithoutDriver();
    void boot();
    void bootFoundationServices();
    // The display device (QVAppDelegate+Nexel.cpp): the channel-14 service, then its session manager.
    void bootNexelService();
    void bootNexel();
    void nexelStateDidChange(unsigned state);
    // The display device's menus: the test menu at launch, the device menu at the start of the boot.
    void nexelTestMenu();
    void nexelMenu();
    void bindRuntimeProperties();
    void restoreSavedSelection();
    void checkAutomatedTestParams();
    void checkForFactoryResetCondition();
    bool validateBundleLocation();
    void updateDisplayedUI();
    // Stored retina choice for the connected tablet's model (the host's active session's peer).
    void applyRetinaWorkaround(QVHost& host);
    // _clientBundleID and _clientDevice from a peer's info dictionary; false without a platform.
    bool adoptClientInfo(const Platform::Plist::Dictionary& info);
    void systemWillSleep();
    void systemDidWake();
    // The windows' shared start: false (beep) before the boot in the tablet products.
    bool windowActionMayRun();
    // Shows an application window: reversed into the selection while it is up, else as usual.
    void showWC(QVAppWindow window);
    // The size actions' shared start: false (logged, beep) without a connection or a selection.
    bool sizeActionMayRun(const char* action);
    void resizeStep();
    void checkMainThread(const char* function) const;
    // The welcome window after a connection: never for the display product, nor once the user
    // signed up or chose not to see it again.
    bool shouldShowWelcomeScreen() const;
    void showWelcomeScreen();

    // "-printPairingCode": the code on standard output once set-up finished and an address exists,
    // or why not; tried again every few seconds until printed.
    void startPrintingPairingCode();
    void printPairingCodeStep();

    Environment environment_;
    std::unique_ptr<QVQRCodeTerminalPrinter> pairingCodePrinter_;
    std::shared_ptr<Platform::Timer> pairingCodeTimer_;
    // The "no tablet is connected" alert of the statistics action, while it shows.
    std::shared_ptr<QVAppAlert> noTabletAlert_;
    bool didBoot_ = false;
    bool displayUI_ = false;
    bool preferencesShown_ = false;
    std::shared_ptr<QVTamrinBoarding> boarding_;
    QVScreenManager* screenManager_ = nullptr;
    std::shared_ptr<QVHost> server_;
    std::vector<BootedService> bootedServices_;
    std::shared_ptr<QVAnalyticsServerService> analyticsService_;
    std::shared_ptr<QVL10nService> l10nService_;
    bool l10nMenuAppended_ = false;
    std::shared_ptr<QVStateService> stateService_;
    std::shared_ptr<QVEventService> eventService_;
    std::shared_ptr<QVWicketEventRendering> wicketEventRendering_;
    std::unique_ptr<QVServerBatteryObserver> batteryObserver_;  // while a host is connected
    std::shared_ptr<QVRPCService> rpcService_;
    std::shared_ptr<QVPreferencesService> preferencesService_;
    std::shared_ptr<QVDataTransferService> dataTransferService_;
    std::shared_ptr<QVIconService> iconService_;
    std::shared_ptr<QVNexelService> nexelService_;
    std::shared_ptr<QVNexelSessionManager> nexelSessionManager_;
    std::shared_ptr<QVNexelSesssionManagerDelegate> nexelDelegate_;
    std::shared_ptr<QVRuntimeService> runtimeService_;
    std::shared_ptr<QVVideoEncoderService> videoEncoderService_;
    std::shared_ptr<QVRuntimeStorage> runtimeStorage_;
    std::shared_ptr<QVStatsWindowController> statsWindowController_;
    std::shared_ptr<QVAppAlert> pairingAlert_;
    std::shared_ptr<QVRemoteHost> pairingRemoteHost_;
    std::shared_ptr<std::function<void(bool)>> pairingReply_;  // answers once, then empties itself
    std::shared_ptr<QVAppAlert> versionAlert_;
    std::shared_ptr<QVDevice> clientDevice_;
    std::optional<std::string> clientBundleID_;
    std::shared_ptr<Platform::Timer> randomWindowMovementTimer_;
    std::unique_ptr<Platform::NotificationObservation> l10nResetObservation_;
    std::string executablePath_;
    QVLogThrottle refusedURLLog_;
    // Lines any peer, paired or not, repeats with each connection it makes: a few a minute each,
    // so that a stranger reconnecting without pause cannot fill the log.
    static constexpr uint64_t kConnectionLogBurst = 5;
    static constexpr std::chrono::seconds kConnectionLogInterval{60};
    QVLogThrottle clientDeviceLog_{kConnectionLogBurst, kConnectionLogInterval};
    QVLogThrottle validationLog_{kConnectionLogBurst, kConnectionLogInterval};
    QVLogThrottle cancelledPairingLog_{kConnectionLogBurst, kConnectionLogInterval};
};
