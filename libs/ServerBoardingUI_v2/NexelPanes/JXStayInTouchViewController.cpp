#include "JXStayInTouchViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

#include <Analytics/NSDictionary+Analytics.h>
#include <Analytics/QVAnalytics.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <MailingList/QVMailingList.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

namespace {

constexpr int otherTag = 100;
constexpr auto successAdvanceDelay = std::chrono::milliseconds(800);

Platform::Plist::Dictionary attribute(const std::string& key, Platform::Plist::Value value) {
    Platform::Plist::Dictionary dictionary;
    dictionary[key] = std::move(value);
    return dictionary;
}

}  // namespace

JXStayInTouchViewController::JXStayInTouchViewController() : QVBoardingViewController("JXStayInTouchViewController") {}

const std::vector<std::string>& JXStayInTouchViewController::howDidYouHearChoices() {
    static const std::vector<std::string> choices = {"Friend",   "AppStore",  "Podcast", "Google",     "Facebook",
                                                     "Instagram", "YouTube", "Twitter", "Kickstarter"};
    return choices;
}

std::string JXStayInTouchViewController::choiceStringForTag(int tag) {
    const auto& choices = howDidYouHearChoices();
    return tag >= 1 && tag <= static_cast<int>(choices.size()) ? choices[static_cast<size_t>(tag - 1)] : "Unknown";
}

int JXStayInTouchViewController::selectedTag() const {
    const QComboBox* popUp = howHeardButton();
    return popUp && popUp->currentIndex() >= 0 ? popUp->currentData().toInt() : 0;
}

bool JXStayInTouchViewController::shouldShow() {
    return !Platform::UserDefaults::standard().boolForKey(hasAlreadySubscribedKey);
}

void JXStayInTouchViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXSetTextColor(skipButton(), QVQColor(QVAppearanceMac::defaultRedColor()));
    if (errorField()) errorField()->hide();
    if (successField()) successField()->hide();
    JXSetTextColor(errorField(), QVQColor(QVAppearanceMac::defaultRedColor()));
    JXKeepContentCentred(*this);
    if (emailField())
        emailField()->setPlaceholderText(
            QString::fromStdString(QVLocalizedString("serverBoardingNexelStayInTouch/emailFieldPlaceholder")));
    if (QComboBox* popUp = howHeardButton()) {
        // The file's leading items choose nothing; its last one is "any other source".
        for (int index = 0; index < popUp->count(); ++index) popUp->setItemData(index, 0);
        if (popUp->count() > 2) popUp->setItemData(popUp->count() - 1, otherTag);
        const auto& choices = howDidYouHearChoices();
        for (size_t i = 0; i < choices.size(); ++i) {
            const int tag = static_cast<int>(i) + 1;
            popUp->insertItem(std::min(tag + 1, popUp->count()), QString::fromStdString(choices[i]), tag);
        }
        popUp->setCurrentIndex(0);
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        QObject::connect(popUp, QOverload<int>::of(&QComboBox::activated), popUp, [weakSelf](int) {
            if (const auto self = weakSelf.lock()) static_cast<JXStayInTouchViewController&>(*self).howDidYouHearAction();
        });
    }
    if (otherTextField()) otherTextField()->hide();
    if (betaCheckButton()) betaCheckButton()->setChecked(false);
    JXConnectClicked(skipButton(), *this, &JXStayInTouchViewController::skipAction);
    if (!signup_ && !QVMailingList::hasServiceHost()) showNoService();
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    if (auto* field = emailField()) {
        QObject::connect(field, &QLineEdit::returnPressed, field, [weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<JXStayInTouchViewController&>(*self).signup();
        });
    }
}

void JXStayInTouchViewController::howDidYouHearAction() {
    QComboBox* popUp = howHeardButton();
    if (!popUp) return;
    popUp->setFocus();
    const int tag = selectedTag();
    std::string logged;
    if (tag == otherTag) {
        popUp->setFixedWidth(100);
        if (auto* other = otherTextField()) {
            other->show();
            other->setFocus();
        }
        logged = "Other";
    } else {
        popUp->setMinimumWidth(0);
        popUp->setMaximumWidth(QWIDGETSIZE_MAX);
        if (otherTextField()) otherTextField()->hide();
        logged = choiceStringForTag(tag);
    }
    QVLogInfo("selectedTag:%d selectedTypeString:%@", tag, logged);
}

void JXStayInTouchViewController::showErrorMessage(bool show, const std::string& message) {
    if (auto* field = errorField()) {
        field->setText(QString::fromStdString(message));
        field->setVisible(show);
    }
    // Hiding the error also locks the inputs (while a sign-up runs and after it succeeded).
    inputsEnabled_ = show;
    for (QWidget* widget : {static_cast<QWidget*>(emailField()), static_cast<QWidget*>(nextButton()),
                            static_cast<QWidget*>(skipButton())})
        if (widget) widget->setEnabled(show);
}

void JXStayInTouchViewController::showNoService() {
    // Nothing to sign up to: the pane says so, in the text colour, and leaves only the skip.
    if (auto* field = errorField()) {
        JXSetTextColor(field, QVQColor(QVAppearanceMac::boardingDarkColor()));
        field->setText(QString::fromStdString(QVLocalizedString("serverBoardingNexelStayInTouch/noService")));
        field->show();
    }
    for (QWidget* widget : {static_cast<QWidget*>(emailField()), static_cast<QWidget*>(nextButton()),
                            static_cast<QWidget*>(howHeardButton()), static_cast<QWidget*>(betaCheckButton())})
        if (widget) widget->setEnabled(false);
}

void JXStayInTouchViewController::signup() {
    if (!signup_ && !QVMailingList::hasServiceHost()) {
        QVLogInfo("No mailing list is set; nothing is sent");
        showNoService();
        return;
    }
    const std::string email = emailField() ? emailField()->text().toStdString() : std::string();
    if (!QVMailingList::isEmailValid(email)) {
        showErrorMessage(true, QVLocalizedString("nexelLanding/invalidEmailAddressError"));
        return;
    }
    const bool beta = betaCheckButton() && betaCheckButton()->isChecked();
    const Platform::Plist::Dictionary attributes = attribute("beta", Platform::Plist::Value(beta));
    const int tag = selectedTag();
    Platform::Plist::Dictionary heard = attribute("type", Platform::Plist::Value(choiceStringForTag(tag)));
    const std::string other = otherTextField() ? otherTextField()->text().toStdString() : std::string();
    if (tag == otherTag && other.size() >= 2) heard["other"] = Platform::Plist::Value(other);
    QVAnalytics::trackEventAttributes("HowDidYouHear", heard);
    if (emailField()) emailField()->clearFocus();
    showErrorMessage(false, {});
    // No device identifier is registered with the user, so nothing is reported.
    QVLogError("No apparent UUID registered with this user");
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    Completion completion = [weakSelf, attributes](const std::string& address, bool success, const std::string& message) {
        QVAnalytics::trackEventAttributes(
            "MailingList.Signup", attributesWithAnd(attribute("success", Platform::Plist::Value(success)), attributes));
        if (success) {
            QVAnalytics::trackEventAttributes("MailingList.EmailAdded", attributes);
            auto& defaults = Platform::UserDefaults::standard();
            defaults.setObjectForKey(Platform::Plist::Value(true), hasAlreadySubscribedKey);
            defaults.setObjectForKey(Platform::Plist::Value(address), subscribedEmailKey);
        }
        const auto self = weakSelf.lock();
        if (!self) return;
        auto& pane = static_cast<JXStayInTouchViewController&>(*self);
        if (success) {
            pane.showErrorMessage(false, {});
            pane.animateToSuccess();
        } else {
            pane.showErrorMessage(true, message.empty() ? QVLocalizedString("nexelLanding/unknownSignupError") : message);
        }
    };
    const std::optional<std::string> bundleID = Platform::Bundle::main().bundleIdentifier();
    if (signup_) signup_(email, beta, bundleID, std::move(completion));
    else QVMailingList::signupWithEmailAvailableForBetaRemoteHostBundleIDCompletionBlock(email, beta, bundleID,
                                                                                         std::move(completion));
}

void JXStayInTouchViewController::animateToSuccess() {
    QPointer<QWidget> email = emailField(), success = successField();
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    animateWithDurationDelayAnimationsCompletion(
        0.25, 0,
        [email, success](QVAnimationGroup& group) {
            if (email) group.animateAlpha(email, 0);
            if (success) {
                QVSetWidgetAlpha(success, 0);
                success->show();
                group.animateAlpha(success, 1);
            }
        },
        [weakSelf, email] {
            if (email) email->hide();
            Platform::RunLoop::main().postAfter(successAdvanceDelay, [weakSelf] {
                if (const auto self = weakSelf.lock()) self->nextButtonAction();
            });
        });
}

void JXStayInTouchViewController::skipAction() { nextButtonAction(); }

void JXStayInTouchViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXStayInTouchViewController::buildOutAnimation(std::function<void()> completion) {
    QWidget* popUpContainer = howHeardButton() ? howHeardButton()->parentWidget() : nullptr;
    if (popUpContainer == view()) popUpContainer = howHeardButton();
    JXStandardFade({titleTextField(), subtitleTextField(), logoImageView(), nextButton(), successField(), skipButton(),
                    emailField(), betaCheckButton(), popUpContainer},
                   0, std::move(completion));
}
