#include "QVScreenPermissionsViewController.h"

#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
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

void QVScreenPermissionsViewController::showSessionDirections(const Platform::Session::SessionFacts& facts) {
    if (facts.xDisplayReachable) return;
    const auto set = [this](const char* outletName, const std::string& text) {
        if (auto* field = outlet<QLabel>(outletName)) field->setText(QString::fromStdString(text));
    };
    set("step1", QVLocalizedString("serverBoardingLinux/noX/step1"));
    set("step2", QVLocalizedString("serverBoardingLinux/noX/step2"));
    set("step3", QVLocalizedString("serverBoardingScreenPermission/linux/step3"));
    set("detailField", facts.waylandSession ? QVLocalizedString("serverBoardingLinux/noX/waylandDetail")
                                            : QVLocalizedString("serverBoardingLinux/noX/detail"));
}

void QVScreenPermissionsViewController::didSetSuccessTexts() {
    if (!QVPermissionChecker::shared()->sessionFacts().waylandSession || !detailField()) return;
    detailField()->setText(QString::fromStdString(QVLocalizedString("serverBoardingScreenPermission/success/waylandDetail")));
}
