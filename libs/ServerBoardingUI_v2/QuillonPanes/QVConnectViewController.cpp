#include "QVConnectViewController.h"

#include "4 ManualWiFi/QVManualWiFiViewController.h"

#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <ServerBoardingUI_v2/QVRadioSignalWidget.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <L10n/QVLocalizedString.h>

QVConnectViewController::QVConnectViewController() : QVBoardingViewController("QVConnectViewController") {}

QVConnectViewController::~QVConnectViewController() {
    QVBoardingNetwork::stopObserving(officeObserver_);
}

QVRadioSignalWidget* QVConnectViewController::radioSignalView() const {
    return outlet<QVRadioSignalWidget>("radioSignalView");
}

void QVConnectViewController::setupUI() {
    QVBoardingViewController::setupUI();
    setEditionLogo(dogImageView());
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    officeObserver_ = QVBoardingNetwork::observeOfficeMode([weakSelf] {
        if (const auto self = weakSelf.lock()) static_cast<QVConnectViewController&>(*self).updateWifiInstructionLabels();
    });
    updateWifiInstructionLabels();
    if (dogImageView()) dogImageViewFrame_ = dogImageView()->geometry();
    if (heroImageView()) heroImageViewFrame_ = heroImageView()->geometry();
    if (auto* radio = radioSignalView()) radio->signalView().setCenterOffset({0.75, -0.5});
    if (moreInfoButton() && subtitleTextField()) {
        QPalette palette = moreInfoButton()->palette();
        palette.setColor(QPalette::ButtonText, subtitleTextField()->palette().color(QPalette::WindowText));
        moreInfoButton()->setPalette(palette);
    }
    if (auto* support = dynamic_cast<QVBoardingLightButton*>(supportButton())) {
        support->setCornerRadius(support->height() * 0.5);
        if (edition().nexelView) support->applyAlternateNexelStyle();
    }
    auto wire = [&](QAbstractButton* button, void (QVConnectViewController::*action)()) {
        if (!button) return;
        QObject::connect(button, &QAbstractButton::clicked, button, [weakSelf, action] {
            if (const auto self = weakSelf.lock()) (static_cast<QVConnectViewController&>(*self).*action)();
        });
    };
    wire(moreInfoButton(), &QVConnectViewController::moreInfoButtonAction);
    wire(manualWiFiButton(), &QVConnectViewController::manualWiFiButtonAction);
}

void QVConnectViewController::updateWifiInstructionLabels() {
    const bool office = QVBoardingNetwork::officeMode();
    if (auto* title = wifiTitleLabel())
        title->setText(QString::fromStdString(
            QVLocalizedString(office ? "serverBoardingConnect/officeMode/wifiTitle" : "serverBoardingConnect/wifiTitle")));
    if (auto* subtitle = wifiSubtitleLabel())
        subtitle->setText(QString::fromStdString(QVLocalizedString(
            office ? "serverBoardingConnect/officeMode/wifiSubtitle" : "serverBoardingConnect/wifiSubtitle")));
}

void QVConnectViewController::moreInfoButtonAction() {
    invokeTargetSelectorSender(moreInfoTarget_.lock(), moreInfoAction_, std::any());
}

void QVConnectViewController::manualWiFiButtonAction() {
    invokeTargetSelectorSender(manualWiFiTarget_.lock(), manualWiFiAction_, std::any());
    if (!boardingContext()) return;
    if (const auto delegate = paneDelegate())
        delegate->pushTemporaryPaneFromPane(QVBoardingViewController::make<QVManualWiFiViewController>(), shared_from_this());
}

void QVConnectViewController::buildInAnimationInit() {
    view();
    if (boardingContext()) {
        if (moreInfoButton()) moreInfoButton()->hide();
    } else {
        if (auto* radio = radioSignalView()) radio->stopAnimation();
        subtitleTextFieldAlphaValue_ = QVWidgetAlpha(subtitleTextField());
        for (QWidget* widget : {static_cast<QWidget*>(titleTextField()), static_cast<QWidget*>(subtitleTextField()),
                                static_cast<QWidget*>(supportButton()), static_cast<QWidget*>(backButton()),
                                static_cast<QWidget*>(moreInfoButton()), wifiInfoView(), orView(), usbInfoView()})
            QVSetWidgetAlpha(widget, 0.0);
        // y 246 from the bottom in points is the same distance from the top for a 64-point logo
        // in the 550-point pane: placed by its centre line.
        if (auto* dog = dogImageView()) dog->move((view()->width() - dog->width()) / 2, view()->height() - 246 - dog->height());
        if (auto* hero = heroImageView()) hero->move(view()->width() + 1, hero->y());
    }
    buildInAnimationSheetInit();
}

void QVConnectViewController::buildInAnimationSheetInit() {
    QVSetWidgetAlpha(wifiInfoView(), 0.0);
    QVSetWidgetAlpha(orView(), 0.0);
    QVSetWidgetAlpha(usbInfoView(), 0.0);
    if (wifiInfoView()) wifiInfoViewFrame_ = wifiInfoView()->geometry();
    if (orView()) orViewFrame_ = orView()->geometry();
    if (usbInfoView()) usbInfoViewFrame_ = usbInfoView()->geometry();
    if (auto* wifi = wifiInfoView()) wifi->move(wifi->x(), wifi->y() - 200);
    if (auto* usb = usbInfoView()) usb->move(usb->x(), usb->y() + 200);
    if (boardingContext())
        for (QWidget* widget : {static_cast<QWidget*>(titleTextField()), static_cast<QWidget*>(subtitleTextField()),
                                static_cast<QWidget*>(nextButton()), static_cast<QWidget*>(supportButton()),
                                static_cast<QWidget*>(moreInfoButton()), static_cast<QWidget*>(backButton())})
            QVSetWidgetAlpha(widget, 1.0);
}

void QVConnectViewController::buildInAnimationSheetWithDelayCompletion(double delay, std::function<void()> completion) {
    QPointer<QWidget> wifi = wifiInfoView(), usb = usbInfoView(), orSeparator = orView();
    QPointer<QVRadioSignalWidget> radio = radioSignalView();
    const QRect wifiFrame = wifiInfoViewFrame_, usbFrame = usbInfoViewFrame_;
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(0.5), QVBoardingTime(delay),
        [wifi, usb, wifiFrame, usbFrame](QVAnimationGroup& group) {
            group.animateFrame(wifi, wifiFrame);
            group.animateFrame(usb, usbFrame);
            group.animateAlpha(wifi, 1.0);
            group.animateAlpha(usb, 1.0);
        },
        [radio] {
            if (radio) radio->startAnimation();
        });
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(0.5), QVBoardingTime(delay + 0.2),
        [orSeparator](QVAnimationGroup& group) { group.animateAlpha(orSeparator, 1.0); }, std::move(completion));
}

void QVConnectViewController::buildInAnimation(std::function<void()> completion) {
    view();
    if (boardingContext()) {
        buildInAnimationSheetWithDelayCompletion(QVBoardingTime(0.5), std::move(completion));
        return;
    }
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    QPointer<QLabel> dog = dogImageView(), hero = heroImageView();
    const QRect dogFrame = dogImageViewFrame_, heroFrame = heroImageViewFrame_;
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(1.0), QVBoardingTime(0.2),
        [dog, hero, dogFrame, heroFrame](QVAnimationGroup& group) {
            if (dog) group.animateFrame(dog, QRect(dogFrame.x(), dog->y(), dog->width(), dog->height()));
            group.animateFrame(hero, heroFrame);
        },
        [weakSelf, dog, dogFrame, completion = std::move(completion)]() mutable {
            const auto self = weakSelf.lock();
            if (!self) return;
            auto& pane = static_cast<QVConnectViewController&>(*self);
            QPointer<QWidget> title = pane.titleTextField(), subtitle = pane.subtitleTextField(),
                              more = pane.moreInfoButton(), back = pane.backButton(), support = pane.supportButton();
            const double subtitleAlpha = pane.subtitleTextFieldAlphaValue_;
            animateWithDurationDelayAnimationsCompletion(QVBoardingTime(1.0), QVBoardingTime(0.5),
                                                         [dog, dogFrame](QVAnimationGroup& g) { g.animateFrame(dog, dogFrame); });
            animateWithDurationDelayAnimationsCompletion(QVBoardingTime(0.3), QVBoardingTime(0.8),
                                                         [title](QVAnimationGroup& g) { g.animateAlpha(title, 1.0); });
            animateWithDurationDelayAnimationsCompletion(QVBoardingTime(0.3), QVBoardingTime(1.0),
                                                         [subtitle, more, subtitleAlpha](QVAnimationGroup& g) {
                                                             g.animateAlpha(subtitle, subtitleAlpha);
                                                             g.animateAlpha(more, subtitleAlpha);
                                                         });
            animateWithDurationDelayAnimationsCompletion(QVBoardingTime(0.3), QVBoardingTime(1.2),
                                                         [back, support](QVAnimationGroup& g) {
                                                             g.animateAlpha(back, 1.0);
                                                             g.animateAlpha(support, 1.0);
                                                         });
            pane.buildInAnimationSheetWithDelayCompletion(1.4, std::move(completion));
        });
}

void QVConnectViewController::buildOutAnimation(std::function<void()> completion) {
    if (auto* radio = radioSignalView()) radio->stopAnimation();
    QVAnimateWidgetsAlpha(QVBoardingTime(0.5), 0,
                          {titleTextField(), subtitleTextField(), nextButton(), supportButton(), moreInfoButton(),
                           backButton(), wifiInfoView(), orView(), usbInfoView()},
                          0.0, std::move(completion));
}

void QVConnectViewController::shutdown() {
    QVBoardingViewController::shutdown();
    if (auto* radio = radioSignalView()) radio->stopAnimation();
}
