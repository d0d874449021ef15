#pragma once
// Asks the user to plug the device in (the picture fits the host's connector). Passed over while
// the flow's context says the device is plugged; a plug while it is shown moves the flow on,
// once. Also the display-device stage "Plug". Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

class JXPlugViewController final : public QVBoardingViewController {
public:
    JXPlugViewController();
    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool shouldShow() override;
    void boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) override;
    bool closeButtonHidden() const override { return true; }

    QLabel* deviceImageView() const { return outlet<QLabel>("deviceImageView"); }
    bool isMovingForward() const { return movingForward_; }

private:
    bool movingForward_ = false;
};
