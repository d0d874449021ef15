#include "QVFirstTimePanes.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <cmath>

namespace {

Platform::Rect toRect(const QRect& r) {
    return Platform::makeRect(r.x(), r.y(), r.width(), r.height());
}

QRect toQRect(const Platform::Rect& r) {
    return QRect(static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                 static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height)));
}

}  // namespace

// Quote pane.

QVQuoteViewController::QVQuoteViewController() : QVBoardingViewController("QVQuoteViewController") {
    closeButtonHidden_ = true;
}

void QVQuoteViewController::setupUI() {
    QVBoardingViewController::setupUI();
    setDefaultHeroImage();
    if (heroImageView()) heroImageViewFrame_ = heroImageView()->geometry();
}

void QVQuoteViewController::buildInAnimationInit() {
    view();
    QVSetWidgetAlpha(quoteTextField(), 0.0);
    if (heroImageView()) {
        QRect start = heroImageViewFrame_;
        start.moveLeft(view()->width());
        heroImageView()->setGeometry(start);
    }
}

void QVQuoteViewController::buildInAnimation(std::function<void()> completion) {
    view();
    QPointer<QLabel> quote = quoteTextField(), hero = heroImageView(), logo = logoImageView();
    const QRect heroFrame = heroImageViewFrame_;
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(4.0), QVBoardingTime(0.3), [quote](QVAnimationGroup& group) { group.animateAlpha(quote, 1.0); },
        [quote, hero, logo, heroFrame, completion = std::move(completion)]() mutable {
            animateWithDurationDelayAnimationsCompletion(
                QVBoardingTime(0.4), QVBoardingTime(1.0),
                [quote](QVAnimationGroup& group) { group.animateAlpha(quote, 0.0); });
            animateWithDurationDelayAnimationsCompletion(
                QVBoardingTime(0.6), QVBoardingTime(1.0),
                [hero, logo, heroFrame](QVAnimationGroup& group) {
                    group.animateFrame(hero, heroFrame);
                    if (logo) {
                        QRect to = logo->geometry();
                        to.moveLeft(91);
                        group.animateFrame(logo, to);
                    }
                },
                std::move(completion));
        });
}

void QVQuoteViewController::buildOutAnimation(std::function<void()> completion) {
    if (boardingContext() && logoImageView())
        boardingContext()->storeUIState(QVBoardingFlowContextUIItemState::stateWithKeyFrameAlpha(
            QVDogLogoStateKey, toRect(logoImageView()->geometry()), QVWidgetAlpha(logoImageView())));
    if (completion) completion();
}

// Set-up pane.

QVSetupViewController::QVSetupViewController() : QVBoardingViewController("QVSetupViewController") {
    closeButtonHidden_ = true;
}

void QVSetupViewController::setupUI() {
    QVBoardingViewController::setupUI();
    setDefaultHeroImage();
    if (logoImageView()) dogImageViewFrame_ = logoImageView()->geometry();
}

void QVSetupViewController::buildInAnimationInit() {
    view();
    const auto state = boardingContext() ? boardingContext()->stateForKey(QVDogLogoStateKey) : nullptr;
    buildInAnimationInitWithDogLogoFrame(state ? toQRect(state->frame()) : QRect(0, 0, 0, 0));
}

void QVSetupViewController::buildInAnimationInitWithDogLogoFrame(const QRect& frame) {
    view();
    if (logoImageView()) logoImageView()->setGeometry(frame);
    subtitleAlphaValue_ = QVWidgetAlpha(subtitleTextField());
    QVSetWidgetAlpha(titleTextField(), 0.0);
    QVSetWidgetAlpha(subtitleTextField(), 0.0);
    QVSetWidgetAlpha(nextButton(), 0.0);
}

void QVSetupViewController::buildInAnimation(std::function<void()> completion) {
    view();
    QPointer<QLabel> logo = logoImageView(), title = titleTextField(), subtitle = subtitleTextField();
    QPointer<QAbstractButton> next = nextButton();
    const QRect own = dogImageViewFrame_;
    const double subtitleAlpha = subtitleAlphaValue_;
    animateWithDurationDelayAnimationsCompletion(QVBoardingTime(1.0), QVBoardingTime(0.5),
                                                 [logo, own](QVAnimationGroup& group) { group.animateFrame(logo, own); });
    animateWithDurationDelayAnimationsCompletion(QVBoardingTime(0.3), QVBoardingTime(0.8),
                                                 [title](QVAnimationGroup& group) { group.animateAlpha(title, 1.0); });
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(0.3), QVBoardingTime(1.0),
        [subtitle, subtitleAlpha](QVAnimationGroup& group) { group.animateAlpha(subtitle, subtitleAlpha); });
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(0.3), QVBoardingTime(1.2), [next](QVAnimationGroup& group) { group.animateAlpha(next, 1.0); },
        std::move(completion));
}

void QVSetupViewController::buildOutAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(QVBoardingTime(0.5), 0, {titleTextField(), subtitleTextField(), nextButton()}, 0.0,
                          std::move(completion));
}

// Get-app pane.

QVGetAppViewController::QVGetAppViewController()
    : QVBoardingViewController("QVGetAppViewController",
                               QVBoardingEdition::current().nexelView ? "QVGetAppViewController-Nexel" : "") {}

void QVGetAppViewController::setupUI() {
    // The file's own values, taken once when it has loaded.
    originalDevicesAlpha_ = QVWidgetAlpha(sheetDevicesImage());
    if (sheetDevicesImage()) imageBaseY_ = sheetDevicesImage()->y();
    if (sheetLabels()) labelsBaseY_ = sheetLabels()->y();
    QVBoardingViewController::setupUI();
    if (auto* url = appURLTextField()) {
        QPalette palette = url->palette();
        palette.setColor(QPalette::WindowText, QVQColor(QVAppearanceMac::defaultRedColor()));
        url->setPalette(palette);
        // A link that is not configured is left out.
        if (isUnconfiguredAddress(url->text().trimmed().toStdString())) url->hide();
    }
    if (edition().quillonVireo) setLabelImage(sheetDevicesImage(), imageNamed("BoardingDevices-Vireo"), "BoardingDevices-Vireo");
}

void QVGetAppViewController::setImageCenterConstant(double constant) {
    imageConstant_ = constant;
    if (auto* image = sheetDevicesImage()) image->move(image->x(), imageBaseY_ + static_cast<int>(std::lround(constant)));
}

void QVGetAppViewController::setLabelsCenterConstant(double constant) {
    labelsConstant_ = constant;
    if (auto* labels = sheetLabels()) labels->move(labels->x(), labelsBaseY_ + static_cast<int>(std::lround(constant)));
}

void QVGetAppViewController::buildInAnimationInit() {
    view();
    originalImageYConstant_ = imageConstant_;
    originalLabelsYConstant_ = labelsConstant_;
    setImageCenterConstant(originalImageYConstant_ - 100.0);
    setLabelsCenterConstant(originalLabelsYConstant_ + 100.0);
    QVSetWidgetAlpha(nextButton(), 1.0);
    QVSetWidgetAlpha(sheetDevicesImage(), 0.0);
    QVSetWidgetAlpha(sheetLabels(), 0.0);
    QVSetWidgetAlpha(titleTextField(), edition().nexelView ? 0.0 : 1.0);
}

void QVGetAppViewController::buildInAnimation(std::function<void()> completion) {
    view();
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    animateWithDurationDelayAnimationsCompletion(
        QVBoardingTime(0.7), QVBoardingTime(0.5),
        [weakSelf](QVAnimationGroup& group) {
            const auto base = weakSelf.lock();
            if (!base) return;
            auto* self = static_cast<QVGetAppViewController*>(base.get());
            group.animateAlpha(self->sheetDevicesImage(), self->originalDevicesAlpha_);
            group.animateAlpha(self->sheetLabels(), 1.0);
            if (self->edition().nexelView) group.animateAlpha(self->titleTextField(), 1.0);
            group.animateValue([weakSelf] { return weakSelf.lock() ? static_cast<QVGetAppViewController&>(*weakSelf.lock()).imageCenterConstant() : 0.0; },
                               [weakSelf](double c) {
                                   if (const auto s = weakSelf.lock()) static_cast<QVGetAppViewController&>(*s).setImageCenterConstant(c);
                               },
                               self->originalImageYConstant_);
            group.animateValue([weakSelf] { return weakSelf.lock() ? static_cast<QVGetAppViewController&>(*weakSelf.lock()).labelsCenterConstant() : 0.0; },
                               [weakSelf](double c) {
                                   if (const auto s = weakSelf.lock()) static_cast<QVGetAppViewController&>(*s).setLabelsCenterConstant(c);
                               },
                               self->originalLabelsYConstant_);
        },
        std::move(completion));
}

void QVGetAppViewController::buildOutAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(QVBoardingTime(0.5), 0,
                          {titleTextField(), subtitleTextField(), nextButton(), sheetDevicesImage(), sheetLabels()}, 0.0,
                          std::move(completion));
}
