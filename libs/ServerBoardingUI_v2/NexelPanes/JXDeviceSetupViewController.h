#pragma once
// Runs the device's set-up suite once the pane has faded in: waiting (indeterminate progress),
// running (a bar over the suite's checks), then success (a mark and the next button) or a
// pushed error pane (replug, failed suite or a set-up error). After a replug the suite runs
// again when the pane shows again; after success, failure or an error the manager is stopped and
// released. Passed over when the device was set up and needs no firmware update; blocks quitting
// while shown.
//
// Made with deviceSetupViewControllerWithManager() (it becomes the manager's delegate). The
// manager's callbacks come on any thread: only logging happens there; the views, the flow, the
// launcher preferences, stopping and releasing the manager all happen on the main queue.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Device/JXDeviceSetupManager.h>

class JXLauncherPreferences;
class JXSpinnerView;

class JXDeviceSetupViewController final : public QVBoardingViewController, public JXDeviceSetupManagerDelegate {
public:
    static std::shared_ptr<JXDeviceSetupViewController> deviceSetupViewControllerWithManager(
        std::shared_ptr<JXDeviceSetupManager> manager);
    // Prefer the factory: the pane does not become the manager's delegate here.
    explicit JXDeviceSetupViewController(std::shared_ptr<JXDeviceSetupManager> manager);
    ~JXDeviceSetupViewController() override;

    // The launcher preferences that are read and marked (default: the shared ones).
    void setLauncherPreferences(JXLauncherPreferences* preferences) { preferences_ = preferences; }
    // Main thread: null once released.
    const std::shared_ptr<JXDeviceSetupManager>& setupManager() const { return setupManager_; }

    void setupUI() override;
    void startSetup();
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }
    bool shouldShow() override;
    bool blocksApplicationQuit() override { return true; }

    // JXDeviceSetupManagerDelegate, any thread.
    void startingTestSuiteWithTestCount(unsigned count) override;
    void testWithNameProgressedWithResultString(unsigned index, const std::string& name,
                                                const std::string& result) override;
    void testWithNameFinishedWithResult(unsigned index, const std::string& name, unsigned result) override;
    void finishedTestSuiteWithResult(unsigned result) override;
    void deviceSetupManagerHadError(JXDeviceSetupManager& manager, const QVError& error) override;
    void testSuiteCancelledWithReplugRequest() override;

    JXSpinnerView* progressView() const;
    QLabel* pleaseWaitLabel() const { return outlet<QLabel>("pleaseWaitLabel"); }
    QLabel* screenFlashLabel() const { return outlet<QLabel>("screenFlashLabel"); }
    QLabel* deviceImageView() const { return outlet<QLabel>("deviceImageView"); }
    QLabel* successImageView() const { return outlet<QLabel>("successImageView"); }
    bool didSucceed() const { return succeeded_; }

private:
    std::vector<QWidget*> fadedViews(bool withSuccessImage) const;
    JXLauncherPreferences& preferences() const;
    // Runs work on the main queue while the pane lives.
    void onMain(std::function<void(JXDeviceSetupViewController&)> work);
    void goToSuccess();
    void goToReplug();
    void goToError(const std::string& text, bool canContinue);
    void releaseManager();

    std::shared_ptr<JXDeviceSetupManager> setupManager_;
    JXLauncherPreferences* preferences_ = nullptr;
    bool succeeded_ = false;
    bool replugPending_ = false;
};
