#pragma once
// The screen-recording permission pane: introduction, directions (a second click also opens the
// system's security settings), success once access is seen. Skipped when the guess says access
// is there already. On this platform access is an X display: without one the directions lead to
// an Xorg session; inside a Wayland session with XWayland the pane shows, and its success tells
// that only the windows of X programs can be shown and controlled.
#include <ServerBoardingUI_v2/QVPermissionsViewController.h>

class QVScreenPermissionsViewController final : public QVPermissionsViewController {
public:
    QVScreenPermissionsViewController();

    // Also inside a Wayland session, to say what reaches the tablet there.
    bool shouldShow() override {
        const auto checker = QVPermissionChecker::shared();
        return !checker->applicationGuessCanAccessScreen() || checker->sessionFacts().waylandSession;
    }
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
    void showSessionDirections(const Platform::Session::SessionFacts& facts) override;
    // Inside a Wayland session the tablet reaches only the windows of X programs: success says so.
    void didSetSuccessTexts() override;
};
