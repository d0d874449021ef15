#pragma once
// What the display device's panes share: the connector suffix of their pictures, the standard
// fade, the support-button style, the edition colours and the brightened spinner. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

// "usbc" for a host that connects the device over USB-C (identity 2), "mDP" for any other value.
std::string JXConnectorSuffix(int hostNativeIdentity);
// The suffix of this host (JXHostNativeIdentity()).
std::string JXConnectorSuffix();
// A picture name format with "%@" replaced by this host's connector suffix.
std::string JXConnectorImageName(const std::string& format);

// The standard fade's duration: 0.1 s while the user-defaults key "QVFastAnimations" exists
// (whatever its value), else 1.0 s.
double JXStandardFadeDuration();
// Sets every widget's alpha at once (null ones skipped).
void JXSetWidgetsAlpha(const std::vector<QWidget*>& widgets, double alpha);
// Fades every widget to alpha with the standard duration, then calls completion (may be empty).
void JXStandardFade(const std::vector<QWidget*>& widgets, double alpha, std::function<void()> completion);

// Rounds the pane's support button (half its height), font 14, title offset 1.0 (0.0 for the top
// edition and the display product) and the display product's alternate style; `alternateForVireo`
// gives the top edition that style too.
void JXApplySupportButtonStyle(QVBoardingViewController& pane, bool alternateForVireo = false);
// The tablet product's classic and top editions show white titles (alpha 1) and subtitles on their
// dark panes; other products keep the pane base's colours.
bool JXUsesWhiteTitles(const QVBoardingEdition& edition);
void JXApplyWhiteTitles(QVBoardingViewController& pane);
// A text colour of its own for a label or button.
void JXSetTextColor(QWidget* widget, const QColor& color);

// Keeps the view's "contentView" (when it has one) centred as the window resizes it: the device's
// panes show at the flow's size and at the stages' 650 × 400.
void JXKeepContentCentred(QVBoardingViewController& pane);

// Calls the pane's action when the button is clicked, while the pane lives.
template <class Pane>
void JXConnectClicked(QAbstractButton* button, Pane& pane, void (Pane::*action)()) {
    if (!button) return;
    const std::weak_ptr<QVBoardingViewController> weakPane = pane.weak_from_this();
    QObject::connect(button, &QAbstractButton::clicked, button, [weakPane, action] {
        if (const auto self = weakPane.lock()) (static_cast<Pane&>(*self).*action)();
    });
}
