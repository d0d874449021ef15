#include "QVDiscoveryViewController.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <ServerBoardingUI_v2/QVRadioSignalWidget.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>

#include <QFontMetrics>

QVDiscoveryViewController::QVDiscoveryViewController() : QVBoardingViewController("QVDiscoveryViewController") {}

QVDiscoveryViewController::~QVDiscoveryViewController() {
    if (monitor_) monitor_->stopNotifier();
    QVBoardingNetwork::stopObserving(officeObserver_);
}

QVRadioSignalWidget* QVDiscoveryViewController::radioSignalView() const {
    return outlet<QVRadioSignalWidget>("radioSignalView");
}

void QVDiscoveryViewController::setupUI() {
    QVBoardingViewController::setupUI();
    if (auto* radio = radioSignalView()) radio->signalView().setCenterOffset({0.75, -0.5});
    auto* manual = outlet<QVBoardingLightButton>("wifiManualButton");
    auto* info = outlet<QVBoardingLightButton>("connectInfoButton");
    auto* support = dynamic_cast<QVBoardingLightButton*>(supportButton());
    if (manual) {
        manual->setFontSize(11);
        manual->setTitleLineOffset(-2);
        manual->setBold(true);
    }
    // The label reads the monitor's answer: made first, started once it reports to the pane.
    monitor_ = QVBoardingNetwork::makeLocalWiFiReachability();
    updateWiFiNetworkLabel();
    if (auto* radio = radioSignalView()) radio->startAnimation();
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    auto update = [weakSelf](Platform::Net::Reachability&) {
        Platform::RunLoop::main().post([weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<QVDiscoveryViewController&>(*self).updateWiFiNetworkLabel();
        });
    };
    if (monitor_) {
        monitor_->setReachableBlock(update);
        monitor_->setUnreachableBlock(update);
        monitor_->startNotifier();
    }
    for (const char* name : {"connectInfoButton", "wifiManualButton"}) {
        auto* button = outlet<QAbstractButton>(name);
        if (!button) continue;
        const bool info = std::string(name) == "connectInfoButton";
        QObject::connect(button, &QAbstractButton::clicked, button, [weakSelf, info] {
            const auto self = weakSelf.lock();
            if (!self) return;
            auto& pane = static_cast<QVDiscoveryViewController&>(*self);
            if (info) pane.connectInfoButtonAction();
            else pane.wifiManualButtonAction();
        });
    }
    if (support) {
        support->setCornerRadius(support->height() * 0.5);
        support->setFontSize(14);
        support->setTitleLineOffset(1);
    }
    if (info) info->sizeToFitMinWidth(info->width());
    if (manual) manual->sizeToFitMinWidth(info ? info->width() : 0);
    if (edition().quillonVireo || edition().nexelView) {
        if (support) support->setTitleLineOffset(0);
        if (manual) manual->setTitleLineOffset(0);
    }
    if (edition().nexelView) {
        if (support) support->applyAlternateNexelStyle();
        if (auto* label = wifiNetworkLabel()) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QVQColor(QVAppearanceMac::boardingDarkColor()));
            label->setPalette(palette);
        }
    }
    officeObserver_ = QVBoardingNetwork::observeOfficeMode([weakSelf] {
        if (const auto self = weakSelf.lock()) static_cast<QVDiscoveryViewController&>(*self).updateWiFiNetworkLabel();
    });
}

QVDiscoveryNetworkLabel QVDiscoveryNetworkLabelFor(const Platform::Net::WirelessLink::NetworkStatus& status,
                                                   bool networkReachable) {
    if (status.interfaceMode != 0) return {QVEscapedNetworkName(status.ssid.value_or("")), "discovery-wifi"};
    if (status.hasWirelessInterface) return {QVLocalizedString("discovery/wifiOff"), "discovery-wifi-off"};
    if (networkReachable) return {QVLocalizedString("discovery/wired"), "discovery-wired"};
    return {QVLocalizedString("discovery/noNetwork"), "discovery-wired-off"};
}

void QVDiscoveryViewController::updateWiFiNetworkLabel() {
    auto [text, icon] = QVDiscoveryNetworkLabelFor(QVBoardingNetwork::wirelessLink()->networkStatus(),
                                                   monitor_ && monitor_->isReachable());
    if (QVBoardingNetwork::officeMode()) text += QVStringWithFormat(" %@", QVLocalizedString("discovery/officeMode"));
    QLabel* label = wifiNetworkLabel();
    QLabel* iconView = wifiNetworkIcon();
    if (iconView) {
        QImage image = imageNamed(icon);
        if (edition().nexelView) image = QVImageTintedWithColor(image, QVAppearanceMac::boardingDarkColor());
        setLabelImage(iconView, image, icon);
    }
    if (!label || !view()) return;
    label->setText(QString::fromStdString(text));
    const QSize size = label->sizeHint();
    const int width = view()->width();
    label->setGeometry(width - 36 - size.width(), 22, size.width(), size.height());
    if (iconView) iconView->move(label->x() - iconView->width(), 22 + size.height() - 1 - iconView->height());
}

void QVDiscoveryViewController::connectInfoButtonAction() {
    invokeTargetSelectorSender(connectInfoTarget_.lock(), connectInfoAction_, std::any());
}

void QVDiscoveryViewController::wifiManualButtonAction() {
    invokeTargetSelectorSender(wifiManualTarget_.lock(), wifiManualAction_, std::any());
}

void QVDiscoveryViewController::buildInAnimationInit() {
    QVSetWidgetAlpha(otherContentView(), 0.0);
    QVSetWidgetAlpha(closeButton(), 0.0);
}

void QVDiscoveryViewController::buildInAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(3.0, 0, {otherContentView(), closeButton()}, 1.0, std::move(completion));
}

void QVDiscoveryViewController::buildOutAnimation(std::function<void()> completion) {
    if (auto* radio = radioSignalView()) radio->stopAnimation();
    QVAnimateWidgetsAlpha(0.3, 0, {otherContentView(), logoImageView()}, 0.0, std::move(completion));
}

void QVDiscoveryViewController::shutdown() {
    QVBoardingViewController::shutdown();
    if (auto* radio = radioSignalView()) radio->stopAnimation();
    if (monitor_) monitor_->stopNotifier();
    monitor_.reset();
    QVBoardingNetwork::stopObserving(officeObserver_);
    officeObserver_.reset();
}
