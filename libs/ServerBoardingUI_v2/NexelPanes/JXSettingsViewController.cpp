#include "JXSettingsViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVMacModel.h>
#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelSessionManager.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenArrangement/QVScreenArrangementManager.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <mutex>

namespace {

class Forwarder final : public QVRuntimeObjectObserver {
public:
    explicit Forwarder(std::weak_ptr<QVBoardingViewController> pane) : pane_(std::move(pane)) {}
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override {
        if (const auto pane = pane_.lock()) static_cast<JXSettingsViewController&>(*pane).runtimeObjectDidChange(object);
    }
    void setPane(std::weak_ptr<QVBoardingViewController> pane) { pane_ = std::move(pane); }

private:
    std::weak_ptr<QVBoardingViewController> pane_;
};

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<std::string>()>& clientBundleIDProvider() {
    static auto* provider = new std::function<std::optional<std::string>()>();
    return *provider;
}

std::string sizeString(Platform::Size size) {
    return QVStringWithFormat("{%g, %g}", size.width, size.height);
}

}  // namespace

JXSettingsViewController::JXSettingsViewController() : QVBoardingViewController("JXSettingsViewController") {
    JXRegisterNexelPaneWidgets();
    // The pane is not shared yet: the forwarder learns it on first use (view()).
    observer_ = std::make_shared<Forwarder>(std::weak_ptr<QVBoardingViewController>());
    observe(true, true);
}

JXSettingsViewController::~JXSettingsViewController() {
    const auto global = XRGlobal::globalSystem();
    global->workspace()->visible()->removeObserver(observer_.get());
    global->screen()->allScreens()->removeObserver(observer_.get());
}

void JXSettingsViewController::observe(bool start, bool screens) {
    const auto global = XRGlobal::globalSystem();
    if (start) {
        global->workspace()->visible()->addObserver(observer_);
        observingVisibility_ = true;
        if (screens) global->screen()->allScreens()->addObserver(observer_);
    } else {
        global->workspace()->visible()->removeObserver(observer_.get());
        observingVisibility_ = false;
    }
}

void JXSettingsViewController::setClientBundleIDProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard<std::mutex> guard(providerMutex());
    clientBundleIDProvider() = std::move(provider);
}

void JXSettingsViewController::setNexelSessionManager(std::shared_ptr<QVNexelSessionManager> manager) {
    nexelSessionManager_ = std::move(manager);
}

JXSettingsButton* JXSettingsViewController::leftArrangementButton() const { return outlet<JXSettingsButton>("leftArrangementButton"); }
JXSettingsButton* JXSettingsViewController::rightArrangementButton() const { return outlet<JXSettingsButton>("rightArrangementButton"); }
JXSettingsButton* JXSettingsViewController::customArrangementButton() const { return outlet<JXSettingsButton>("customArrangementButton"); }
JXSettingsButton* JXSettingsViewController::disableRetinaButton() const { return outlet<JXSettingsButton>("disableRetinaButton"); }
JXSettingsButton* JXSettingsViewController::enableRetinaButton() const { return outlet<JXSettingsButton>("enableRetinaButton"); }

void JXSettingsViewController::setupUI() {
    static_cast<Forwarder&>(*observer_).setPane(weak_from_this());
    QVBoardingViewController::setupUI();
    JXApplySupportButtonStyle(*this);
    const QColor titleColor = titleTextField() ? titleTextField()->palette().color(QPalette::WindowText) : QColor(Qt::black);
    for (QWidget* label : {static_cast<QWidget*>(arrangementTitleLabel()), static_cast<QWidget*>(retinaTitleLabel()),
                           static_cast<QWidget*>(retinaNotSupportedLabel())})
        JXSetTextColor(label, titleColor);
    if (JXUsesWhiteTitles(edition())) {
        JXSetTextColor(titleTextField(), Qt::white);
        JXSetTextColor(arrangementTitleLabel(), Qt::white);
        JXSetTextColor(retinaTitleLabel(), Qt::white);
    }
    JXSetWidgetsAlpha({closeButton(), titleTextField(), arrangementTitleLabel(), leftArrangementButton(),
                       rightArrangementButton(), customArrangementButton(), retinaTitleLabel(), disableRetinaButton(),
                       enableRetinaButton(), retinaNotSupportedLabel(), retinaNotSupportedIcon()},
                      0);
    if (retinaNotSupportedLabel()) retinaNotSupportedLabel()->hide();
    JXSetTextColor(waitingTextField(), titleColor);
    if (auto* waiting = waitingTextField()) waiting->setVisible(!XRGlobal::globalSystem()->workspace()->visible()->value());
    if (auto* icon = retinaNotSupportedIcon()) {
        icon->hide();
        const QImage image = icon->pixmap().toImage();
        if (!image.isNull())
            setLabelImage(icon,
                          QVImageTintedWithColor(image, Platform::Kit::Color{titleColor.redF(), titleColor.greenF(),
                                                                             titleColor.blueF(), titleColor.alphaF()}),
                          icon->property("imageName").toString().toStdString());
    }
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    auto wire = [&](JXSettingsButton* button, void (JXSettingsViewController::*action)(const std::any&)) {
        if (!button) return;
        button->setAction([weakSelf, action](JXSettingsButton& sender) {
            if (const auto self = weakSelf.lock())
                (static_cast<JXSettingsViewController&>(*self).*action)(std::any(&sender));
        });
    };
    wire(leftArrangementButton(), &JXSettingsViewController::arrangeNexelDisplayLeft);
    wire(rightArrangementButton(), &JXSettingsViewController::arrangeNexelDisplayRight);
    wire(customArrangementButton(), &JXSettingsViewController::openCustomArrangement);
    wire(enableRetinaButton(), &JXSettingsViewController::enableRetina);
    wire(disableRetinaButton(), &JXSettingsViewController::disableRetina);
    buildInIfNeeded();
    updateArrangementButtons();
    updateRetinaButtons();
    // The choice changes on any thread (a finished switch, the driver's removal); the tiles follow
    // on the main loop.
    retinaObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        JXLauncherPreferences::RetinaDidChangeNotification, &JXLauncherPreferences::defaultPreferences(),
        [weakSelf](const Platform::Notification&) {
            Platform::RunLoop::main().post([weakSelf] {
                if (const auto self = weakSelf.lock()) static_cast<JXSettingsViewController&>(*self).updateRetinaButtons();
            });
        });
}

void JXSettingsViewController::shutdown() {
    QVBoardingViewController::shutdown();
    retinaObservation_.reset();
    if (observingVisibility_) observe(false, false);
}

void JXSettingsViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXSettingsViewController::buildOutAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXSettingsViewController::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    const auto global = XRGlobal::globalSystem();
    if (object == global->workspace()->visible()) buildInIfNeeded();
    else if (object == global->screen()->allScreens()) updateArrangementButtons();
}

void JXSettingsViewController::buildInIfNeeded() {
    if (!XRGlobal::globalSystem()->workspace()->visible()->value()) return;
    // Until now the pane said what it waited for.
    if (auto* waiting = waitingTextField()) waiting->hide();
    const double titleAlpha = edition().nexelView ? 0.6 : 1.0;
    QVAnimateWidgetsAlpha(1.0, 0, {titleTextField()}, titleAlpha);
    QPointer<QWidget> close = closeButton(), arrangementTitle = arrangementTitleLabel(), left = leftArrangementButton(),
                      right = rightArrangementButton(), custom = customArrangementButton(),
                      retinaTitle = retinaTitleLabel(), disable = disableRetinaButton(), enable = enableRetinaButton(),
                      icon = retinaNotSupportedIcon(), label = retinaNotSupportedLabel();
    animateWithDurationDelayAnimationsCompletion(1.0, 0.5, [=](QVAnimationGroup& group) {
        for (const auto& [widget, alpha] :
             std::vector<std::pair<QPointer<QWidget>, double>>{{close, 1.0},  {arrangementTitle, 0.6}, {left, 1.0},
                                                               {right, 1.0},  {custom, 1.0},          {retinaTitle, 0.6},
                                                               {disable, 1.0}, {enable, 1.0},         {icon, 0.6},
                                                               {label, 0.6}})
            if (widget) group.animateAlpha(widget, alpha);
    });
}

void JXSettingsViewController::updateArrangementButtons() {
    const auto arrangement = XRGlobal::globalSystem()->screen()->nexelScreenArrangement();
    if (auto* left = leftArrangementButton()) left->setActive(arrangement == XRNexelScreenArrangementLeft);
    if (auto* right = rightArrangementButton()) right->setActive(arrangement == XRNexelScreenArrangementRight);
    if (auto* custom = customArrangementButton()) custom->setActive(false);
}

JXSettingsViewController::ClientScreen JXSettingsViewController::clientScreen() const {
    if (clientScreenProvider_) return clientScreenProvider_();
    ClientScreen screen;
    if (nexelSessionManager_)
        if (const auto& session = nexelSessionManager_->session())
            if (const auto& service = session->nexelService()) {
                screen.size = service->clientScreenSize();
                screen.scale = service->clientScreenScale();
            }
    std::lock_guard<std::mutex> guard(providerMutex());
    if (clientBundleIDProvider()) screen.bundleIdentifier = clientBundleIDProvider()();
    return screen;
}

bool JXSettingsViewController::canDoRetina(QVMacModel& model, Platform::Size size, double scale) {
    const Platform::Size scaled{size.width * scale, size.height * scale};
    QVLogInfo("clientScale: %f", scale);
    QVLogInfo("clientScreenSize: %@", sizeString(size));
    QVLogInfo("clientSize*scale: %@", sizeString(scaled));
    QVLogInfo("QVMacModel: %@", model.modelIdentifier());
    const bool canDo = model.supportsResolution({scaled.width, scaled.height});
    QVLogInfo("canDoRetina: %d", canDo ? 1 : 0);
    return canDo;
}

bool JXSettingsViewController::hidesRetinaRow(const ClientScreen& screen) {
    const bool largeAndSharp = screen.size.width >= 1920 && screen.size.height >= 1080 && screen.scale > 1.0;
    const bool secondaryMacBelowRetina =
        screen.scale < 2.0 && screen.bundleIdentifier == std::string(QVIdentityNexelSecondaryMacBundleID);
    return largeAndSharp || secondaryMacBelowRetina;
}

void JXSettingsViewController::updateRetinaButtons() {
    const ClientScreen screen = clientScreen();
    const auto model = macModel_ ? macModel_ : QVMacModel::currentMacModel();
    retinaSupported_ = canDoRetina(*model, screen.size, screen.scale);
    const bool retinaEnabled = JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize(screen.size);
    QVLogInfo("clientScreenSize: %@", sizeString(screen.size));
    QVLogInfo("clientScale: %f", screen.scale);
    QVLogInfo("retinaEnabled: %d", retinaEnabled ? 1 : 0);
    if (auto* disable = disableRetinaButton()) disable->setActive(!retinaEnabled);
    if (auto* enable = enableRetinaButton()) enable->setActive(retinaEnabled);
    // HiDPI that runs at this size shows the computer drives it, whatever the model table says.
    const bool cannotDrive = !retinaSupported_ && !retinaEnabled;
    if (retinaNotSupportedLabel()) retinaNotSupportedLabel()->setVisible(cannotDrive);
    if (retinaNotSupportedIcon()) retinaNotSupportedIcon()->setVisible(cannotDrive);
    retinaRowHidden_ = hidesRetinaRow(screen);
    if (retinaRowHidden_)
        for (QWidget* widget : {static_cast<QWidget*>(disableRetinaButton()), static_cast<QWidget*>(enableRetinaButton()),
                                static_cast<QWidget*>(retinaNotSupportedLabel()),
                                static_cast<QWidget*>(retinaNotSupportedIcon()), static_cast<QWidget*>(retinaTitleLabel())})
            if (widget) widget->hide();
}

std::shared_ptr<QVNexelServiceObserver> JXSettingsViewController::arrangementManager() const {
    if (arrangementManager_) return arrangementManager_;
    return QVScreenArrangementManager::sharedManager();
}

void JXSettingsViewController::arrangeNexelDisplayLeft(const std::any&) {
    arrangementManager()->didReceiveMoveNexelScreenInDirectionAlignment(0, 2);
}

void JXSettingsViewController::arrangeNexelDisplayRight(const std::any&) {
    arrangementManager()->didReceiveMoveNexelScreenInDirectionAlignment(1, 2);
}

void JXSettingsViewController::openCustomArrangement(const std::any&) { arrangementManager()->didReceiveDisplaySystemPreferences(); }

void JXSettingsViewController::enableRetina(const std::any& sender) {
    QVPerformSelector(enableRetinaTarget_.lock().get(), enableRetinaAction_, sender);
}

void JXSettingsViewController::disableRetina(const std::any& sender) {
    QVPerformSelector(disableRetinaTarget_.lock().get(), disableRetinaAction_, sender);
}
