#include "QVTamrinBoarding.h"

#include "QVBoardingStrings.h"
#include "QVSplashWindowController.h"
#include "QVTamrinBoardingPaneFactory.h"
#include "QuillonPanes/4 ManualWiFi/QVManualWiFiViewController.h"
#include "QuillonPanes/5 VireoWelcome/XRWelcomeViewController.h"
#include "QuillonPanes/5 Welcome/QVWelcomeViewController.h"
#include "QuillonPanes/QVConnectViewController.h"
#include "QuillonPanes/QVDiscoveryViewController.h"
#include "QuillonPanes/QVFirstTimePanes.h"

#include <AboutUI/QVAlert.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVDevice.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Nexel/JXKext.h>
#include <Nexel/QVNexelSessionManager.h>
#include <Nexel/QVNexelService.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Display/Screen.h>
#include <Platform/Kit/Application.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ServerBoardingUI_v2/QVRadioSignalWidget.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QAbstractButton>

#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

std::atomic<bool> gDiscoveryReported{false};
std::atomic<bool> gWelcomeShown{false};

constexpr const char* kOfficeMode = "officeMode";
constexpr const char* kShowManualWiFiButton = "showManualWiFiButton";
constexpr const char* kNexelTestModeEnabled = "nexelTestModeEnabled";

constexpr Platform::Size kLaterLaunchSize{650, 400};
constexpr Platform::Size kWideSize{920, 550};
constexpr Platform::Size kNexelFirstTimeSize{500, 500};

constexpr const char* kDeviceSetupPane = "JXDeviceSetupViewController";

bool sameSize(Platform::Size a, Platform::Size b) {
    return a.width == b.width && a.height == b.height;
}

// Fades the window's root pane out; `then` learns at the fade's end whether the window is still
// without one: a pane shown meanwhile (a display-device stage that came quickly) is newer than
// whatever the fade was leading to.
void fadeOutThen(QVSplashWindowController& window, std::function<void(bool stillFadedOut)> then) {
    auto token = std::make_shared<std::weak_ptr<const void>>();
    window.fadeToRootViewControllerCompletionHandler(nullptr, [token, then = std::move(then)] { then(!token->expired()); });
    *token = window.rootToken();  // the fade's end comes on a later turn of the main loop
}

QAbstractButton* buttonNamed(QVBoardingViewController& pane, const char* name) {
    QWidget* view = pane.view();
    return view ? view->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
}

// Fills in what a caller left out with the production calls.
void fillDefaults(QVTamrinBoarding::Product& product) {
    if (!product.hasSetupNexel)
        product.hasSetupNexel = [] { return JXLauncherPreferences::defaultPreferences().hasSetupNexel(); };
    if (!product.nexelNeedsFirmwareUpdate)
        product.nexelNeedsFirmwareUpdate = [] { return JXLauncherPreferences::defaultPreferences().nexelNeedsFirmwareUpdate(); };
    if (!product.makeDeviceSetupManager)
        product.makeDeviceSetupManager = [] { return std::make_shared<JXDeviceSetupManager>(0); };
    if (!product.paneFactory) product.paneFactory = QVTamrinBoardingPaneFactory::standard();
    if (!product.isKextInstalled) product.isKextInstalled = [] { return JXKext::sharedInstance().isKextInstalled(); };
    if (!product.supportsResolution)
        product.supportsResolution = [](QVMacModelSize size) {
            return QVMacModel::currentMacModel()->supportsResolution(size);
        };
    if (!product.runModalAlert) product.runModalAlert = [](QVAlert& alert) { return alert.runModal(); };
    if (!product.deviceScreenFrame)
        product.deviceScreenFrame = []() -> std::optional<Platform::Rect> {
            const auto display = JXDisplay::deviceDisplay();
            const auto screen = display ? display->screen() : nullptr;
            if (!screen) return std::nullopt;
            return screen->frame();
        };
    if (!product.activateApplication)
        product.activateApplication = [] {
            if (auto* application = Platform::Kit::Application::shared()) application->activateIgnoringOtherApps(true);
        };
}

}  // namespace

QVTamrinBoarding::Product QVTamrinBoarding::Product::current() {
    Product product;
    product.nexelView = NexelView();
    product.quillonVireo = QuillonVireo();
    product.quillonOstra = QuillonOstra();
    fillDefaults(product);
    return product;
}

std::shared_ptr<QVTamrinBoarding> QVTamrinBoarding::create(std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                                           bool firstConnectionFlow, Product product) {
    auto boarding = std::make_shared<QVTamrinBoarding>(Passkey(), std::move(delegate), firstConnectionFlow,
                                                       std::move(product));
    boarding->bindSettings();
    if (boarding->firstConnectionFlow_ || boarding->needsNexelSetup_) {
        boarding->setupNexelObservation();
        boarding->loadFirstTimeBoardingFlow();
    }
    return boarding;
}

QVTamrinBoarding::QVTamrinBoarding(Passkey, std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                   bool firstConnectionFlow, Product product)
    : delegate_(std::move(delegate)), product_(std::move(product)), firstConnectionFlow_(firstConnectionFlow) {
    fillDefaults(product_);
    needsNexelSetup_ = product_.nexelView && (!product_.hasSetupNexel() || product_.nexelNeedsFirmwareUpdate());
    defineKey(kOfficeMode, [this] { return Platform::BoxedValue(officeMode_); },
              [this](const Platform::BoxedValue& value) { setOfficeMode(value.boolValue().value_or(false)); });
    defineKey(kShowManualWiFiButton, [this] { return Platform::BoxedValue(showManualWiFiButton_); },
              [this](const Platform::BoxedValue& value) { setShowManualWiFiButton(value.boolValue().value_or(false)); });
    defineKey(kNexelTestModeEnabled, [this] { return Platform::BoxedValue(nexelTestModeEnabled_); },
              [this](const Platform::BoxedValue& value) { setNexelTestModeEnabled(value.boolValue().value_or(false)); });
}

QVTamrinBoarding::~QVTamrinBoarding() {
    if (deviceSetupManager_) deviceSetupManager_->stopService();
    if (splashWC_) splashWC_->shutdown();
    if (welcomeWC_) welcomeWC_->shutdown();
    if (!bound_) return;
    const auto global = XRGlobal::globalSystem();
    global->connectivity()->officeMode()->unbindObjectWithKeyPath(this, kOfficeMode);
    global->connectivity()->showManualWiFiInDiscoveryScreen()->unbindObjectWithKeyPath(this, kShowManualWiFiButton);
    global->nexel()->testMode()->unbindObjectWithKeyPath(this, kNexelTestModeEnabled);
}

void QVTamrinBoarding::bindSettings() {
    const auto global = XRGlobal::globalSystem();
    const std::shared_ptr<Platform::KeyValueObservable> self = shared_from_this();
    global->connectivity()->officeMode()->bindToObjectWithKeyPath(self, kOfficeMode);
    global->connectivity()->showManualWiFiInDiscoveryScreen()->bindToObjectWithKeyPath(self, kShowManualWiFiButton);
    global->nexel()->testMode()->bindToObjectWithKeyPath(self, kNexelTestModeEnabled);
    bound_ = true;
}

// MARK: First-time flow

void QVTamrinBoarding::setupNexelObservation() {
    if (!product_.nexelView) return;
    deviceSetupManager_ = product_.makeDeviceSetupManager();
    if (!deviceSetupManager_) return;
    deviceSetupManager_->addPlugObserver(shared_from_this());
    deviceSetupManager_->startObservingNexelPlugState();
}

void QVTamrinBoarding::loadFirstTimeBoardingFlow() {
    const bool needsFirmwareUpdate = product_.nexelNeedsFirmwareUpdate();
    std::vector<std::string> names;
    if (product_.quillonVireo || product_.quillonOstra) {
        names = {"QVQuoteViewController", "QVSetupViewController", "QVAccessibilityPermissionsViewController",
                 "QVScreenPermissionsViewController", "QVGetAppViewController", "QVConnectViewController"};
    } else if (product_.nexelView && needsFirmwareUpdate) {
        names = {"JXFWUpdateNeededViewController", "QVAccessibilityPermissionsViewController",
                 "QVScreenPermissionsViewController", "JXPlugViewController", kDeviceSetupPane, "QVConnectViewController"};
    } else if (product_.nexelView) {
        names = {"JXSetupViewController", "QVAccessibilityPermissionsViewController",
                 "QVScreenPermissionsViewController", "JXPlugViewController", kDeviceSetupPane,
                 "JXStayInTouchViewController", "QVGetAppViewController", "QVConnectViewController"};
    }
    std::vector<std::shared_ptr<QVBoardingPane>> panes;
    auto& factory = *product_.paneFactory;
    for (const auto& name : names) {
        Pane pane = name == kDeviceSetupPane ? factory.deviceSetupPane(deviceSetupManager_) : factory.paneWithClassName(name);
        if (!pane) QVLogError("No boarding pane of class %@", name);
        panes.push_back(std::move(pane));
    }
    flow_ = QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel(std::move(panes), !firstConnectionFlow_,
                                                                  product_.hasSetupNexel());
    flow_->updateNexelPlugged(deviceSetupManager_ && deviceSetupManager_->isNexelPlugged());
    flow_->setDelegate(weak_from_this());
}

void QVTamrinBoarding::stopDeviceSetupManager() {
    if (const auto manager = std::exchange(deviceSetupManager_, nullptr)) manager->stopService();
}

void QVTamrinBoarding::willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&,
                                                     std::function<void()> completion) {
    const auto controller = std::dynamic_pointer_cast<QVBoardingViewController>(pane);
    if (!controller || !splashWC_) {
        // Nothing can be put on screen; the flow goes on rather than stall.
        QVLogAssertText(controller != nullptr, "[pane isKindOfClass:[NSViewController class]]",
                        "Boarding Pane should be NSViewController");
        if (completion) completion();
        return;
    }
    const Platform::Size expected = controller->expectedSize();
    const bool zero = expected.width == 0 && expected.height == 0;
    if (!zero && !sameSize(expected, splashWC_->windowSize())) {
        std::weak_ptr<QVTamrinBoarding> weak = weak_from_this();
        fadeOutThen(*splashWC_, [weak, controller, expected, completion](bool stillFadedOut) {
            const auto self = weak.lock();
            if (self && self->splashWC_ && stillFadedOut) {
                self->splashWC_->setWindowSizeAnimate(expected, true);
                if (QWidget* view = controller->view()) QVSetWidgetAlpha(view, 1);
                self->splashWC_->setRootViewController(controller);
            }
            if (completion) completion();
        });
        return;
    }
    if (controller->shouldFadeTransition()) splashWC_->fadeToRootViewControllerCompletionHandler(controller, nullptr);
    else splashWC_->setRootViewController(controller);
    if (completion) completion();
}

void QVTamrinBoarding::didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&) {
    blockApplicationFromQuitting_ = pane->blocksApplicationQuit();
    if (pane->isDiscoveryPane()) {
        stopDeviceSetupManager();
        tellDelegateDidReachDiscovery();
    }
}

void QVTamrinBoarding::flowDidEnd(QVBoardingFlow&) {
    stopDeviceSetupManager();
    tellDelegateDidReachDiscovery();
    goToNthConnectionFlowVC();
}

void QVTamrinBoarding::goToSetupVC() {
    splashWC_->setCloseButtonHidden(true);
    if (!flow_) return;
    // A window opened again while the flow is under way shows the flow's pane again.
    const auto& shown = flow_->temporaryPane() ? flow_->temporaryPane() : flow_->currentPane();
    if (const auto pane = std::dynamic_pointer_cast<QVBoardingViewController>(shown)) {
        const Platform::Size size = pane->expectedSize();
        if (size.width > 0 && size.height > 0) splashWC_->setWindowSize(size);
        splashWC_->setRootViewController(pane);
        return;
    }
    flow_->start();
}

// MARK: Device-setup manager (any thread)

void QVTamrinBoarding::deviceSetupManagerDidDetectNexelPlug(JXDeviceSetupManager&) {
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->flow_) self->flow_->updateNexelPlugged(true);
    });
}

void QVTamrinBoarding::deviceSetupManagerDidDetectNexelUnPlug(JXDeviceSetupManager&) {
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->flow_) self->flow_->updateNexelPlugged(false);
    });
}

void QVTamrinBoarding::deviceSetupManagerHadError(JXDeviceSetupManager& manager, const QVError& error) {
    QVLogError("Error with JXDeviceSetupManager: %@", error.descriptionText());
    if (error.code == JXDeviceSetupManagerErrorInvalidated)
        QVLogInfo("*** Programmer note: check if XPC target is included in app");
    // The manager is stopped and released on the main loop, where it is used.
    Platform::RunLoop::main().post([weak = weak_from_this(), which = &manager, description = error.description] {
        const auto self = weak.lock();
        if (!self) return;
        if (self->deviceSetupManager_.get() == which) self->stopDeviceSetupManager();
        const Pane pane = self->product_.paneFactory->errorPane(description, true, true);
        if (!self->flow_ || !pane) return;
        self->flow_->skipPaneClass("JXPlugViewController");
        self->flow_->skipPaneClass(kDeviceSetupPane);
        self->flow_->pushTemporaryPane(pane);
    });
}

// MARK: Window

void QVTamrinBoarding::showWindow() {
    if (splashWC_) {
        splashWC_->window().makeKeyAndOrderFront();
        return;
    }
    const bool firstTime = firstConnectionFlow_ || (needsNexelSetup_ && flow_ && !flowDone_);
    Platform::Size size = kLaterLaunchSize;
    if (product_.nexelView && firstConnectionFlow_) size = kNexelFirstTimeSize;
    else if (firstConnectionFlow_) size = kWideSize;
    splashWC_ = std::make_unique<QVSplashWindowController>(size);
    // Borderless: the title only names the window to window lists and tools.
    splashWC_->window().setTitle("Onboarding");
    splashWC_->setCloseButtonApperanceToDark(product_.nexelView);
    splashWC_->setCloseTarget(weak_from_this());
    splashWC_->setCloseAction("closeWindow");
    if (!firstTime) {
        goToNthConnectionFlowVC();
        tellDelegateDidReachDiscovery();
    } else {
        goToSetupVC();
    }
    if (splashWC_) splashWC_->window().makeKeyAndOrderFront();
}

void QVTamrinBoarding::closeWindow() {
    if (!splashWC_) return;
    splashWC_->shutdown();
    splashWC_->window().close();
    // The close button that got here may still be in its click: the window goes once it returns.
    Platform::RunLoop::main().post([controller = std::shared_ptr<QVSplashWindowController>(std::move(splashWC_))] {});
    discoveryVC_.reset();
    connectVC_.reset();
    getAppVC_.reset();
    manualWiFiVC_.reset();
}

void QVTamrinBoarding::fadeOutAndResize(Platform::Size size, std::function<void()> next) {
    if (!splashWC_) return;
    fadeOutThen(*splashWC_, [weak = weak_from_this(), size, next = std::move(next)](bool stillFadedOut) {
        const auto self = weak.lock();
        if (!self || !self->splashWC_ || !stillFadedOut) return;
        self->splashWC_->setWindowSizeAnimate(size, true);
        next();
    });
}

void QVTamrinBoarding::tellDelegateDidReachDiscovery() {
    if (gDiscoveryReported.exchange(true)) return;
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto delegate = self->delegate_.lock()) delegate->boardingDidReachDiscovery(*self);
    });
}

void QVTamrinBoarding::resetOnceTokensForTesting() {
    gDiscoveryReported = false;
    gWelcomeShown = false;
}

// MARK: Connection and stages

void QVTamrinBoarding::setConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    if (connected) {
        firstConnectionFlow_ = false;
        flowDone_ = true;
    }
    if (!firstConnectionFlow_) goToNthConnectionFlowVC();
    // A discovery screen left in place follows the connection too.
    updateDiscoveryVC();
}

QVNexelBoardingStage QVTamrinBoarding::nexelBoardingStageForNexelState(unsigned state,
                                                                       const std::optional<QVError>& error) {
    switch (state) {
    case QVNexelStateNoDevice: return QVNexelBoardingStagePlug;
    case QVNexelStateDevicePlugged: return QVNexelBoardingStageNone;
    case QVNexelStateBusy: return QVNexelBoardingStageConfiguring;
    case QVNexelStateDisplayEnabled: return QVNexelBoardingStageSettings;
    case QVNexelStateError:
        return error && error->code == QVNexelSessionErrorUnsupportedFirmware ? QVNexelBoardingStageUnsupportedFirmware
                                                                               : QVNexelBoardingStageError;
    default: return QVNexelBoardingStagePlug;
    }
}

void QVTamrinBoarding::nexelStateDidChange(unsigned state) {
    const QVNexelBoardingStage stage = nexelBoardingStageForNexelState(state, nexelBoardingError_);
    setNexelBoardingStage(stage);
    if (stage == QVNexelBoardingStageSettings && welcomeWC_) centreWelcomeWindow();
}

void QVTamrinBoarding::setNexelBoardingStage(QVNexelBoardingStage stage) {
    if (stage == nexelBoardingStage_) return;
    nexelBoardingStage_ = stage;
    if (!firstConnectionFlow_) goToNthConnectionFlowVC();
}

bool QVTamrinBoarding::shouldDisplayNexelBoardingStage() const {
    const bool deviceProduct = product_.nexelView || product_.quillonOstra || product_.quillonVireo;
    switch (nexelBoardingStage_) {
    case QVNexelBoardingStageConfiguring:
    case QVNexelBoardingStageSettings: return connected_ && deviceProduct;
    case QVNexelBoardingStageError:
    case QVNexelBoardingStageUnsupportedFirmware: return deviceProduct;
    case QVNexelBoardingStagePlug: return product_.nexelView;
    default: return false;
    }
}

// MARK: Later-launch screens

void QVTamrinBoarding::goToNthConnectionFlowVC() {
    if (!splashWC_) return;
    if (shouldDisplayNexelBoardingStage()) {
        goToNexelBoardingStage();
        return;
    }
    const Pane& root = splashWC_->rootViewController();
    const bool flowPane = flow_ && (root == flow_->currentPane() || root == flow_->temporaryPane());
    if (root && root != nexelVC_ && !flowPane) return;
    if (sameSize(splashWC_->windowSize(), kLaterLaunchSize)) {
        goToDiscovery();
        return;
    }
    fadeOutAndResize(kLaterLaunchSize, [this] { goToDiscovery(); });
}

void QVTamrinBoarding::goToDiscovery() {
    if (!splashWC_) return;
    splashWC_->setCloseButtonHidden(product_.nexelView);
    discoveryVC_ = QVBoardingViewController::make<QVDiscoveryViewController>();
    splashWC_->setRootViewController(discoveryVC_);
    if (auto* manual = buttonNamed(*discoveryVC_, "wifiManualButton")) manual->setHidden(!showManualWiFiButton_);
    discoveryVC_->buildInAnimationInit();
    const std::weak_ptr<QVSelectorTarget> self = weak_from_this();
    discoveryVC_->setConnectInfoTarget(self, "__discovery_connectInfo:");
    discoveryVC_->setWifiManualTarget(self, "__discovery_manualWiFi:");
    discoveryVC_->buildInAnimation(nullptr);
    updateDiscoveryVC();
}

void QVTamrinBoarding::updateDiscoveryVC() {
    if (!discoveryVC_) return;
    auto* radio = discoveryVC_->radioSignalView();
    auto* title = discoveryVC_->titleTextField();
    auto* manual = buttonNamed(*discoveryVC_, "wifiManualButton");
    auto* info = buttonNamed(*discoveryVC_, "connectInfoButton");
    // The computer's Wi-Fi state says nothing once a tablet is connected (perhaps over a wire or
    // a network the Wi-Fi link does not see): the label and its icon show only while waiting.
    for (QLabel* network : {discoveryVC_->wifiNetworkLabel(), discoveryVC_->wifiNetworkIcon()})
        if (network) network->setHidden(connected_);
    if (connected_) {
        if (radio) radio->stopAnimation();
        if (title) title->setHidden(true);
        if (manual) manual->setHidden(true);
        if (info) info->setHidden(true);
        return;
    }
    if (radio) radio->startAnimation();
    if (title) title->setHidden(false);
    if (info) info->setHidden(false);
    if (manual) manual->setHidden(!showManualWiFiButton_);
}

void QVTamrinBoarding::updateManualWiFiButton() {
    if (!discoveryVC_) return;
    if (auto* manual = buttonNamed(*discoveryVC_, "wifiManualButton")) manual->setHidden(!showManualWiFiButton_ && !officeMode_);
}

void QVTamrinBoarding::setShowManualWiFiButton(bool value) {
    showManualWiFiButton_ = value;
    updateManualWiFiButton();
    if (manualWiFiVC_)
        if (auto* box = manualWiFiVC_->showManualConnectionInHomeButton()) box->setChecked(value);
}

void QVTamrinBoarding::setOfficeMode(bool value) {
    officeMode_ = value;
    updateManualWiFiButton();
}

void QVTamrinBoarding::setNexelTestModeEnabled(bool value) {
    if (value == nexelTestModeEnabled_) return;
    nexelTestModeEnabled_ = value;
    if (!value) return;
    // As if the flow had run out.
    stopDeviceSetupManager();
    tellDelegateDidReachDiscovery();
    goToNthConnectionFlowVC();
    Platform::RunLoop::main().postAfter(std::chrono::seconds(1), [weak = weak_from_this()] {
        if (weak.lock()) XRGlobal::globalSystem()->nexel()->testMode()->setValue(true);
    });
}

void QVTamrinBoarding::goToConnectFromDiscoveryWithAnimation(bool animation) {
    if (!splashWC_) return;
    connectVC_ = QVBoardingViewController::make<QVConnectViewController>();
    splashWC_->setWindowSizeAnimate(kWideSize, true);
    if (animation) {
        splashWC_->setRootViewController(connectVC_);
        connectVC_->buildInAnimationInit();
        connectVC_->buildInAnimation(nullptr);
    } else {
        splashWC_->fadeToRootViewControllerCompletionHandler(connectVC_, nullptr);
        if (auto* radio = connectVC_->radioSignalView()) radio->startAnimation();
    }
    const std::weak_ptr<QVSelectorTarget> self = weak_from_this();
    connectVC_->setBackTarget(self, "__discovery_connect_back:");
    connectVC_->setMoreInfoTarget(self, "__discovery_connect_moreInfo:");
    connectVC_->setManualWiFiTarget(self, "__discovery_connect_manualWiFi:");
}

void QVTamrinBoarding::goToGetAppVC() {
    if (!splashWC_) return;
    getAppVC_ = QVBoardingViewController::make<QVGetAppViewController>();
    getAppVC_->view();
    getAppVC_->buildInAnimationInit();
    splashWC_->fadeToRootViewControllerCompletionHandler(getAppVC_, nullptr);
    getAppVC_->buildInAnimation(nullptr);
}

void QVTamrinBoarding::goToManualWiFi() {
    if (!splashWC_) return;
    manualWiFiVC_ = QVBoardingViewController::make<QVManualWiFiViewController>();
    splashWC_->fadeToRootViewControllerCompletionHandler(manualWiFiVC_, nullptr);
    if (auto* box = manualWiFiVC_->showManualConnectionInHomeButton()) box->setChecked(showManualWiFiButton_);
}

template <class Leaving>
void QVTamrinBoarding::leaveThen(std::shared_ptr<Leaving> QVTamrinBoarding::*field, std::function<void(QVTamrinBoarding&)> then) {
    const auto leaving = this->*field;
    if (!leaving) return;
    leaving->buildOutAnimation([weak = weak_from_this(), field, then = std::move(then)] {
        const auto self = weak.lock();
        if (!self || !self->splashWC_) return;
        ((*self).*field).reset();
        then(*self);
    });
}

void QVTamrinBoarding::discoveryConnectInfo() {
    leaveThen(&QVTamrinBoarding::discoveryVC_, [](QVTamrinBoarding& self) { self.goToConnectFromDiscoveryWithAnimation(true); });
}

void QVTamrinBoarding::discoveryManualWiFi() {
    leaveThen(&QVTamrinBoarding::discoveryVC_, [](QVTamrinBoarding& self) {
        self.splashWC_->setWindowSizeAnimate(kWideSize, true);
        self.goToManualWiFi();
        self.manualWiFiVC_->setNextTarget(self.weak_from_this(), "__discovery_manualWiFi_back:");
    });
}

void QVTamrinBoarding::discoveryManualWiFiBack() {
    manualWiFiVC_.reset();
    fadeOutAndResize(kLaterLaunchSize, [this] { goToDiscovery(); });
}

void QVTamrinBoarding::discoveryConnectBack() {
    connectVC_.reset();
    fadeOutAndResize(kLaterLaunchSize, [this] { goToDiscovery(); });
}

void QVTamrinBoarding::discoveryConnectMoreInfo() {
    leaveThen(&QVTamrinBoarding::connectVC_, [](QVTamrinBoarding& self) {
        self.goToGetAppVC();
        if (auto* subtitle = self.getAppVC_->subtitleTextField()) subtitle->setHidden(true);
        if (auto* next = self.getAppVC_->nextButton()) next->setText(QString::fromStdString(QVLocalizedString("OK")));
        self.getAppVC_->setNextTarget(self.weak_from_this(), "__getApp_moreInfo_back:");
    });
}

void QVTamrinBoarding::getAppMoreInfoBack() {
    leaveThen(&QVTamrinBoarding::getAppVC_, [](QVTamrinBoarding& self) { self.goToConnectFromDiscoveryWithAnimation(false); });
}

void QVTamrinBoarding::discoveryConnectManualWiFi() {
    leaveThen(&QVTamrinBoarding::connectVC_, [](QVTamrinBoarding& self) {
        self.goToManualWiFi();
        self.manualWiFiVC_->setNextTarget(self.weak_from_this(), "__discovery_connect_manualWiFi_back:");
    });
}

void QVTamrinBoarding::discoveryConnectManualWiFiBack() {
    leaveThen(&QVTamrinBoarding::manualWiFiVC_,
              [](QVTamrinBoarding& self) { self.goToConnectFromDiscoveryWithAnimation(false); });
}

// MARK: Display-device stages

void QVTamrinBoarding::goToNexelBoardingStage() {
    auto& factory = *product_.paneFactory;
    Pane pane;
    bool closeButtonHidden = true;
    switch (nexelBoardingStage_) {
    case QVNexelBoardingStagePlug: pane = factory.paneWithClassName("JXPlugViewController"); break;
    case QVNexelBoardingStageConfiguring: pane = factory.paneWithClassName("JXConfigViewController"); break;
    case QVNexelBoardingStageSettings:
        pane = factory.settingsPane(nexelSessionManager_, weak_from_this(),
                                    product_.isKextInstalled() ? "__nexelEnableRetina:" : "__nexelInstallKext:",
                                    "__nexelDisableRetina:");
        closeButtonHidden = false;
        break;
    case QVNexelBoardingStageError:
        pane = factory.errorPane(
            nexelBoardingError_ ? QVNexelBoardingErrorText(*nexelBoardingError_, nexelBoardingErrorCause_) : std::string(), false,
            false);
        break;
    case QVNexelBoardingStageUnsupportedFirmware:
        pane = factory.paneWithClassName("JXUnsupportedFirmwareViewController");
        break;
    default: return;
    }
    if (pane) goToNexelVCCloseButtonHidden(pane, closeButtonHidden);
}

void QVTamrinBoarding::goToNexelVCCloseButtonHidden(const Pane& pane, bool closeButtonHidden) {
    QVLogInfo("Display-device stage %@", pane->description());
    nexelVC_ = pane;
    if (!splashWC_) return;
    splashWC_->setWindowSizeAnimate(kLaterLaunchSize, true);
    splashWC_->setCloseButtonHidden(closeButtonHidden);
    splashWC_->setRootViewController(pane);
    if (discoveryVC_)
        if (auto* radio = discoveryVC_->radioSignalView()) radio->stopAnimation();
    discoveryVC_.reset();
}

// MARK: HiDPI switch

Platform::Size QVTamrinBoarding::retinaTestSize() const {
    if (product_.clientScreenSize) return product_.clientScreenSize();
    if (!nexelSessionManager_) return {};
    const auto& session = nexelSessionManager_->session();
    const auto service = session ? session->nexelService() : nexelSessionManager_->nexelService();
    return service ? service->clientScreenSize() : Platform::Size{};
}

void QVTamrinBoarding::nexelInstallKext() {
    if (!splashWC_) return;
    const Pane pane = product_.paneFactory->retinaPane(QVTamrinBoardingPaneFactory::RetinaPane::InstallKext,
                                                       weak_from_this(), "__dismissSplashModal:", "__nexelEnableRetina:");
    if (pane) splashWC_->setModalViewControllerAnimated(pane, true);
}

void QVTamrinBoarding::nexelEnableRetina() {
    QVLogAssertText(delegate_.lock() != nullptr, "self.delegate", "Delegate is nil. Required to enable retina");
    if (!splashWC_) return;
    // The tablet's screen doubled in both directions: the resolution the HiDPI mode drives.
    const Platform::Size client = retinaTestSize();
    if (!product_.supportsResolution(QVMacModelSize{client.width * 2, client.height * 2})) {
        QVAlert alert;
        alert.setAlertStyle(QVAlert::Style::Critical);
        const std::string title = QVLocalizedString("serverBoardingNexel/retinaWarning/title");
        alert.setMessageText(title);
        // Like the shell's alerts: the title tells the window apart in window lists.
        alert.window().setTitle(title);
        alert.setInformativeText(QVLocalizedString("serverBoardingNexel/retinaWarning/message"));
        alert.addButtonWithTitle(QVLocalizedString("Cancel"));
        alert.addButtonWithTitle(QVLocalizedString("serverBoardingNexel/retinaWarning/enableButton"));
        if (product_.runModalAlert(alert) != NSAlertFirstButtonReturn + 1) return;
    }
    switchRetina(true);
}

void QVTamrinBoarding::nexelDisableRetina() {
    QVLogAssertText(delegate_.lock() != nullptr, "self.delegate", "Delegate is nil. Required to disable retina");
    switchRetina(false);
}

void QVTamrinBoarding::switchRetina(bool enable) {
    if (!splashWC_) return;
    using Kind = QVTamrinBoardingPaneFactory::RetinaPane;
    auto& factory = *product_.paneFactory;
    // Its next button retries.
    const Pane pane = factory.retinaPane(enable ? Kind::EnableRetina : Kind::DisableRetina, weak_from_this(),
                                         "__dismissSplashModal:", enable ? "__nexelEnableRetina:" : "__nexelDisableRetina:");
    if (!pane) return;
    splashWC_->setModalViewController(pane);
    if (!nexelSessionManager_) {
        factory.displayError(pane, QVError{"QVTamrinBoarding", 0, "The display device is not ready."});
        return;
    }
    std::weak_ptr<QVTamrinBoarding> weak = weak_from_this();
    std::weak_ptr<QVBoardingViewController> weakPane = pane;
    nexelSessionManager_->setRetinaEnabledCompletionHandler(enable, [weak, weakPane, enable](bool success, std::optional<QVError> error) {
        Platform::RunLoop::main().post([weak, weakPane, enable, success, error] {
            const auto self = weak.lock();
            if (!self || !self->splashWC_) return;
            if (success) {
                self->dismissSplashModal();
                return;
            }
            auto& factory = *self->product_.paneFactory;
            const long code = error ? error->code : 0;
            if (enable && (code == QVNexelRetinaErrorKextBlocked || code == QVNexelRetinaErrorRebootRequired)) {
                const Pane next = code == QVNexelRetinaErrorKextBlocked
                                      ? factory.retinaPane(Kind::UnblockKext, weak, "__dismissSplashModal:", "__nexelEnableRetina:")
                                      : factory.retinaPane(Kind::KextReboot, weak, "__dismissSplashModal:", "");
                if (next) self->splashWC_->setModalViewController(next);
                return;
            }
            if (const auto switching = weakPane.lock()) factory.displayError(switching, error.value_or(QVError{}));
        });
    });
}

void QVTamrinBoarding::dismissSplashModal() {
    if (splashWC_) splashWC_->setModalViewControllerAnimated(nullptr, true);
}

// MARK: Welcome window

void QVTamrinBoarding::showWelcomeWindowWithConnectedClientDeviceEmailSubscribeBlockDontShowWelcomeAgainBlock(
    std::shared_ptr<QVDevice> device, EmailSubscribeBlock emailSubscribeBlock,
    std::function<void(bool)> dontShowWelcomeAgainBlock) {
    if (gWelcomeShown.exchange(true)) return;
    if (product_.quillonVireo) {
        auto pane = QVBoardingViewController::make<XRWelcomeViewController>();
        pane->setDontShowWelcomeAgainBlock(std::move(dontShowWelcomeAgainBlock));
        showWelcomeViewControllerDarkCloseButton(pane, false);
    } else if (product_.quillonOstra) {
        auto pane = QVBoardingViewController::make<QVWelcomeViewController>();
        pane->setSignUpBlock(std::move(emailSubscribeBlock));
        pane->setDontShowWelcomeAgainBlock(std::move(dontShowWelcomeAgainBlock));
        pane->setConnectedClientDevice(std::move(device));
        showWelcomeViewControllerDarkCloseButton(pane, true);
    }
}

void QVTamrinBoarding::showWelcomeViewControllerDarkCloseButton(const Pane& pane, bool darkCloseButton) {
    if (welcomeWC_) return;
    const QSize size = pane->view()->size();
    welcomeWC_ = std::make_unique<QVSplashWindowController>(Platform::Size{double(size.width()), double(size.height())});
    // Shown 0.1 s later, once placed.
    welcomeWC_->window().orderOut();
    welcomeWC_->window().setTitle("Welcome");
    welcomeWC_->setRootViewController(pane);
    welcomeWC_->setBackgroundColor(Platform::Kit::Color::white(1, 1));
    welcomeWC_->setCloseButtonHidden(false);
    welcomeWC_->setCloseButtonApperanceToDark(darkCloseButton);
    welcomeWC_->setCloseTarget(weak_from_this());
    welcomeWC_->setCloseAction("__welcomeWindowClose:");
    centreWelcomeWindow();
    Platform::RunLoop::main().postAfter(std::chrono::milliseconds(100), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || !self->welcomeWC_) return;
        self->product_.activateApplication();
        self->welcomeWC_->window().makeKeyAndOrderFront();
    });
}

void QVTamrinBoarding::centreWelcomeWindow() {
    if (!welcomeWC_) return;
    auto& window = welcomeWC_->window();
    std::optional<Platform::Rect> area = product_.deviceScreenFrame();
    if (!area)
        if (const auto screen = window.screen()) area = screen->frame();
    if (!area) return;
    Platform::Rect frame = window.frame();
    frame.origin.x = std::ceil(area->origin.x + area->size.width / 2 - frame.size.width / 2);
    frame.origin.y = std::ceil(area->origin.y + area->size.height / 2 - frame.size.height / 2);
    window.setFrame(frame);
}

void QVTamrinBoarding::closeWelcomeWindow() {
    if (!welcomeWC_) return;
    welcomeWC_->shutdown();
    welcomeWC_->window().close();
    Platform::RunLoop::main().post([controller = std::shared_ptr<QVSplashWindowController>(std::move(welcomeWC_))] {});
}

// MARK: Button targets

QVSelectorTarget::Method QVTamrinBoarding::methodForSelector(std::string_view selector) {
    using Action = void (QVTamrinBoarding::*)();
    static const std::pair<std::string_view, Action> actions[] = {
        {"closeWindow", &QVTamrinBoarding::closeWindow},
        {"__welcomeWindowClose:", &QVTamrinBoarding::closeWelcomeWindow},
        {"__discovery_connectInfo:", &QVTamrinBoarding::discoveryConnectInfo},
        {"__discovery_manualWiFi:", &QVTamrinBoarding::discoveryManualWiFi},
        {"__discovery_manualWiFi_back:", &QVTamrinBoarding::discoveryManualWiFiBack},
        {"__discovery_connect_back:", &QVTamrinBoarding::discoveryConnectBack},
        {"__discovery_connect_moreInfo:", &QVTamrinBoarding::discoveryConnectMoreInfo},
        {"__getApp_moreInfo_back:", &QVTamrinBoarding::getAppMoreInfoBack},
        {"__discovery_connect_manualWiFi:", &QVTamrinBoarding::discoveryConnectManualWiFi},
        {"__discovery_connect_manualWiFi_back:", &QVTamrinBoarding::discoveryConnectManualWiFiBack},
        {"__nexelInstallKext:", &QVTamrinBoarding::nexelInstallKext},
        {"__nexelEnableRetina:", &QVTamrinBoarding::nexelEnableRetina},
        {"__nexelDisableRetina:", &QVTamrinBoarding::nexelDisableRetina},
        {"__dismissSplashModal:", &QVTamrinBoarding::dismissSplashModal},
    };
    for (const auto& entry : actions) {
        if (entry.first != selector) continue;
        return [weak = weak_from_this(), action = entry.second](const std::any&) {
            if (const auto self = weak.lock()) ((*self).*action)();
        };
    }
    return {};
}
