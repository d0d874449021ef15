#include "QVTamrinBoardingPaneFactory.h"

#include "QuillonPanes/AccessibilityPermissions/QVAccessibilityPermissionsViewController.h"
#include "QuillonPanes/QVConnectViewController.h"
#include "QuillonPanes/QVFirstTimePanes.h"
#include "QuillonPanes/ScreenPermissions/QVScreenPermissionsViewController.h"

#include <ServerBoardingUI_v2/JXConfigViewController.h>
#include <ServerBoardingUI_v2/JXDeviceSetupViewController.h>
#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/JXFWUpdateNeededViewController.h>
#include <ServerBoardingUI_v2/JXPlugViewController.h>
#include <ServerBoardingUI_v2/JXRetinaViewControllers.h>
#include <ServerBoardingUI_v2/JXSettingsViewController.h>
#include <ServerBoardingUI_v2/JXSetupViewController.h>
#include <ServerBoardingUI_v2/JXStayInTouchViewController.h>
#include <ServerBoardingUI_v2/JXUnsupportedFirmwareViewController.h>

#include <functional>
#include <map>

namespace {

class StandardPaneFactory final : public QVTamrinBoardingPaneFactory {
public:
    Pane paneWithClassName(const std::string& className) override {
        using Make = std::function<Pane()>;
        static const std::map<std::string, Make> makers = {
            {"QVQuoteViewController", [] { return QVBoardingViewController::make<QVQuoteViewController>(); }},
            {"QVSetupViewController", [] { return QVBoardingViewController::make<QVSetupViewController>(); }},
            {"QVAccessibilityPermissionsViewController",
             [] { return QVBoardingViewController::make<QVAccessibilityPermissionsViewController>(); }},
            {"QVScreenPermissionsViewController",
             [] { return QVBoardingViewController::make<QVScreenPermissionsViewController>(); }},
            {"QVGetAppViewController", [] { return QVBoardingViewController::make<QVGetAppViewController>(); }},
            {"QVConnectViewController", [] { return QVBoardingViewController::make<QVConnectViewController>(); }},
            {"JXSetupViewController", [] { return QVBoardingViewController::make<JXSetupViewController>(); }},
            {"JXFWUpdateNeededViewController", [] { return QVBoardingViewController::make<JXFWUpdateNeededViewController>(); }},
            {"JXPlugViewController", [] { return QVBoardingViewController::make<JXPlugViewController>(); }},
            {"JXStayInTouchViewController", [] { return QVBoardingViewController::make<JXStayInTouchViewController>(); }},
            {"JXConfigViewController", [] { return QVBoardingViewController::make<JXConfigViewController>(); }},
            {"JXUnsupportedFirmwareViewController",
             [] { return QVBoardingViewController::make<JXUnsupportedFirmwareViewController>(); }},
        };
        const auto found = makers.find(className);
        return found == makers.end() ? nullptr : found->second();
    }
    Pane deviceSetupPane(const std::shared_ptr<JXDeviceSetupManager>& manager) override {
        return JXDeviceSetupViewController::deviceSetupViewControllerWithManager(manager);
    }
    Pane errorPane(const std::string& description, bool criticalError, bool canContinue) override {
        auto pane = JXErrorViewController::initWithErrorDescription(description);
        pane->setCriticalError(criticalError);
        pane->setCanContinue(canContinue);
        return pane;
    }
    Pane settingsPane(const std::shared_ptr<QVNexelSessionManager>& manager, std::weak_ptr<QVSelectorTarget> target,
                      const std::string& enableAction, const std::string& disableAction) override {
        auto pane = QVBoardingViewController::make<JXSettingsViewController>();
        pane->setEnableRetinaTarget(target);
        pane->setEnableRetinaAction(enableAction);
        pane->setDisableRetinaTarget(std::move(target));
        pane->setDisableRetinaAction(disableAction);
        pane->setNexelSessionManager(manager);
        return pane;
    }
    Pane retinaPane(RetinaPane kind, std::weak_ptr<QVSelectorTarget> target, const std::string& backAction,
                    const std::string& nextAction) override {
        std::shared_ptr<QVBoardingViewController> pane;
        switch (kind) {
        case RetinaPane::InstallKext: pane = QVBoardingViewController::make<JXInstallKextViewController>(); break;
        case RetinaPane::EnableRetina: pane = QVBoardingViewController::make<JXEnableRetinaViewController>(); break;
        case RetinaPane::DisableRetina: pane = QVBoardingViewController::make<JXDisableRetinaViewController>(); break;
        case RetinaPane::KextReboot: pane = QVBoardingViewController::make<JXKextRebootViewController>(); break;
        case RetinaPane::UnblockKext: {
            auto unblock = QVBoardingViewController::make<JXUnblockKextViewController>();
            unblock->setUnblockedTarget(target);
            unblock->setUnblockedAction(nextAction);
            unblock->setBackTarget(std::move(target), backAction);
            return unblock;
        }
        }
        if (!pane) return nullptr;
        if (!backAction.empty()) pane->setBackTarget(target, backAction);
        if (!nextAction.empty()) pane->setNextTarget(std::move(target), nextAction);
        return pane;
    }
    void displayError(const Pane& pane, const QVError& error) override {
        if (auto* progress = dynamic_cast<JXRetinaProgressViewController*>(pane.get())) progress->displayError(error);
    }
};

}  // namespace

std::shared_ptr<QVTamrinBoardingPaneFactory> QVTamrinBoardingPaneFactory::standard() {
    return std::make_shared<StandardPaneFactory>();
}
