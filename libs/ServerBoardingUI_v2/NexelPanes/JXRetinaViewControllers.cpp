#include "JXRetinaViewControllers.h"

#include "JXNexelPaneStyle.h"
#include "JXSettingsButton.h"
#include "JXSpinnerView.h"

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Nexel/JXKext.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Workspace/Workspace.h>

#include <QEvent>

namespace {

// Tells the unblock pane when its view shows and hides.
class VisibilityFilter final : public QObject {
public:
    VisibilityFilter(QObject* parent, std::function<void(bool)> changed) : QObject(parent), changed_(std::move(changed)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) changed_(true);
        else if (event->type() == QEvent::Hide) changed_(false);
        return false;
    }

private:
    std::function<void(bool)> changed_;
};

}  // namespace

void JXRetinaModalViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXRetinaModalViewController::buildOutAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void JXRetinaModalViewController::applyNextButtonBorder() {
    QAbstractButton* next = nextButton();
    if (!next) return;
    next->setAttribute(Qt::WA_StyledBackground);
    next->setStyleSheet("border: 2px solid white; border-radius: 5px;");
}

JXInstallKextViewController::JXInstallKextViewController() : JXRetinaModalViewController("JXInstallKextViewController") {
    JXRegisterNexelPaneWidgets();
}

void JXInstallKextViewController::setupUI() {
    JXRetinaModalViewController::setupUI();
    applyNextButtonBorder();
    JXApplyWhiteTitles(*this);
}

JXRetinaProgressViewController::JXRetinaProgressViewController(std::string className, std::string errorTitleKey)
    : JXRetinaModalViewController(std::move(className)), errorTitleKey_(std::move(errorTitleKey)) {
    JXRegisterNexelPaneWidgets();
}

JXSpinnerView* JXRetinaProgressViewController::progressIndicator() const {
    return outlet<JXSpinnerView>("progressIndicator");
}

void JXRetinaProgressViewController::setupUI() {
    JXRetinaModalViewController::setupUI();
    applyNextButtonBorder();
    if (backButton()) backButton()->hide();
    if (nextButton()) nextButton()->hide();
    if (errorTextField()) errorTextField()->hide();
    if (auto* progress = progressIndicator()) progress->startAnimation();
    if (JXUsesWhiteTitles(edition())) {
        JXApplyWhiteTitles(*this);
        // Brightened by drawing in white: no image filter.
        if (auto* progress = progressIndicator()) progress->setBrightened(true);
    }
}

void JXRetinaProgressViewController::displayError(const QVError& error) {
    view();
    showingError_ = true;
    if (auto* progress = progressIndicator()) progress->stopAnimation();
    if (backButton()) backButton()->show();
    if (nextButton()) nextButton()->show();
    if (titleTextField()) titleTextField()->setText(QString::fromStdString(QVLocalizedString(errorTitleKey_)));
    if (subtitleTextField()) subtitleTextField()->hide();
    if (!error.description.empty())
        if (auto* field = errorTextField()) {
            field->setText(QString::fromStdString(error.description));
            field->show();
        }
}

JXEnableRetinaViewController::JXEnableRetinaViewController()
    : JXRetinaProgressViewController("JXEnableRetinaViewController", "serverBoardingNexel/enableRetina/errorTitle") {}

JXDisableRetinaViewController::JXDisableRetinaViewController()
    : JXRetinaProgressViewController("JXDisableRetinaViewController", "serverBoardingNexel/disableRetina/errorTitle") {}

void JXDisableRetinaViewController::viewDidAppear() {
    if (isShowingError()) return;
    if (auto* progress = progressIndicator()) progress->startAnimation();
}

JXUnblockKextViewController::JXUnblockKextViewController() : JXRetinaModalViewController("JXUnblockKextViewController") {}

JXUnblockKextViewController::~JXUnblockKextViewController() { stopPolling(); }

const std::vector<std::string>& JXUnblockKextViewController::securitySettingsDesktopIDs() {
    static const std::vector<std::string> ids = {"gnome-privacy-panel.desktop", "kcm_about-distro.desktop",
                                                 "xfce-settings-manager.desktop"};
    return ids;
}

void JXUnblockKextViewController::setupUI() {
    JXRetinaModalViewController::setupUI();
    JXApplyWhiteTitles(*this);
    JXConnectClicked(outlet<QAbstractButton>("securityAndPrivacyButton"), *this,
                     &JXUnblockKextViewController::securityAndPrivacyButtonAction);
    // Polling follows the view on screen.
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    if (QWidget* root = view())
        root->installEventFilter(new VisibilityFilter(root, [weakSelf](bool shown) {
            const auto self = weakSelf.lock();
            if (!self) return;
            auto& pane = static_cast<JXUnblockKextViewController&>(*self);
            if (shown) pane.viewWillAppear();
            else pane.viewWillDisappear();
        }));
}

void JXUnblockKextViewController::shutdown() {
    JXRetinaModalViewController::shutdown();
    stopPolling();
}

void JXUnblockKextViewController::viewWillAppear() {
    if (timer_ || isShutdown()) return;
    if (!queue_) queue_ = Platform::SerialQueue::create("JXUnblockKextPoll");
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    auto check = unblockCheck_ ? unblockCheck_ : [] { return JXKext::sharedInstance().hasUserUnblockedKext(); };
    // The handler holds the pane weakly; the timer belongs to the pane, so its end stops it.
    timer_ = std::make_shared<Platform::TimerSource>(queue_, pollInterval, pollLeeway, [weakSelf, check] {
        if (weakSelf.expired() || !check()) return;
        Platform::RunLoop::main().post([weakSelf] {
            const auto self = weakSelf.lock();
            if (!self) return;
            auto& pane = static_cast<JXUnblockKextViewController&>(*self);
            // A pane that left the screen meanwhile sends nothing.
            if (!pane.timer_) return;
            pane.stopPolling();
            pane.invokeTargetSelectorSender(pane.unblockedTarget_.lock(), pane.unblockedAction_, std::any(self));
        });
    });
    timer_->start(pollInterval);
}

void JXUnblockKextViewController::viewWillDisappear() { stopPolling(); }

void JXUnblockKextViewController::stopPolling() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void JXUnblockKextViewController::securityAndPrivacyButtonAction() {
    QVError error;
    if (!Platform::Workspace::openSettingsPane(securitySettingsDesktopIDs(), &error))
        QVLogError("Could not open the security settings: %@", error.description);
}

JXKextRebootViewController::JXKextRebootViewController() : JXRetinaModalViewController("JXKextRebootViewController") {}

void JXKextRebootViewController::setupUI() {
    JXRetinaModalViewController::setupUI();
    JXApplyWhiteTitles(*this);
    JXConnectClicked(outlet<QAbstractButton>("restartButton"), *this, &JXKextRebootViewController::restartAction);
}

void JXKextRebootViewController::restartAction() {
    if (Platform::Workspace::requestRestart()) QVLogInfo("Computer is going to restart!");
    else QVLogInfo("Computer wouldn't restart\n");
}
