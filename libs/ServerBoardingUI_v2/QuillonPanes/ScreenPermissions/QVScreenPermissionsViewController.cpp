#include "QVScreenPermissionsViewController.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/Workspace.h>

QVScreenPermissionsViewController::QVScreenPermissionsViewController()
    : QVPermissionsViewController("QVScreenPermissionsViewController") {}

std::vector<std::string> QVScreenPermissionsViewController::securitySettingsPanes() {
    std::vector<std::string> ids;
    if (const auto list = Platform::UserDefaults::standard().arrayForKey(securitySettingsPanesKey))
        for (const auto& value : *list)
            if (const auto* text = value.string()) ids.push_back(*text);
    if (ids.empty()) ids = {"gnome-privacy-panel.desktop", "kcm_screenlocker.desktop", "xfce4-settings-manager.desktop"};
    return ids;
}

void QVScreenPermissionsViewController::setupUI() {
    QVPermissionsViewController::setupUI();
    if (auto* box = outlet<QWidget>("privacyBoxView")) {
        box->setAttribute(Qt::WA_StyledBackground);
        const auto colour = colorWithHexString("d4e2e0");
        if (colour) box->setStyleSheet(QString("background-color: %1;").arg(QVQColorName(*colour)));
    }
    if (auto* name = outlet<QLabel>("step3appName")) name->setText(QString::fromStdString(QVAppName()));
}

void QVScreenPermissionsViewController::enableClicked() {
    if (QVPermissionChecker::shared()->promptUserForScreenAccess()) {
        enterSuccess(false);
        return;
    }
    promptAndPoll();
    if (shownSteps_ && !Platform::Workspace::openSettingsPane(securitySettingsPanes()))
        QVLogError("No security settings to open");
    shownSteps_ = true;
    showDirections(nullptr);
}
