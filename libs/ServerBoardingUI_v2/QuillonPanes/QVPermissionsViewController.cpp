#include "QVPermissionsViewController.h"

#include <ServerBoardingUI_v2/QVViewAnimation.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>

#include <AboutUI/QVMacUtils.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>
#include <Platform/Kit/Application.h>

namespace {

class SystemPermissionChecker final : public QVPermissionChecker {
public:
    bool applicationCanPostEvents() override { return QVMacUtils::applicationCanPostEvents(); }
    void promptUserForAccessibilityAccess() override { QVMacUtils::promptUserForAccessibilityAccess(); }
    bool applicationGuessCanAccessScreen() override { return QVMacUtils::applicationGuessCanAccessScreen(); }
    bool promptUserForScreenAccess() override { return QVMacUtils::promptUserForScreenAccess(); }
    void activateApplication() override {
        if (Platform::Kit::Application::shared()) Platform::Kit::Application::shared()->activateIgnoringOtherApps(true);
    }
};

std::shared_ptr<QVPermissionChecker>& installed() {
    static std::shared_ptr<QVPermissionChecker> checker;
    return checker;
}

}  // namespace

std::shared_ptr<QVPermissionChecker> QVPermissionChecker::shared() {
    if (!installed()) installed() = std::make_shared<SystemPermissionChecker>();
    return installed();
}

void QVPermissionChecker::setShared(std::shared_ptr<QVPermissionChecker> checker) {
    installed() = std::move(checker);
}

QVPermissionsViewController::~QVPermissionsViewController() {
    if (pollTimer_) pollTimer_->invalidate();
}

void QVPermissionsViewController::setupUI() {
    QVBoardingViewController::setupUI();
    if (subtitleTextField()) subtitleTextField()->setProperty("maximumLineHeight", 40.0);
    if (successImage()) successImage()->hide();
    if (directionsContainer()) directionsContainer()->hide();
    if (edition().quillonVireo) {
        // The card's texts stay dark where the pane's are white on the graphite picture.
        for (QWidget* card : {introContainer(), directionsContainer()}) {
            if (!card) continue;
            QPalette palette = card->palette();
            palette.setColor(QPalette::WindowText, QVQColor(QVAppearanceMac::boardingDarkColor()));
            card->setPalette(palette);
        }
    }
}

void QVPermissionsViewController::buildInAnimationInit() {
    QVSetWidgetAlpha(titleTextField(), 1.0);
    QVSetWidgetAlpha(nextButton(), 1.0);
    QVSetWidgetAlpha(introContainer(), 1.0);
}

void QVPermissionsViewController::buildInAnimation(std::function<void()> completion) {
    if (completion) completion();
}

void QVPermissionsViewController::buildOutAnimation(std::function<void()> completion) {
    QVAnimateWidgetsAlpha(0.5, 0, {titleTextField(), nextButton(), introContainer()}, 0.0, std::move(completion));
}

void QVPermissionsViewController::nextButtonClicked() {
    if (state_ == State::Success) nextButtonAction();
    else enableClicked();
}

void QVPermissionsViewController::promptAndPoll() {
    prompt();
    if (pollTimer_) return;
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    pollTimer_ = Platform::RunLoop::main().scheduleTimer(std::chrono::seconds(1), true, [weakSelf](Platform::Timer&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        auto& pane = static_cast<QVPermissionsViewController&>(*self);
        if (pane.state_ == State::Success) return;
        if (pane.checkGranted()) pane.enterSuccess(true);
        else pane.refreshSessionDirections();
    });
}

void QVPermissionsViewController::refreshSessionDirections() {
    const auto facts = QVPermissionChecker::shared()->sessionFacts();
    if (shownFacts_ == facts) return;
    shownFacts_ = facts;
    showSessionDirections(facts);
}

void QVPermissionsViewController::showDirections(std::function<void()> then) {
    refreshSessionDirections();
    QWidget* directions = directionsContainer();
    QWidget* root = view();
    if (directions && root) {
        // Out of the file's layout, over the hero image.
        directions->setParent(root);
        if (heroImageView()) directions->setGeometry(heroImageView()->geometry());
        QVSetWidgetAlpha(directions, 0.0);
        directions->show();
        directions->raise();
    }
    QPointer<QWidget> guardedDirections = directions, intro = introContainer();
    animateWithDurationDelayAnimationsCompletion(
        0.5, 0,
        [guardedDirections, intro](QVAnimationGroup& group) {
            group.animateAlpha(guardedDirections, 1.0);
            group.animateAlpha(intro, 0.0);
        },
        [intro, then = std::move(then)] {
            if (intro) intro->hide();
            if (then) then();
        });
    if (state_ == State::Introduction) state_ = State::Directions;
}

void QVPermissionsViewController::enterSuccess(bool fromTimer) {
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_.reset();
    state_ = State::Success;
    willEnterSuccess();
    const SuccessTexts texts = successTexts();
    if (titleTextField()) titleTextField()->setText(QString::fromStdString(QVLocalizedString(texts.title)));
    if (nextButton()) nextButton()->setText(QString::fromStdString(QVLocalizedString("Next")));
    if (subtitleTextField()) {
        subtitleTextField()->setText(QString::fromStdString(QVLocalizedString(texts.subtitle)));
        subtitleTextField()->setProperty("maximumLineHeight", 40.0);
    }
    if (detailField()) detailField()->setText(QString::fromStdString(QVLocalizedString(texts.detail)));
    didSetSuccessTexts();
    QPointer<QWidget> directions = directionsContainer(), intro = introContainer(), next = nextButton(),
                      success = successImage();
    if (intro) intro->show();
    if (success) {
        QVSetWidgetAlpha(success, 0.0);
        success->show();
    }
    animateWithDurationDelayAnimationsCompletion(0.5, 0, [directions, intro, next, success](QVAnimationGroup& group) {
        group.animateAlpha(directions, 0.0);
        group.animateAlpha(intro, 1.0);
        group.animateAlpha(next, 1.0);
        group.animateAlpha(success, 1.0);
    });
    if (fromTimer) QVPermissionChecker::shared()->activateApplication();
}

void QVPermissionsViewController::shutdown() {
    QVBoardingViewController::shutdown();
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_.reset();
}
