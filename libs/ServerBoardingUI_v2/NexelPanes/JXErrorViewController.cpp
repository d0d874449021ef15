#include "JXErrorViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <L10n/QVLocalizedString.h>
#include <ServerBoardingUI_v2/QVBoardingStrings.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QFont>
#include <QPushButton>

JXErrorViewController::JXErrorViewController(std::string errorDescription)
    : QVBoardingViewController("JXErrorViewController"), errorDescription_(std::move(errorDescription)) {}

std::optional<std::string> JXErrorViewController::nexelSupportAddress() {
    if (auto address = configuredAddress(supportAddressKey)) return address;
    return QVBoardingViewController::supportAddress();
}

void JXErrorViewController::setErrorDescription(std::string description) {
    errorDescription_ = std::move(description);
    if (auto* field = errorDescriptionTextField()) field->setText(QString::fromStdString(errorDescription_));
}

void JXErrorViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXKeepContentCentred(*this);
    JXApplySupportButtonStyle(*this);
    JXApplyWhiteTitles(*this);
    setErrorDescription(errorDescription_);
    const std::string unplug = JXConnectorImageName("BoardingUnplugNexel_%@");
    setLabelImage(deviceImageView(), imageNamed(unplug), unplug);
    const auto address = nexelSupportAddress();
    if (auto* email = supportEmailButton()) {
        // Without an address the line says so and writes no mail.
        email->setText(QString::fromStdString(address ? *address : QVLocalizedString("contact/noAddress")));
        email->setEnabled(address.has_value());
        QFont font;
        font.setFamilies({"GothamRounded-Book", "Open Sans"});
        font.setPixelSize(address ? 32 : 18);
        email->setFont(font);
        if (auto* push = dynamic_cast<QPushButton*>(email)) push->setFlat(true);
        JXSetTextColor(email, QVQColor(QVAppearanceMac::defaultRedColor()));
    }
    JXConnectClicked(supportEmailButton(), *this, &JXErrorViewController::clickedEmailButton);
    JXConnectClicked(tryAgainButton(), *this, &JXErrorViewController::clickedTryAgain);
    if (criticalError_) {
        if (titleTextField()) titleTextField()->setText("Nexel Error");
        if (subtitleTextField()) subtitleTextField()->setText("Please get in touch with our support team");
        setLabelImage(deviceImageView(), imageNamed("BoardingErrorIcon"), "BoardingErrorIcon");
        deviceImageVerticalConstant_ = -100.0;
        if (auto* picture = deviceImageView()) picture->move(picture->x(), picture->y() - 100);
        if (auto* email = supportEmailButton()) email->show();
        if (auto* tryAgain = tryAgainButton()) {
            tryAgain->setText(canContinue_ ? "Continue" : "Try Again");
            tryAgain->show();
        }
        if (supportButton()) supportButton()->hide();
    } else if (!dismissOnReplug_) {
        // The device is plugged but its display could not be turned on: say so, and why.
        if (titleTextField())
            titleTextField()->setText(QString::fromStdString(QVLocalizedString("serverBoardingNexelError/enableFailedTitle")));
        if (subtitleTextField())
            subtitleTextField()->setText(QString::fromStdString(QVLocalizedString("serverBoardingNexelError/enableFailedSubtitle")));
        setLabelImage(deviceImageView(), imageNamed("BoardingErrorIcon"), "BoardingErrorIcon");
        // Two lines of explanation and the cause under the title, the icon below them.
        if (auto* subtitle = subtitleTextField()) subtitle->setGeometry(subtitle->x(), 46, subtitle->width(), 48);
        if (auto* field = errorDescriptionTextField()) {
            field->setGeometry(field->x(), 100, field->width(), 66);
            field->setWordWrap(true);
            field->show();
        }
        if (auto* picture = deviceImageView()) picture->move(picture->x(), 170);
        if (auto* email = supportEmailButton()) email->hide();
        if (auto* tryAgain = tryAgainButton()) tryAgain->hide();
        if (supportButton()) supportButton()->show();
    } else {
        if (auto* field = errorDescriptionTextField()) field->show();
        if (auto* email = supportEmailButton()) email->hide();
        if (auto* tryAgain = tryAgainButton()) tryAgain->hide();
        if (supportButton()) supportButton()->show();
    }
}

void JXErrorViewController::buildInAnimationInit() {
    JXSetWidgetsAlpha({titleTextField(), deviceImageView(), subtitleTextField(), errorDescriptionTextField()}, 0);
}

void JXErrorViewController::buildInAnimation(std::function<void()> completion) {
    JXStandardFade({titleTextField(), deviceImageView(), subtitleTextField(), errorDescriptionTextField()}, 1,
                   std::move(completion));
}

void JXErrorViewController::buildOutAnimation(std::function<void()> completion) {
    JXStandardFade({titleTextField(), deviceImageView(), subtitleTextField(), errorDescriptionTextField(),
                    tryAgainButton(), supportEmailButton()},
                   0, std::move(completion));
}

void JXErrorViewController::clickedTryAgain() {
    if (const auto delegate = paneDelegate()) delegate->paneShouldGoForward(shared_from_this());
}

void JXErrorViewController::clickedEmailButton() {
    if (const auto address = nexelSupportAddress()) openEmailToSubject(*address, supportMailSubject);
}

void JXErrorViewController::boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) {
    QVBoardingViewController::boardingContextDidChange(context);
    if (!dismissOnReplug_ || !context || !context->isNexelPlugged() || movingForward_) return;
    movingForward_ = true;
    if (const auto delegate = paneDelegate()) delegate->paneShouldGoBack(shared_from_this());
}
