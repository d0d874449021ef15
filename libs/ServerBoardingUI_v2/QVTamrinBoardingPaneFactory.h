#pragma once
// Where the onboarding coordinator gets its flow and display-device panes. The production
// factory makes the real panes; tests give the coordinator recording panes instead. Each call
// makes a new pane. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <CorvexFoundation/QVPerformSelector.h>
#include <Platform/Base/QVError.h>

#include <memory>
#include <string>

class JXDeviceSetupManager;
class QVNexelSessionManager;

class QVTamrinBoardingPaneFactory {
public:
    using Pane = std::shared_ptr<QVBoardingViewController>;
    // The modal panes of the HiDPI switch.
    enum class RetinaPane { InstallKext, EnableRetina, DisableRetina, UnblockKext, KextReboot };

    virtual ~QVTamrinBoardingPaneFactory() = default;

    // A pane that needs nothing but its class: the first-time panes ("QVQuoteViewController",
    // "JXPlugViewController", …) and the stage panes ("JXConfigViewController",
    // "JXUnsupportedFirmwareViewController"). Null for a class it does not know.
    virtual Pane paneWithClassName(const std::string& className) = 0;
    // The device-setup pane, run on the coordinator's manager.
    virtual Pane deviceSetupPane(const std::shared_ptr<JXDeviceSetupManager>& manager) = 0;
    virtual Pane errorPane(const std::string& description, bool criticalError, bool canContinue) = 0;
    // The Settings stage: its HiDPI tiles call enableAction / disableAction on target.
    virtual Pane settingsPane(const std::shared_ptr<QVNexelSessionManager>& manager,
                              std::weak_ptr<QVSelectorTarget> target, const std::string& enableAction,
                              const std::string& disableAction) = 0;
    // A modal pane of the HiDPI switch: back and next (the unblock pane's unblocked action) call
    // target; an empty action leaves that button alone.
    virtual Pane retinaPane(RetinaPane kind, std::weak_ptr<QVSelectorTarget> target, const std::string& backAction,
                            const std::string& nextAction) = 0;
    // Shows a failed switch on the enabling or disabling pane.
    virtual void displayError(const Pane& pane, const QVError& error) = 0;

    // The real panes.
    static std::shared_ptr<QVTamrinBoardingPaneFactory> standard();
};
