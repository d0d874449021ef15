#include "JXPlugViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>

JXPlugViewController::JXPlugViewController() : QVBoardingViewController("JXPlugViewController") {}

void JXPlugViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXKeepContentCentred(*this);
    JXApplySupportButtonStyle(*this, true);
    const std::string name = JXConnectorImageName("BoardingPlugNexel_%@");
    setLabelImage(deviceImageView(), imageNamed(name), name);
}

void JXPlugViewController::buildInAnimationInit() { JXSetWidgetsAlpha({titleTextField(), deviceImageView()}, 0); }

void JXPlugViewController::buildInAnimation(std::function<void()> completion) {
    JXStandardFade({titleTextField(), deviceImageView()}, 1, std::move(completion));
}

void JXPlugViewController::buildOutAnimation(std::function<void()> completion) {
    JXStandardFade({titleTextField(), deviceImageView()}, 0, std::move(completion));
}

bool JXPlugViewController::shouldShow() {
    const auto& context = boardingContext();
    return !(context && context->isNexelPlugged());
}

void JXPlugViewController::boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) {
    QVBoardingViewController::boardingContextDidChange(context);
    if (!context || !context->isNexelPlugged() || movingForward_) return;
    movingForward_ = true;
    if (const auto delegate = paneDelegate()) delegate->paneShouldGoForward(shared_from_this());
}
