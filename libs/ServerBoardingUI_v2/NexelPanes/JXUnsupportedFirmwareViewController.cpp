#include "JXUnsupportedFirmwareViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"

JXUnsupportedFirmwareViewController::JXUnsupportedFirmwareViewController()
    : QVBoardingViewController("JXUnsupportedFirmwareViewController") {}

void JXUnsupportedFirmwareViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXApplySupportButtonStyle(*this);
    JXApplyWhiteTitles(*this);
}

void JXUnsupportedFirmwareViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXUnsupportedFirmwareViewController::buildOutAnimation(std::function<void()> completion) {
    if (completion) completion();
}
