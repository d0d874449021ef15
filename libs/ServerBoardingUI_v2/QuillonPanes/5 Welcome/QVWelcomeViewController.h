#pragma once
// The classic edition's welcome pane: the mailing-list form (address, beta check box, how did you
// hear of us, with free text for "Other"), sign-up through the block the coordinator gives it,
// a shake and the service's message on failure, the window closed on success. Every step goes to
// the analytics facade. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <CorvexFoundation/QVDevice.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRect>

#include <optional>

class QVEmailInputView;

class QVWelcomeViewController final : public QVAbstractWelcomeViewController {
public:
    using SignUpCompletion = std::function<void(const std::string& email, bool success, const std::string& message)>;
    using SignUpBlock = std::function<void(const std::string& email, bool beta, SignUpCompletion completion)>;

    QVWelcomeViewController();

    void setupUI() override;
    void boardingViewDidSetup() override;
    void buildInAnimation(std::function<void()> completion) override {
        if (completion) completion();
    }
    void buildOutAnimation(std::function<void()> completion) override {
        if (completion) completion();
    }
    void nextButtonClicked() override { signUp(); }

    void setSignUpBlock(SignUpBlock block) { signUpBlock_ = std::move(block); }
    void setConnectedClientDevice(std::shared_ptr<QVDevice> device) { connectedClientDevice_ = std::move(device); }

    void signUp();
    void laterButtonAction();
    void howDidYouHearAction();
    void dontShowThisAgainButtonPressed() override;
    // The analytics value of a pop-up tag; none for unknown tags.
    static std::optional<std::string> typeStringForTag(int tag);
    int selectedTag() const;
    bool isFormEnabled() const { return formEnabled_; }

    QLineEdit* emailTextField() const { return outlet<QLineEdit>("emailTextField"); }
    QAbstractButton* betaButton() const { return outlet<QAbstractButton>("betaButton"); }
    QComboBox* questionPopUpButton() const { return outlet<QComboBox>("questionPopUpButton"); }
    QLineEdit* otherTextField() const { return outlet<QLineEdit>("otherTextField"); }
    QLabel* errorMessageTextField() const { return outlet<QLabel>("errorMessageTextField"); }
    QLabel* footnoteTextField() const { return outlet<QLabel>("footnoteTextField"); }
    QWidget* formContainerView() const { return outlet<QWidget>("formContainerView"); }
    QVEmailInputView* emailInputView() const;

private:
    Platform::Plist::Dictionary deviceInfo() const;
    void setUIEnabled(bool enabled);
    void shake(std::function<void()> completion);
    void close();

    SignUpBlock signUpBlock_;
    std::shared_ptr<QVDevice> connectedClientDevice_;
    QRect questionPopUpButtonFrame_;
    bool formEnabled_ = true;
};
