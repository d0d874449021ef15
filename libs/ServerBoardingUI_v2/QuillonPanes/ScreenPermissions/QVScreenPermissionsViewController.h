#pragma once
// The screen-recording permission pane: introduction, directions (a second click also opens the
// system's security settings), success once access is seen. Skipped when the guess says access
// is there already.
#include <ServerBoardingUI_v2/QVPermissionsViewController.h>

class QVScreenPermissionsViewController final : public QVPermissionsViewController {
public:
    QVScreenPermissionsViewController();

    bool shouldShow() override { return !QVPermissionChecker::shared()->applicationGuessCanAccessScreen(); }
    void setupUI() override;
    void enableClicked() override;

    // The desktop entries tried for the security settings, first installed wins (a setting).
    static constexpr const char* securitySettingsPanesKey = "QVSecuritySettingsPanes";
    static std::vector<std::string> securitySettingsPanes();

protected:
    SuccessTexts successTexts() const override {
        return {"serverBoardingScreenPermission/success/leftTitle", "serverBoardingScreenPermission/success/rightTitle",
                "serverBoardingScreenPermission/success/rightSubtitle"};
    }
    void prompt() override { QVPermissionChecker::shared()->promptUserForScreenAccess(); }
    bool checkGranted() override { return QVPermissionChecker::shared()->promptUserForScreenAccess(); }
};
