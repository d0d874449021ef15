#pragma once
// The modal panes of switching HiDPI: the driver will be installed (install), work in progress
// then its error (enable, disable), the system blocked the driver (unblock: polls for the user's
// approval while on screen) and a restart is needed (reboot). The coordinator wires their back,
// next and unblocked targets. Main thread only, except the unblock pane's poll.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Base/QVError.h>

#include <chrono>
#include <functional>
#include <memory>

class JXSpinnerView;
namespace Platform {
class SerialQueue;
class TimerSource;
}

// The modal panes do not take part in flow transitions: their fades end at once.
class JXRetinaModalViewController : public QVBoardingViewController {
public:
    using QVBoardingViewController::QVBoardingViewController;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    Platform::Size expectedSize() override { return {650, 400}; }

protected:
    // The next button's white rounded border.
    void applyNextButtonBorder();
};

class JXInstallKextViewController final : public JXRetinaModalViewController {
public:
    JXInstallKextViewController();
    void setupUI() override;
};

// The enable and disable panes: a spinner until the switch ends; on failure the error title,
// the error's description, and back and next (retry) buttons.
class JXRetinaProgressViewController : public JXRetinaModalViewController {
public:
    void setupUI() override;
    void displayError(const QVError& error);
    bool isShowingError() const { return showingError_; }

    QLabel* errorTextField() const { return outlet<QLabel>("errorTextField"); }
    JXSpinnerView* progressIndicator() const;

protected:
    JXRetinaProgressViewController(std::string className, std::string errorTitleKey);

private:
    std::string errorTitleKey_;
    bool showingError_ = false;
};

class JXEnableRetinaViewController final : public JXRetinaProgressViewController {
public:
    JXEnableRetinaViewController();
};

class JXDisableRetinaViewController final : public JXRetinaProgressViewController {
public:
    JXDisableRetinaViewController();
    // Starts the spinner again once the pane is on screen.
    void viewDidAppear();
    void boardingViewDidSetup() override { viewDidAppear(); }
};

// Polls whether the user approved the driver: on a background serial queue, first 1.0 s after the
// pane appears, then every 1.0 s, from appearing until it disappears, is shut down or destroyed.
// On approval polling stops and the unblocked action is called on the main queue with the pane.
class JXUnblockKextViewController final : public JXRetinaModalViewController {
public:
    static constexpr std::chrono::milliseconds pollInterval{1000};
    static constexpr std::chrono::milliseconds pollLeeway{100};

    JXUnblockKextViewController();
    ~JXUnblockKextViewController() override;

    void setUnblockedTarget(std::weak_ptr<QVSelectorTarget> target) { unblockedTarget_ = std::move(target); }
    void setUnblockedAction(std::string action) { unblockedAction_ = std::move(action); }
    // The approval check (default: the shared driver controller's hasUserUnblockedKext); runs
    // on the poll queue.
    void setUnblockCheck(std::function<bool()> check) { unblockCheck_ = std::move(check); }
    // The background serial queue the poll runs on (default: one of the pane's own).
    void setPollQueue(std::shared_ptr<Platform::SerialQueue> queue) { queue_ = std::move(queue); }

    void setupUI() override;
    void shutdown() override;
    void viewWillAppear();
    void viewWillDisappear();
    void securityAndPrivacyButtonAction();
    bool isPolling() const { return timer_ != nullptr; }

    // The desktop entries of the settings program's privacy page, the first installed one wins.
    static const std::vector<std::string>& securitySettingsDesktopIDs();

private:
    void stopPolling();

    std::weak_ptr<QVSelectorTarget> unblockedTarget_;
    std::string unblockedAction_;
    std::function<bool()> unblockCheck_;
    std::shared_ptr<Platform::SerialQueue> queue_;
    std::shared_ptr<Platform::TimerSource> timer_;
};

class JXKextRebootViewController final : public JXRetinaModalViewController {
public:
    JXKextRebootViewController();
    void setupUI() override;
    // Asks the session to restart the computer; a refusal is only logged.
    void restartAction();
};
