#include "QVManualWiFiViewController.h"

#include <ServerBoardingUI_v2/QVRadioSignalWidget.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QPixmap>

namespace {
std::optional<QVQRCodeImageRep::Sources>& sourcesOverride() {
    static std::optional<QVQRCodeImageRep::Sources> sources;
    return sources;
}
}  // namespace

void QVManualWiFiViewController::setSourcesForTesting(std::optional<QVQRCodeImageRep::Sources> sources) {
    sourcesOverride() = std::move(sources);
}

QVManualWiFiViewController::QVManualWiFiViewController() : QVBoardingViewController("QVManualWiFiViewController") {}

QVManualWiFiViewController::~QVManualWiFiViewController() {
    if (refreshTimer_) refreshTimer_->invalidate();
}

QLabel* QVManualWiFiViewController::fieldTextField(int index) const {
    static const char* names[] = {"fieldTextField0", "fieldTextField1", "fieldTextField2", "fieldTextField3"};
    return index >= 0 && index < 4 ? outlet<QLabel>(names[index]) : nullptr;
}

void QVManualWiFiViewController::setupUI() {
    QVBoardingViewController::setupUI();
    if (auto* payload = QRCodePayloadTextField()) payload->clear();
    if (auto* radio = outlet<QVRadioSignalWidget>("radioSignalView")) {
        radio->signalView().setCenterOffset({0.75, -0.5});
        radio->startAnimation();
    }
    if (auto* box = showManualConnectionInHomeButton()) {
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        QObject::connect(box, &QAbstractButton::clicked, box, [weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<QVManualWiFiViewController&>(*self).showManualConnectionInHomeAction();
        });
    }
    QRCodeProvider_ = std::make_unique<QVQRCodeImageRep>(sourcesOverride().value_or(QVQRCodeImageRep::Sources::system()));
    refresh();
}

void QVManualWiFiViewController::startRefreshTimer() {
    QVLogInfo("startRefreshTimer");
    if (refreshTimer_) {
        QVLogInfo("already started");
        return;
    }
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    refreshTimer_ = Platform::RunLoop::main().scheduleTimer(std::chrono::seconds(2), true, [weakSelf](Platform::Timer&) {
        if (const auto self = weakSelf.lock()) static_cast<QVManualWiFiViewController&>(*self).refresh();
    });
}

void QVManualWiFiViewController::stopRefreshTimer() {
    QVLogInfo("stopRefreshTimer");
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
}

void QVManualWiFiViewController::refresh() {
    QWidget* root = view();
    const bool inWindow = root && (root->parentWidget() || root->isVisible());
    QVLogInfo("selfWindow: %@", inWindow ? std::string("window") : std::string("(null)"));
    if (!inWindow && refreshTimer_) {
        QVLogError("refresh timer still going, going to stop it");
        stopRefreshTimer();
    }
    if (!QRCodeProvider_) return;
    QRCodeProvider_->reload();
    auto setFields = [this](const std::string& text) {
        for (int i = 0; i < 4; ++i)
            if (auto* field = fieldTextField(i)) field->setText(QString::fromStdString(text));
    };
    if (const auto& error = QRCodeProvider_->errorString()) {
        setErrorMessageString(*error);
        setFields("-");
        return;
    }
    if (auto* imageView = QRCodeImageView()) {
        const auto& image = QRCodeProvider_->image();
        if (image && image->side > 0 && image->rgba.size() == static_cast<size_t>(image->side) * image->side * 4) {
            const QImage drawn(image->rgba.data(), image->side, image->side, image->side * 4, QImage::Format_RGBA8888);
            imageView->setPixmap(QPixmap::fromImage(drawn.copy()));
        } else {
            imageView->clear();
        }
    }
    if (const auto& payload = QRCodeProvider_->payloadString())
        if (auto* field = QRCodePayloadTextField()) field->setText(QString::fromStdString(*payload));
    const auto main = QRCodeProvider_->mainInteface();
    std::vector<std::string> parts;
    if (main) {
        size_t start = 0;
        while (parts.size() < 4) {
            const size_t dot = main->second.find('.', start);
            parts.push_back(main->second.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    }
    if (main && parts.size() == 4) {
        if (auto* field = interfaceTextField()) field->setText(QString::fromStdString(main->first));
        for (int i = 0; i < 4; ++i)
            if (auto* field = fieldTextField(i)) field->setText(QString::fromStdString(parts[static_cast<size_t>(i)]));
    } else {
        if (auto* field = interfaceTextField()) field->setText("-");
        setFields("-");
    }
}

void QVManualWiFiViewController::setErrorMessageString(std::optional<std::string> text) {
    errorMessageString_ = std::move(text);
    const bool error = errorMessageString_.has_value();
    if (auto* field = errorMessageTextField()) field->setText(QString::fromStdString(errorMessageString_.value_or("")));
    if (auto* image = QRCodeImageView()) image->setHidden(error);
    if (auto* payload = QRCodePayloadTextField()) payload->setHidden(error);
}

void QVManualWiFiViewController::showManualConnectionInHomeAction() {
    const auto* box = showManualConnectionInHomeButton();
    const bool on = box && box->isChecked();
    QVLogInfo("showManualConnectionInHomeAction %d", on ? 1 : 0);
    XRGlobal::globalSystem()->connectivity()->showManualWiFiInDiscoveryScreen()->setValue(on);
}

void QVManualWiFiViewController::buildInAnimationInit() {
    QVSetWidgetAlpha(titleTextField(), 0.0);
    QVSetWidgetAlpha(subtitleTextField(), 0.0);
    QVSetWidgetAlpha(nextButton(), 0.0);
}

void QVManualWiFiViewController::buildInAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(QVBoardingTime(1.0), 0, {titleTextField(), subtitleTextField(), nextButton()}, 1.0,
                          std::move(completion));
}

void QVManualWiFiViewController::buildOutAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(0.3, 0, {titleTextField(), subtitleTextField(), nextButton(), errorMessageTextField()}, 0.0,
                          std::move(completion));
}

void QVManualWiFiViewController::shutdown() {
    QVBoardingViewController::shutdown();
    stopRefreshTimer();
    if (auto* radio = outlet<QVRadioSignalWidget>("radioSignalView")) radio->stopAnimation();
}
