#include "JXConfigViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"
#include "JXSpinnerView.h"

JXConfigViewController::JXConfigViewController() : QVBoardingViewController("JXConfigViewController") {
    JXRegisterNexelPaneWidgets();
}

JXSpinnerView* JXConfigViewController::spinnerView() const { return outlet<JXSpinnerView>("spinnerView"); }

void JXConfigViewController::setupUI() {
    QVBoardingViewController::setupUI();
    if (auto* spinner = spinnerView()) spinner->startAnimation();
    if (!JXUsesWhiteTitles(edition())) return;
    JXSetTextColor(titleTextField(), Qt::white);
    if (auto* spinner = spinnerView()) spinner->setBrightened(true);
    if (edition().quillonOstra()) JXSetTextColor(warningLabel(), Qt::white);
}

void JXConfigViewController::shutdown() {
    QVBoardingViewController::shutdown();
    if (auto* spinner = spinnerView()) spinner->stopAnimation();
}

void JXConfigViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXConfigViewController::buildOutAnimation(std::function<void()> completion) {
    if (completion) completion();
}
