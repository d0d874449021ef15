#include "JXConfigViewController.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"
#include "JXSpinnerView.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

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
    // On the top edition's graphite picture the warning takes the edition's red, not the white
    // of the texts around it.
    else if (edition().quillonVireo) JXSetTextColor(warningLabel(), QVQColor(QVAppearanceMac::defaultRedColor()));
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
