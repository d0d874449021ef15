#include "QVWelcomeViewController.h"

#include "QVEmailInputView.h"

#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <Analytics/NSDictionary+Analytics.h>
#include <Analytics/QVAnalytics.h>
#include <CorvexFoundation/QVLog.h>

#include <QComboBox>
#include <QLineEdit>

namespace {

const Platform::Kit::Color classicTextColor{0.073, 0.082, 0.098, 1.0};

void colourText(QWidget* widget, const Platform::Kit::Color& color) {
    if (!widget) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QVQColor(color));
    palette.setColor(QPalette::ButtonText, QVQColor(color));
    palette.setColor(QPalette::Text, QVQColor(color));
    widget->setPalette(palette);
}

Platform::Plist::Dictionary one(const std::string& key, Platform::Plist::Value value) {
    Platform::Plist::Dictionary dictionary;
    dictionary[key] = std::move(value);
    return dictionary;
}

// Six chained 0.1 s moves of the form from its start: −60, +50, −30, +25, −10, back.
struct Shake {
    QPointer<QWidget> form;
    QRect start;
    std::function<void()> completion;
    size_t index = 0;
};

void shakeStep(const std::shared_ptr<Shake>& shake) {
    static constexpr int offsets[] = {-60, 50, -30, 25, -10, 0};
    if (shake->index >= std::size(offsets) || !shake->form) {
        auto completion = std::move(shake->completion);
        if (completion) completion();
        return;
    }
    const QRect to = shake->start.translated(offsets[shake->index], 0);
    QPointer<QWidget> form = shake->form;
    animateWithDurationDelayAnimationsCompletion(
        0.1, 0, [form, to](QVAnimationGroup& group) { group.animateFrame(form, to); },
        [shake] {
            ++shake->index;
            shakeStep(shake);
        });
}

}  // namespace

QVWelcomeViewController::QVWelcomeViewController() : QVAbstractWelcomeViewController("QVWelcomeViewController") {}

QVEmailInputView* QVWelcomeViewController::emailInputView() const {
    return outlet<QVEmailInputView>("emailInputView");
}

std::optional<std::string> QVWelcomeViewController::typeStringForTag(int tag) {
    switch (tag) {
    case 1: return "Friend";
    case 2: return "AppStore";
    case 3: return "Podcast";
    case 4: return "Google";
    case 5: return "Facebook";
    case 6: return "Instagram";
    case 7: return "YouTube";
    case 8: return "Twitter";
    case 100: return "Other";
    default: return std::nullopt;
    }
}

int QVWelcomeViewController::selectedTag() const {
    const QComboBox* popUp = questionPopUpButton();
    if (!popUp || popUp->currentIndex() < 0) return 0;
    // The file lists each item's tag in the pop-up's "tags" property, in item order.
    const QStringList tags = popUp->property("tags").toString().split(',');
    return popUp->currentIndex() < tags.size() ? tags[popUp->currentIndex()].trimmed().toInt() : 0;
}

Platform::Plist::Dictionary QVWelcomeViewController::deviceInfo() const {
    return connectedClientDevice_ ? connectedClientDevice_->analyticsInfoDictionary() : Platform::Plist::Dictionary();
}

void QVWelcomeViewController::setupUI() {
    QVAbstractWelcomeViewController::setupUI();
    if (auto* popUp = questionPopUpButton()) {
        questionPopUpButtonFrame_ = popUp->geometry();
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        QObject::connect(popUp, &QComboBox::activated, popUp, [weakSelf](int) {
            if (const auto self = weakSelf.lock()) static_cast<QVWelcomeViewController&>(*self).howDidYouHearAction();
        });
    }
    if (otherTextField()) otherTextField()->hide();
    if (errorMessageTextField()) errorMessageTextField()->hide();
    for (QLabel* label : view()->findChildren<QLabel*>()) {
        if (label->pixmap().isNull()) colourText(label, classicTextColor);
    }
    // The check boxes' titles: the beta one regular at 15, the don't-show-again one bold at 12.
    retitleCheckBox(betaButton(), "Gotham Rounded Book", 15.0, classicTextColor);
    retitleCheckBox(dontShowThisAgainButton(), "Gotham Rounded Medium", 12.0, classicTextColor);
    // The later button grey, the sign-up button in the form's highlight colour.
    if (auto* signUp = dynamic_cast<QVBoardingLightButton*>(nextButton())) {
        signUp->setTitleColor(classicTextColor);
        signUp->setFillColor(QVEmailInputView::highlightColor());
    }
    if (auto* later = outlet<QAbstractButton>("laterButton")) {
        colourText(later, classicTextColor);
        if (auto* light = dynamic_cast<QVBoardingLightButton*>(later)) {
            light->setTitleColor(classicTextColor);
            light->setFillColor(Platform::Kit::Color::white(0.6, 0.5));
        }
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        QObject::connect(later, &QAbstractButton::clicked, later, [weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<QVWelcomeViewController&>(*self).laterButtonAction();
        });
    }
    if (auto* input = emailInputView()) input->connectControls(*view(), nextButton());
    QVAnalytics::trackEventAttributes("MailingList.Shown", deviceInfo());
}

void QVWelcomeViewController::boardingViewDidSetup() {
    if (emailTextField()) emailTextField()->setFocus();
}

void QVWelcomeViewController::setUIEnabled(bool enabled) {
    formEnabled_ = enabled;
    if (auto* field = emailTextField()) field->setReadOnly(!enabled);
    for (QWidget* widget : {static_cast<QWidget*>(betaButton()), static_cast<QWidget*>(nextButton()),
                            static_cast<QWidget*>(outlet<QAbstractButton>("laterButton")),
                            static_cast<QWidget*>(questionPopUpButton()), static_cast<QWidget*>(otherTextField())})
        if (widget) widget->setEnabled(enabled);
    QVSetWidgetAlpha(emailInputView(), enabled ? 1.0 : 0.75);
    QVSetWidgetAlpha(betaButton(), enabled ? 1.0 : 0.5);
    if (auto* spinner = outlet<QWidget>("spinner")) spinner->setVisible(!enabled);
    if (enabled && emailTextField()) {
        emailTextField()->setFocus();
        emailTextField()->end(false);
        // The sign-up button follows the address again.
        if (auto* input = emailInputView()) input->setupUIAnimate(false);
    }
}

void QVWelcomeViewController::signUp() {
    QVLogInfo("nextButtonAction");
    Platform::Plist::Dictionary heard;
    const int tag = selectedTag();
    if (const auto type = typeStringForTag(tag)) heard["type"] = Platform::Plist::Value(*type);
    const std::string other = otherTextField() ? otherTextField()->text().toStdString() : std::string();
    if (tag == 100 && other.size() >= 2) heard["other"] = Platform::Plist::Value(other);
    QVAnalytics::trackEventAttributes("HowDidYouHear", heard);
    if (errorMessageTextField()) errorMessageTextField()->hide();
    if (footnoteTextField()) footnoteTextField()->show();
    const bool beta = betaButton() && betaButton()->isChecked();
    const Platform::Plist::Dictionary attrs = attributesWithAnd(deviceInfo(), one("beta", Platform::Plist::Value(beta)));
    if (!signUpBlock_) return;
    setUIEnabled(false);
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    signUpBlock_(emailTextField() ? emailTextField()->text().toStdString() : std::string(), beta,
                 [weakSelf, attrs](const std::string& email, bool success, const std::string& message) {
                     QVLogInfo("email: %@ status: %d", email, success ? 1 : 0);
                     const auto self = weakSelf.lock();
                     if (!self) return;
                     auto& pane = static_cast<QVWelcomeViewController&>(*self);
                     QVAnalytics::trackEventAttributes("MailingList.Signup",
                                                       attributesWithAnd(one("success", Platform::Plist::Value(success)), attrs));
                     if (success) {
                         QVAnalytics::trackEventAttributes("MailingList.EmailAdded", attrs);
                         pane.close();
                         return;
                     }
                     pane.shake([weakSelf, message] {
                         const auto self = weakSelf.lock();
                         if (!self) return;
                         auto& pane = static_cast<QVWelcomeViewController&>(*self);
                         pane.setUIEnabled(true);
                         if (message.empty()) return;
                         if (auto* error = pane.errorMessageTextField()) {
                             error->setText(QString::fromStdString(message));
                             QVSetWidgetAlpha(error, 0.0);
                             error->show();
                             QPointer<QWidget> guarded(error);
                             animateWithDurationDelayAnimationsCompletion(
                                 0.3, 0, [guarded](QVAnimationGroup& group) { group.animateAlpha(guarded, 1.0); });
                         }
                         if (auto* footnote = pane.footnoteTextField()) footnote->hide();
                     });
                 });
}

void QVWelcomeViewController::shake(std::function<void()> completion) {
    auto shake = std::make_shared<Shake>();
    shake->form = formContainerView();
    shake->start = shake->form ? shake->form->geometry() : QRect();
    shake->completion = std::move(completion);
    shakeStep(shake);
}

void QVWelcomeViewController::howDidYouHearAction() {
    QComboBox* popUp = questionPopUpButton();
    if (!popUp) return;
    popUp->setFocus();
    const int tag = selectedTag();
    if (tag == 100) {
        if (otherTextField()) otherTextField()->setFocus();
        QRect frame = questionPopUpButtonFrame_;
        frame.setWidth(100);
        popUp->setGeometry(frame);
        if (otherTextField()) otherTextField()->show();
    } else {
        popUp->setGeometry(questionPopUpButtonFrame_);
        if (otherTextField()) otherTextField()->hide();
    }
    QVLogInfo("selectedTag:%d selectedTypeString:%@", tag, typeStringForTag(tag).value_or("(null)"));
}

void QVWelcomeViewController::dontShowThisAgainButtonPressed() {
    const auto* box = dontShowThisAgainButton();
    const bool beta = betaButton() && betaButton()->isChecked();
    QVAnalytics::trackEventAttributes(
        "MailingList.DontShow",
        attributesWithAnd(one("state", Platform::Plist::Value(static_cast<int64_t>(box && box->isChecked() ? 1 : 0))),
                          attributesWithAnd(deviceInfo(), one("beta", Platform::Plist::Value(beta)))));
    QVAbstractWelcomeViewController::dontShowThisAgainButtonPressed();
}

void QVWelcomeViewController::laterButtonAction() {
    QVLogInfo("laterButtonAction");
    close();
}

void QVWelcomeViewController::close() {
    if (closeButton()) closeButton()->click();
}
