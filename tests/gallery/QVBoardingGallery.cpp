#include "QVBoardingGallery.h"

#include <ServerBoardingUI_v2/JXConfigViewController.h>
#include <ServerBoardingUI_v2/JXDeviceSetupViewController.h>
#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/JXFWUpdateNeededViewController.h>
#include <ServerBoardingUI_v2/JXPlugViewController.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/JXSetupViewController.h>
#include <ServerBoardingUI_v2/JXStayInTouchViewController.h>
#include <ServerBoardingUI_v2/JXUnsupportedFirmwareViewController.h>
#include <ServerBoardingUI_v2/QVAccessibilityPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVConnectViewController.h>
#include <ServerBoardingUI_v2/QVDiscoveryViewController.h>
#include <ServerBoardingUI_v2/QVFirstTimePanes.h>
#include <ServerBoardingUI_v2/QVManualWiFiViewController.h>
#include <ServerBoardingUI_v2/QVScreenPermissionsViewController.h>
#include <ServerBoardingUI_v2/QVWelcomeViewController.h>
#include <ServerBoardingUI_v2/XRWelcomeViewController.h>

#include <QPainter>

namespace {

template <class T>
QVGalleryPane pane(const char* name) {
    return {name, [] { return std::static_pointer_cast<QVBoardingViewController>(QVBoardingViewController::make<T>()); }};
}

}  // namespace

std::optional<QVBoardingEdition> QVGalleryEditionNamed(const std::string& name) {
    if (name == "nexel") return QVBoardingEdition{true, false};
    if (name == "vireo") return QVBoardingEdition{false, true};
    if (name == "classic") return QVBoardingEdition{};
    return std::nullopt;
}

std::vector<QVGalleryPane> QVGalleryPanes() {
    std::vector<QVGalleryPane> panes = {
        pane<QVQuoteViewController>("quote"),
        pane<QVSetupViewController>("setup"),
        pane<QVAccessibilityPermissionsViewController>("accessibility"),
        pane<QVScreenPermissionsViewController>("screen"),
        pane<QVGetAppViewController>("getapp"),
        pane<QVConnectViewController>("connect"),
        pane<QVDiscoveryViewController>("discovery"),
        pane<QVManualWiFiViewController>("manualwifi"),
    };
    const QVBoardingEdition edition = QVBoardingEdition::current();
    if (edition.nexelView) {
        // The display device's own panes (its set-up pane without a device to run against).
        for (auto extra : {pane<JXSetupViewController>("jxsetup"), pane<JXFWUpdateNeededViewController>("fwupdate"),
                           pane<JXPlugViewController>("plug"), pane<JXStayInTouchViewController>("stayintouch"),
                           pane<JXConfigViewController>("config"), pane<JXErrorViewController>("error"),
                           pane<JXUnsupportedFirmwareViewController>("unsupported"),
                           pane<JXSettingsViewController>("settings")})
            panes.push_back(std::move(extra));
        panes.push_back({"devicesetup", [] {
                             return std::static_pointer_cast<QVBoardingViewController>(
                                 JXDeviceSetupViewController::deviceSetupViewControllerWithManager(nullptr));
                         }});
    }
    if (edition.quillonVireo) panes.push_back(pane<XRWelcomeViewController>("welcome"));
    else if (!edition.nexelView) panes.push_back(pane<QVWelcomeViewController>("welcome"));
    return panes;
}

QImage QVGalleryRenderPane(const std::shared_ptr<QVBoardingViewController>& pane) {
    Platform::Size size = pane->expectedSize();
    if (pane->paneClassName() == "QVDiscoveryViewController") size = {650, 400};
    return QVGalleryRenderPaneAt(pane, size);
}

QImage QVGalleryRenderPaneAt(const std::shared_ptr<QVBoardingViewController>& pane, Platform::Size size) {
    QVSplashWindowController controller(size);
    controller.setCloseButtonHidden(pane->closeButtonHidden());
    controller.setRootViewController(pane);
    QWidget* content = controller.contentView();
    QImage image(content->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    content->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    pane->shutdown();
    return image;
}

std::shared_ptr<QVGalleryFlowCoordinator> QVGalleryFlowCoordinator::tabletProductFlow() {
    auto coordinator = std::make_shared<QVGalleryFlowCoordinator>();
    std::vector<std::shared_ptr<QVBoardingPane>> panes = {
        QVBoardingViewController::make<QVQuoteViewController>(), QVBoardingViewController::make<QVSetupViewController>(),
        QVBoardingViewController::make<QVGetAppViewController>(), QVBoardingViewController::make<QVConnectViewController>()};
    coordinator->flow_ = QVBoardingFlow::flowWithPanesHasConnectedHasSeenNexel(std::move(panes), false, false);
    coordinator->flow_->setDelegate(coordinator);
    coordinator->window_ = std::make_unique<QVSplashWindowController>();
    coordinator->window_->window();
    return coordinator;
}

std::string QVGalleryFlowCoordinator::currentPaneName() const {
    return flow_ && flow_->currentPane() ? flow_->currentPane()->paneClassName() : std::string();
}

void QVGalleryFlowCoordinator::willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&,
                                                             std::function<void()> completion) {
    auto controller = std::dynamic_pointer_cast<QVBoardingViewController>(pane);
    if (!controller) return;
    window_->setCloseButtonHidden(controller->closeButtonHidden());
    const Platform::Size size = pane->expectedSize();
    if (size.width > 0 && size.height > 0) window_->setWindowSize(size);
    if (pane->shouldFadeTransition()) window_->fadeToRootViewControllerCompletionHandler(controller, std::move(completion));
    else {
        window_->setRootViewController(controller);
        completion();
    }
}

void QVGalleryFlowCoordinator::didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow&) {
    if (onShow) onShow(pane->paneClassName());
}

void QVGalleryFlowCoordinator::flowDidEnd(QVBoardingFlow&) {
    ended_ = true;
}
