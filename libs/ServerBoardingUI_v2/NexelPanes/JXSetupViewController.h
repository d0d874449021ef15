#pragma once
// The first pane of the display product's first-time flow. Fades its title, subtitle, logo and
// next button in and out. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

class JXSetupViewController : public QVBoardingViewController {
public:
    JXSetupViewController();
    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }

protected:
    explicit JXSetupViewController(std::string className) : QVBoardingViewController(std::move(className)) {}
    std::vector<QWidget*> fadedViews() const;
};
