#include "JXSetupViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

JXSetupViewController::JXSetupViewController() : QVBoardingViewController("JXSetupViewController") {}

void JXSetupViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXKeepContentCentred(*this);
}

std::vector<QWidget*> JXSetupViewController::fadedViews() const {
    return {titleTextField(), subtitleTextField(), logoImageView(), nextButton()};
}

void JXSetupViewController::buildInAnimationInit() { JXSetWidgetsAlpha(fadedViews(), 0); }

void JXSetupViewController::buildInAnimation(std::function<void()> completion) {
    JXStandardFade(fadedViews(), 1, std::move(completion));
}

void JXSetupViewController::buildOutAnimation(std::function<void()> completion) {
    JXStandardFade(fadedViews(), 0, std::move(completion));
}
