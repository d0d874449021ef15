#pragma once
// The display product's newsletter pane: an address, the beta opt-in and how the user heard of
// the product. A sign-up goes through the mailing list; the outcome goes to the analytics facade;
// success is remembered in the standard defaults (the pane is then passed over) and the flow
// moves on 0.8 s after the success text appeared. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QComboBox>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

class JXStayInTouchViewController final : public QVBoardingViewController {
public:
    static constexpr const char* hasAlreadySubscribedKey = "JXStayInTouchHasAlreadySubscribedKey";
    static constexpr const char* subscribedEmailKey = "JXStayInTouchSubscribedEmailKey";

    using Completion = std::function<void(const std::string& email, bool success, const std::string& message)>;
    using SignupFunction = std::function<void(const std::string& email, bool beta,
                                              const std::optional<std::string>& remoteHostBundleID, Completion)>;

    JXStayInTouchViewController();

    // The sign-up request (default: the mailing list's).
    void setSignupFunction(SignupFunction function) { signup_ = std::move(function); }

    void setupUI() override;
    void signup();
    // The next button signs up.
    void nextButtonClicked() override { signup(); }
    void howDidYouHearAction();
    void skipAction();
    bool shouldShow() override;
    void buildInAnimationInit() override {}
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }

    // The choice of a pop-up tag: "Friend" … "Kickstarter" for 1…9, else "Unknown".
    static std::string choiceStringForTag(int tag);
    static const std::vector<std::string>& howDidYouHearChoices();
    int selectedTag() const;
    bool inputsEnabled() const { return inputsEnabled_; }

    QAbstractButton* skipButton() const { return outlet<QAbstractButton>("skipButton"); }
    QLabel* errorField() const { return outlet<QLabel>("errorField"); }
    QLineEdit* emailField() const { return outlet<QLineEdit>("emailField"); }
    QLabel* successField() const { return outlet<QLabel>("successField"); }
    QComboBox* howHeardButton() const { return outlet<QComboBox>("howHeardButton"); }
    QAbstractButton* betaCheckButton() const { return outlet<QAbstractButton>("betaCheckButton"); }
    QLineEdit* otherTextField() const { return outlet<QLineEdit>("otherTextField"); }

private:
    void showErrorMessage(bool show, const std::string& message);
    // No mailing list is set: says so and leaves only the skip button.
    void showNoService();
    void animateToSuccess();

    SignupFunction signup_;
    bool inputsEnabled_ = true;
};
