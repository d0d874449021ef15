#include "JXDeviceSetupViewController.h"

#include "JXErrorViewController.h"
#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"
#include "JXSpinnerView.h"

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

std::shared_ptr<JXDeviceSetupViewController> JXDeviceSetupViewController::deviceSetupViewControllerWithManager(
    std::shared_ptr<JXDeviceSetupManager> manager) {
    auto pane = make<JXDeviceSetupViewController>(manager);
    if (manager) manager->setDelegate(pane);
    return pane;
}

JXDeviceSetupViewController::JXDeviceSetupViewController(std::shared_ptr<JXDeviceSetupManager> manager)
    : QVBoardingViewController("JXDeviceSetupViewController"), setupManager_(std::move(manager)) {
    JXRegisterNexelPaneWidgets();
}

JXDeviceSetupViewController::~JXDeviceSetupViewController() = default;

JXLauncherPreferences& JXDeviceSetupViewController::preferences() const {
    return preferences_ ? *preferences_ : JXLauncherPreferences::defaultPreferences();
}

JXSpinnerView* JXDeviceSetupViewController::progressView() const { return outlet<JXSpinnerView>("progressView"); }

void JXDeviceSetupViewController::setupUI() {
    QVBoardingViewController::setupUI();
    JXKeepContentCentred(*this);
    if (nextButton()) nextButton()->hide();
    const std::string name = JXConnectorImageName("BoardingDevice-%@");
    setLabelImage(deviceImageView(), imageNamed(name), name);
    if (auto* success = successImageView()) QVSetWidgetAlpha(success, 0);
}

bool JXDeviceSetupViewController::shouldShow() {
    auto& launcher = preferences();
    return !launcher.hasSetupNexel() || launcher.nexelNeedsFirmwareUpdate();
}

std::vector<QWidget*> JXDeviceSetupViewController::fadedViews(bool withSuccessImage) const {
    std::vector<QWidget*> views = {titleTextField(),  subtitleTextField(), deviceImageView(),
                                   nextButton(),      pleaseWaitLabel(),   screenFlashLabel(),
                                   progressView()};
    if (withSuccessImage) views.insert(views.begin(), successImageView());
    return views;
}

void JXDeviceSetupViewController::buildInAnimationInit() { JXSetWidgetsAlpha(fadedViews(true), 0); }

void JXDeviceSetupViewController::buildInAnimation(std::function<void()> completion) {
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    JXStandardFade(fadedViews(false), 1, [weakSelf, completion = std::move(completion)] {
        if (const auto self = weakSelf.lock()) static_cast<JXDeviceSetupViewController&>(*self).startSetup();
        if (completion) completion();
    });
}

void JXDeviceSetupViewController::buildOutAnimation(std::function<void()> completion) {
    JXStandardFade(fadedViews(true), 0, std::move(completion));
}

void JXDeviceSetupViewController::startSetup() {
    QVLogInfo("Starting nexel device setup service");
    if (auto* progress = progressView()) {
        progress->setRange(0, 0);
        progress->startAnimation();
    }
    replugPending_ = false;
    if (setupManager_) setupManager_->runTestSuite();
}

void JXDeviceSetupViewController::onMain(std::function<void(JXDeviceSetupViewController&)> work) {
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    Platform::RunLoop::main().post([weakSelf, work = std::move(work)] {
        // A pane that has gone is left alone.
        if (const auto self = weakSelf.lock()) work(static_cast<JXDeviceSetupViewController&>(*self));
    });
}

void JXDeviceSetupViewController::startingTestSuiteWithTestCount(unsigned count) {
    QVLogInfo("Nexel Device Setup service started");
    onMain([count](JXDeviceSetupViewController& pane) {
        if (auto* progress = pane.progressView()) {
            progress->stopAnimation();
            progress->setRange(0, count);
            progress->setValue(0);
        }
    });
}

void JXDeviceSetupViewController::testWithNameProgressedWithResultString(unsigned index, const std::string& name,
                                                                         const std::string& result) {
    onMain([index, name, result](JXDeviceSetupViewController&) {
        QVLogInfo("%@ (%lu): %@", name, static_cast<unsigned long>(index), result);
    });
}

void JXDeviceSetupViewController::testWithNameFinishedWithResult(unsigned index, const std::string& name,
                                                                 unsigned result) {
    onMain([index, name, result](JXDeviceSetupViewController& pane) {
        if (auto* progress = pane.progressView()) progress->setValue(index);
        const std::string line = QVStringWithFormat("*** Finished %@ (%lu): %@", name, static_cast<unsigned long>(index),
                                                    JXDeviceSetupManager::descriptionForResultType(result));
        QVLogInfo("%@", line);
    });
}

void JXDeviceSetupViewController::finishedTestSuiteWithResult(unsigned result) {
    onMain([result](JXDeviceSetupViewController& pane) {
        switch (result) {
        case JXDeviceSetupManager::ResultReplug:
            // The manager stays: showing the pane again runs the suite again.
            pane.goToReplug();
            break;
        case JXDeviceSetupManager::ResultSuccess:
            pane.preferences().setHasSetupNexel(true);
            pane.preferences().setNexelNeedsFirmwareUpdate(false);
            pane.goToSuccess();
            pane.releaseManager();
            break;
        case JXDeviceSetupManager::ResultFailure:
            pane.goToError(QVLocalizedString("serverBoardingNexelSetup/criticalErrorText"), false);
            pane.releaseManager();
            break;
        default: break;
        }
    });
}

void JXDeviceSetupViewController::testSuiteCancelledWithReplugRequest() {
    onMain([](JXDeviceSetupViewController& pane) { pane.goToReplug(); });
}

void JXDeviceSetupViewController::deviceSetupManagerHadError(JXDeviceSetupManager&, const QVError& error) {
    // Only logging here: the manager is stopped and released on the main queue, where it is used.
    QVLogError("Error with JXDeviceSetupManager: %@", error.description);
    if (error.code == JXDeviceSetupManagerErrorInvalidated)
        QVLogInfo("*** Programmer note: check if XPC target is included in app");
    onMain([description = error.description](JXDeviceSetupViewController& pane) {
        pane.releaseManager();
        pane.goToError(description, true);
    });
}

void JXDeviceSetupViewController::releaseManager() {
    if (!setupManager_) return;
    setupManager_->stopService();
    setupManager_.reset();
}

void JXDeviceSetupViewController::goToSuccess() {
    succeeded_ = true;
    if (nextButton()) nextButton()->show();
    if (titleTextField()) titleTextField()->setText(QString::fromStdString(QVLocalizedString("serverBoardingNexelSetup/updateSuccess")));
    for (QWidget* widget : {static_cast<QWidget*>(pleaseWaitLabel()), static_cast<QWidget*>(screenFlashLabel()),
                            static_cast<QWidget*>(progressView())})
        if (widget) widget->hide();
    QVAnimateWidgetsAlpha(0.25, 0, {successImageView(), nextButton()}, 1.0);
}

void JXDeviceSetupViewController::goToReplug() {
    // A device that goes away mid-suite is reported twice (the cancel, then the suite's result).
    if (replugPending_) return;
    replugPending_ = true;
    auto error = make<JXErrorViewController>(QVLocalizedString("serverBoardingNexelSetup/identifyErrorText"));
    error->setDismissOnReplug(true);
    if (const auto delegate = paneDelegate()) delegate->pushTemporaryPaneFromPane(error, shared_from_this());
}

void JXDeviceSetupViewController::goToError(const std::string& text, bool canContinue) {
    auto error = make<JXErrorViewController>(text);
    error->setDismissOnReplug(true);
    error->setCriticalError(true);
    error->setCanContinue(canContinue);
    if (const auto delegate = paneDelegate()) delegate->pushTemporaryPaneFromPane(error, shared_from_this());
}
