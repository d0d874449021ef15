#include "QVTamrinBoarding.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace {

std::atomic<bool> gDiscoveryReported{false};

constexpr const char* kOfficeMode = "officeMode";
constexpr const char* kShowManualWiFiButton = "showManualWiFiButton";
constexpr const char* kNexelTestModeEnabled = "nexelTestModeEnabled";

}  // namespace

QVTamrinBoarding::Product QVTamrinBoarding::Product::current() {
    Product product;
    product.nexelView = NexelView();
    product.quillonVireo = QuillonVireo();
    product.quillonOstra = QuillonOstra();
    product.deviceNeedsSetup = [] {
        auto& preferences = JXLauncherPreferences::defaultPreferences();
        return !preferences.hasSetupNexel() || preferences.nexelNeedsFirmwareUpdate();
    };
    return product;
}

std::shared_ptr<QVTamrinBoarding> QVTamrinBoarding::create(std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                                           bool firstConnectionFlow, Product product) {
    auto boarding = std::make_shared<QVTamrinBoarding>(Passkey(), std::move(delegate), firstConnectionFlow,
                                                       std::move(product));
    boarding->bindSettings();
    return boarding;
}

QVTamrinBoarding::QVTamrinBoarding(Passkey, std::weak_ptr<QVTamrinBoardingDelegate> delegate,
                                   bool firstConnectionFlow, Product product)
    : delegate_(std::move(delegate)), product_(std::move(product)), firstConnectionFlow_(firstConnectionFlow) {
    needsNexelSetup_ = product_.nexelView && product_.deviceNeedsSetup && product_.deviceNeedsSetup();
    defineKey(kOfficeMode, [this] { return Platform::BoxedValue(officeMode_); },
              [this](const Platform::BoxedValue& value) { setOfficeMode(value.boolValue().value_or(false)); });
    defineKey(kShowManualWiFiButton, [this] { return Platform::BoxedValue(showManualWiFiButton_); },
              [this](const Platform::BoxedValue& value) { setShowManualWiFiButton(value.boolValue().value_or(false)); });
    defineKey(kNexelTestModeEnabled, [this] { return Platform::BoxedValue(nexelTestModeEnabled_); },
              [this](const Platform::BoxedValue& value) { setNexelTestModeEnabled(value.boolValue().value_or(false)); });
}

QVTamrinBoarding::~QVTamrinBoarding() {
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

void QVTamrinBoarding::showWindow() {
    if (windowOpen_) return;
    windowOpen_ = true;
    if (!firstConnectionFlow_ && !needsNexelSetup_) {
        goToNthConnectionFlowVC();
        tellDelegateDidReachDiscovery();
        return;
    }
    // The first-time flow starts here; with no panes to show it ends at once.
    screen_ = Screen::FirstTimeFlow;
    flowDidEnd();
}

void QVTamrinBoarding::closeWindow() {
    windowOpen_ = false;
    screen_ = Screen::Closed;
    displayedStage_ = QVNexelBoardingStageNone;
}

void QVTamrinBoarding::setConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    if (connected) firstConnectionFlow_ = false;
    if (!firstConnectionFlow_) goToNthConnectionFlowVC();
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
    setNexelBoardingStage(nexelBoardingStageForNexelState(state, nexelBoardingError_));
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

void QVTamrinBoarding::setShowManualWiFiButton(bool value) {
    showManualWiFiButton_ = value;
    manualWiFiButtonHidden_ = !showManualWiFiButton_ && !officeMode_;
}

void QVTamrinBoarding::setOfficeMode(bool value) {
    officeMode_ = value;
    manualWiFiButtonHidden_ = !showManualWiFiButton_ && !officeMode_;
}

void QVTamrinBoarding::setNexelTestModeEnabled(bool value) {
    if (value == nexelTestModeEnabled_) return;
    nexelTestModeEnabled_ = value;
    if (!value) return;
    flowDidEnd();
    Platform::RunLoop::main().postAfter(std::chrono::seconds(1), [] {
        XRGlobal::globalSystem()->nexel()->testMode()->setValue(true);
    });
}

void QVTamrinBoarding::didShowPane(bool blocksApplicationQuit, bool isDiscoveryPane) {
    blockApplicationFromQuitting_ = blocksApplicationQuit;
    if (isDiscoveryPane) tellDelegateDidReachDiscovery();
}

void QVTamrinBoarding::flowDidEnd() {
    tellDelegateDidReachDiscovery();
    goToNthConnectionFlowVC();
}

void QVTamrinBoarding::resetDiscoveryReportForTesting() {
    gDiscoveryReported = false;
}

void QVTamrinBoarding::tellDelegateDidReachDiscovery() {
    if (gDiscoveryReported.exchange(true)) return;
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto delegate = self->delegate_.lock()) delegate->boardingDidReachDiscovery(*self);
    });
}

void QVTamrinBoarding::goToNthConnectionFlowVC() {
    if (!windowOpen_) return;
    if (shouldDisplayNexelBoardingStage()) {
        goToNexelBoardingStage();
        return;
    }
    goToDiscovery();
}

void QVTamrinBoarding::goToDiscovery() {
    screen_ = Screen::Discovery;
    displayedStage_ = QVNexelBoardingStageNone;
    // A freshly built discovery screen follows the setting alone.
    manualWiFiButtonHidden_ = connected_ || !showManualWiFiButton_;
}

void QVTamrinBoarding::goToNexelBoardingStage() {
    if (nexelBoardingStage_ == QVNexelBoardingStageNone) return;
    screen_ = Screen::NexelStage;
    displayedStage_ = nexelBoardingStage_;
}
