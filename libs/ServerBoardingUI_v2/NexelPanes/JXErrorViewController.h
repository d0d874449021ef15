#pragma once
// A display-device error: plain, asking for a replug (dismissOnReplug: the unplug picture and the
// description; goes back by itself on a replug), plain for a device that is plugged but could
// not be turned on (the "Error" stage: what failed and why, with the error icon), or critical (error icon, the support address and a "Try Again" or "Continue" button that moves
// the flow on). Pushed as a temporary pane over the flow, or the root of the "Error" stage. Set
// the flags before the view is loaded. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QAbstractButton>

class JXErrorViewController final : public QVBoardingViewController {
public:
    // An absent description is the empty text.
    explicit JXErrorViewController(std::string errorDescription = {});
    static std::shared_ptr<JXErrorViewController> initWithErrorDescription(std::optional<std::string> errorDescription) {
        return make<JXErrorViewController>(errorDescription.value_or(std::string()));
    }

    const std::string& errorDescription() const { return errorDescription_; }
    void setErrorDescription(std::string description);
    bool dismissOnReplug() const { return dismissOnReplug_; }
    void setDismissOnReplug(bool value) { dismissOnReplug_ = value; }
    bool criticalError() const { return criticalError_; }
    void setCriticalError(bool value) { criticalError_ = value; }
    bool canContinue() const { return canContinue_; }
    void setCanContinue(bool value) { canContinue_ = value; }
    bool isMovingForward() const { return movingForward_; }

    void clickedTryAgain();
    void clickedEmailButton();

    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    void boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) override;
    bool closeButtonHidden() const override { return true; }

    QLabel* errorDescriptionTextField() const { return outlet<QLabel>("errorDescriptionTextField"); }
    QLabel* deviceImageView() const { return outlet<QLabel>("deviceImageView"); }
    QAbstractButton* tryAgainButton() const { return outlet<QAbstractButton>("tryAgainButton"); }
    QAbstractButton* supportEmailButton() const { return outlet<QAbstractButton>("supportEmailButton"); }
    // The picture's vertical offset from its place in the file (the layout constraint's constant).
    double deviceImageVerticalConstant() const { return deviceImageVerticalConstant_; }

    // The display product's support address (a setting, else the tablet product's; none while
    // neither is set) and the mail's subject.
    static constexpr const char* supportAddressKey = "JXSupportEmailAddress";
    static std::optional<std::string> nexelSupportAddress();
    static constexpr const char* supportMailSubject = "nexel firmware update help";

private:
    std::string errorDescription_;
    bool dismissOnReplug_ = false;
    bool criticalError_ = false;
    bool canContinue_ = false;
    bool movingForward_ = false;
    double deviceImageVerticalConstant_ = 0;
};
