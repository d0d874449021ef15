#pragma once
// The onboarding coordinator: owns the onboarding window (a splash window), the first-time pane
// flow chosen per product edition, the later-launch screens shown while no tablet is connected
// (discovery, connect, get the app, manual Wi-Fi), the display-device stages with the switching
// of the HiDPI mode, and the welcome window shown after a connection. It tells its delegate once
// per process, always later on the main loop, that the onboarding reached discovery; the
// application delegate boots then.
//
// The display-device panes come from a pane factory (QVTamrinBoardingPaneFactory), so tests can
// put recording panes in their place. Made with create(); the application delegate makes exactly
// one and keeps it. Main thread only; the device-setup manager's callbacks and the HiDPI
// switch's completion may come on any thread and are moved to the main loop.
#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <CorvexFoundation/QVMacModel.h>
#include <CorvexFoundation/QVPerformSelector.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>
#include <Platform/Device/JXDeviceSetupManager.h>
#include <Nexel/QVNexelState.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QVAlert;
class QVConnectViewController;
class QVDevice;
class QVDiscoveryViewController;
class QVGetAppViewController;
class QVManualWiFiViewController;
class QVNexelSessionManager;
class QVSplashWindowController;
class QVTamrinBoarding;
class QVTamrinBoardingPaneFactory;

class QVTamrinBoardingDelegate {
public:
    virtual ~QVTamrinBoardingDelegate() = default;
    virtual void boardingDidReachDiscovery(QVTamrinBoarding& boarding) = 0;
};

enum QVNexelBoardingStage : unsigned {
    QVNexelBoardingStagePlug = 0,
    QVNexelBoardingStageConfiguring = 1,
    QVNexelBoardingStageSettings = 2,
    QVNexelBoardingStageError = 3,
    QVNexelBoardingStageUnsupportedFirmware = 4,
    QVNexelBoardingStageNone = 5,
};

// The session error code of a device whose firmware is not supported.
inline constexpr long QVNexelSessionErrorUnsupportedFirmware = 1;
// The driver switch's error codes with panes of their own.
inline constexpr long QVNexelRetinaErrorKextBlocked = 2;
inline constexpr long QVNexelRetinaErrorRebootRequired = 3;

class QVTamrinBoarding final : public Platform::KeyValueObservable,
                               public QVBoardingFlowDelegate,
                               public JXDeviceSetupManagerPlugObserver,
                               public QVSelectorTarget,
                               public std::enable_shared_from_this<QVTamrinBoarding> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Pane = std::shared_ptr<QVBoardingViewController>;

    // The product facts and the outside calls the coordinator decides by; every function has a
    // production default (the main bundle's identity, the device's launcher preferences, the
    // driver installer, this computer's model, a modal alert).
    struct Product {
        bool nexelView = false;     // the display product
        bool quillonVireo = false;  // the tablet product's top edition
        bool quillonOstra = false;  // its classic edition
        std::function<bool()> hasSetupNexel;
        std::function<bool()> nexelNeedsFirmwareUpdate;
        std::function<std::shared_ptr<JXDeviceSetupManager>()> makeDeviceSetupManager;
        std::shared_ptr<QVTamrinBoardingPaneFactory> paneFactory;
        // Whether the HiDPI driver is installed.
        std::function<bool()> isKextInstalled;
        // Whether this computer drives a display of that many pixels.
        std::function<bool(QVMacModelSize)> supportsResolution;
        // The connected tablet's screen size (points); default: the session manager's service.
        std::function<Platform::Size()> clientScreenSize;
        // Runs an alert modally and returns NSAlertFirstButtonReturn plus the chosen button's index.
        std::function<long(QVAlert&)> runModalAlert;
        // The frame (global points) of the display device's screen; none while it has none.
        std::function<std::optional<Platform::Rect>()> deviceScreenFrame;
        std::function<void()> activateApplication;
        static Product current();
    };

    // Stores the delegate (held weakly: it owns the coordinator) and the flag, decides
    // needsNexelSetup, binds connectivity.officeMode, connectivity.showManualWiFiInDiscoveryScreen
    // and nexel.testMode of the global runtime tree, in that order, and builds the first-time
    // flow when one is due.
    static std::shared_ptr<QVTamrinBoarding> create(std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                                    bool firstConnectionFlow, Product product = Product::current());
    QVTamrinBoarding(Passkey, std::weak_ptr<QVTamrinBoardingDelegate> delegate, bool firstConnectionFlow,
                     Product product);
    // Unbinds the three settings and closes the windows.
    ~QVTamrinBoarding() override;

    // Opens the onboarding window, or brings it forward.
    void showWindow();
    void closeWindow();

    bool isConnected() const { return connected_; }
    // An unchanged value does nothing; YES ends the first-connection flow.
    void setConnected(bool connected);

    // The session's error, and the failed step's own error behind it (which names the cause).
    void setNexelBoardingError(std::optional<QVError> error, std::optional<QVError> cause = std::nullopt) {
        nexelBoardingError_ = std::move(error);
        nexelBoardingErrorCause_ = std::move(cause);
    }
    const std::optional<QVError>& nexelBoardingError() const { return nexelBoardingError_; }
    void nexelStateDidChange(unsigned state);
    QVNexelBoardingStage nexelBoardingStage() const { return nexelBoardingStage_; }
    static QVNexelBoardingStage nexelBoardingStageForNexelState(unsigned state, const std::optional<QVError>& error);
    bool shouldDisplayNexelBoardingStage() const;
    void setNexelSessionManager(std::shared_ptr<QVNexelSessionManager> manager) {
        nexelSessionManager_ = std::move(manager);
    }
    const std::shared_ptr<QVNexelSessionManager>& nexelSessionManager() const { return nexelSessionManager_; }

    bool needsNexelSetup() const { return needsNexelSetup_; }
    bool firstConnectionFlow() const { return firstConnectionFlow_; }
    bool blockApplicationFromQuitting() const { return blockApplicationFromQuitting_; }

    // Bound settings.
    bool showManualWiFiButton() const { return showManualWiFiButton_; }
    void setShowManualWiFiButton(bool value);
    bool officeMode() const { return officeMode_; }
    void setOfficeMode(bool value);
    bool nexelTestModeEnabled() const { return nexelTestModeEnabled_; }
    // An unchanged value does nothing; YES ends the flow, and 1.0 s later sets nexel.testMode again.
    void setNexelTestModeEnabled(bool value);

    // The welcome window, at most once per process: the top edition's pane or the classic
    // edition's sign-up pane; nothing in other editions.
    using EmailSubscribeBlock = std::function<void(const std::string& email, bool beta,
                                                   std::function<void(const std::string&, bool, const std::string&)>)>;
    void showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(
        std::shared_ptr<QVDevice> device, EmailSubscribeBlock emailSubscribeBlock,
        std::function<void(bool)> dontShowWelcomeAgainBlock);
    void closeWelcomeWindow();

    // QVBoardingFlowDelegate.
    void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow,
                                       std::function<void()> completion) override;
    void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow) override;
    void flowDidEnd(QVBoardingFlow& flow) override;

    // JXDeviceSetupManagerPlugObserver: the work is done on the main loop.
    void deviceSetupManagerDidDetectNexelPlug(JXDeviceSetupManager& manager) override;
    void deviceSetupManagerDidDetectNexelUnPlug(JXDeviceSetupManager& manager) override;
    void deviceSetupManagerHadError(JXDeviceSetupManager& manager, const QVError& error) override;

    // The pane buttons' targets, by selector name ("closeWindow", "__discovery_connectInfo:", …).
    Method methodForSelector(std::string_view selector) override;
    std::string description() const override { return "QVTamrinBoarding"; }

    // What tests and the application delegate read.
    QVSplashWindowController* splashWC() const { return splashWC_.get(); }
    QVSplashWindowController* welcomeWC() const { return welcomeWC_.get(); }
    const std::shared_ptr<QVBoardingFlow>& flow() const { return flow_; }
    const Pane& nexelVC() const { return nexelVC_; }
    const std::shared_ptr<QVDiscoveryViewController>& discoveryVC() const { return discoveryVC_; }
    const std::shared_ptr<QVConnectViewController>& connectVC() const { return connectVC_; }
    const std::shared_ptr<QVGetAppViewController>& getAppVC() const { return getAppVC_; }
    const std::shared_ptr<QVManualWiFiViewController>& manualWiFiVC() const { return manualWiFiVC_; }
    const std::shared_ptr<JXDeviceSetupManager>& deviceSetupManager() const { return deviceSetupManager_; }

    // The once-per-process reports (discovery, welcome window) can be armed again, for tests only.
    static void resetOnceTokensForTesting();

private:
    void bindSettings();
    void setupNexelObservation();
    void loadFirstTimeBoardingFlow();
    void stopDeviceSetupManager();
    void tellDelegateDidReachDiscovery();
    void goToSetupVC();
    void goToNthConnectionFlowVC();
    void goToDiscovery();
    void updateDiscoveryVC();
    void updateManualWiFiButton();
    void goToConnectFromDiscoveryWithAnimation(bool animation);
    void goToGetAppVC();
    void goToManualWiFi();
    void goToNexelBoardingStage();
    void goToNexelVCCloseButtonHidden(const Pane& pane, bool closeButtonHidden);
    void setNexelBoardingStage(QVNexelBoardingStage stage);
    // Fades the window's root out, resizes it (animated) and then runs next.
    void fadeOutAndResize(Platform::Size size, std::function<void()> next);
    void centreWelcomeWindow();
    void showWelcomeViewControllerDarkCloseButton(const Pane& pane, bool darkCloseButton);

    // Button targets.
    void discoveryConnectInfo();
    void discoveryManualWiFi();
    void discoveryManualWiFiBack();
    void discoveryConnectBack();
    void discoveryConnectMoreInfo();
    void getAppMoreInfoBack();
    void discoveryConnectManualWiFi();
    void discoveryConnectManualWiFiBack();
    void nexelInstallKext();
    void nexelEnableRetina();
    void nexelDisableRetina();
    void dismissSplashModal();
    // Shows the enabling or disabling pane and asks the session manager for the switch.
    void switchRetina(bool enable);
    Platform::Size retinaTestSize() const;
    // Runs the leaving pane's build-out, then drops it and goes on.
    template <class Leaving>
    void leaveThen(std::shared_ptr<Leaving> QVTamrinBoarding::*field, std::function<void(QVTamrinBoarding&)> then);

    std::weak_ptr<QVTamrinBoardingDelegate> delegate_;
    Product product_;
    bool connected_ = false;
    bool blockApplicationFromQuitting_ = false;
    bool needsNexelSetup_ = false;
    bool firstConnectionFlow_ = false;
    bool showManualWiFiButton_ = false;
    bool officeMode_ = false;
    bool nexelTestModeEnabled_ = false;
    QVNexelBoardingStage nexelBoardingStage_ = QVNexelBoardingStagePlug;
    std::optional<QVError> nexelBoardingError_;
    std::optional<QVError> nexelBoardingErrorCause_;
    std::shared_ptr<QVNexelSessionManager> nexelSessionManager_;
    std::unique_ptr<QVSplashWindowController> splashWC_;
    std::unique_ptr<QVSplashWindowController> welcomeWC_;
    std::shared_ptr<QVDiscoveryViewController> discoveryVC_;
    std::shared_ptr<QVConnectViewController> connectVC_;
    std::shared_ptr<QVGetAppViewController> getAppVC_;
    std::shared_ptr<QVManualWiFiViewController> manualWiFiVC_;
    Pane nexelVC_;
    std::shared_ptr<QVBoardingFlow> flow_;
    std::shared_ptr<JXDeviceSetupManager> deviceSetupManager_;
    // The first-time flow ended or a connection took the window past it.
    bool flowDone_ = false;
    bool bound_ = false;
};
