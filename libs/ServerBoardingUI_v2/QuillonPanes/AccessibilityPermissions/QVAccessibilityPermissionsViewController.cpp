#include "QVAccessibilityPermissionsViewController.h"

#include "../../bundle/QVBoardingBundle.h"

#include <ServerBoardingUI_v2/QVHighlightView.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <L10n/QVLocalizedString.h>

#include <array>

QVAccessibilityPermissionsViewController::QVAccessibilityPermissionsViewController()
    : QVPermissionsViewController("QVAccessibilityPermissionsViewController") {}

QVAccessibilityPermissionsViewController::~QVAccessibilityPermissionsViewController() {
    if (player_) {
        player_->pause();
        if (movieObserver_) player_->removeTimeObserver(movieObserver_);
    }
}

std::string QVAccessibilityPermissionsViewController::movieResourceName(const QVBoardingEdition& edition) {
    if (edition.nexelView) return "MojaveWalkthrough-Nexel_View";
    if (edition.quillonVireo) return "MojaveWalkthrough-Quillon_Vireo";
    return "MojaveWalkthrough-Quillon";
}

QLabel* QVAccessibilityPermissionsViewController::stepField(int index) const {
    static const char* names[] = {"stepField1", "stepField2", "stepField3"};
    return index >= 1 && index <= 3 ? outlet<QLabel>(names[index - 1]) : nullptr;
}

void QVAccessibilityPermissionsViewController::setupUI() {
    QVPermissionsViewController::setupUI();
    const std::string name = movieResourceName(edition());
    const auto url = name.empty() ? std::nullopt : QVBoardingBundle().pathForResource(name, "mp4");
    player_ = Platform::Kit::MoviePlayer::playerWithURL(url);
    if (auto* movieView = outlet<QWidget>("movieView")) {
        QWidget* shown = player_->makeView(movieView);
        shown->setGeometry(movieView->rect());
    }
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    player_->loadChapters([weakSelf](std::vector<Platform::Kit::MovieChapter> chapters) {
        if (const auto self = weakSelf.lock())
            static_cast<QVAccessibilityPermissionsViewController&>(*self).movieChapters_ = std::move(chapters);
    });
    // The movie loops.
    const std::weak_ptr<Platform::Kit::MoviePlayer> weakPlayer = player_;
    player_->setDidPlayToEndHandler([weakPlayer] {
        if (const auto player = weakPlayer.lock()) {
            player->seekToTime(0);
            player->play();
        }
    });
}

void QVAccessibilityPermissionsViewController::enableClicked() {
    if (shownSteps_) {
        promptAndPoll();
        return;
    }
    shownSteps_ = true;
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    showDirections([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        auto& pane = static_cast<QVAccessibilityPermissionsViewController&>(*self);
        if (pane.state() == State::Success) return;
        pane.setUpHighlight();
        pane.promptAndPoll();
        const std::weak_ptr<QVBoardingViewController> weakPane = weakSelf;
        pane.movieObserver_ = pane.player_->addPeriodicTimeObserver(1.0, [weakPane](double seconds) {
            if (const auto p = weakPane.lock()) static_cast<QVAccessibilityPermissionsViewController&>(*p).movieTimeDidChange(seconds);
        });
        pane.player_->play();
    });
}

void QVAccessibilityPermissionsViewController::setUpHighlight() {
    QLabel* first = stepField(1);
    if (!first || !first->parentWidget() || highlightView_) return;
    highlightView_ = new QVHighlightView(first->parentWidget());
    moveHighlightToTag("#open", false);
    highlightView_->stackUnder(first);
    highlightView_->show();
}

std::optional<QRect> QVAccessibilityPermissionsViewController::highlightFrameForTag(const std::string& tag) const {
    int index = 0;
    if (tag == "#open") index = 1;
    else if (tag == "#unlock") index = 2;
    else if (tag == "#allow") index = 3;
    QLabel* field = stepField(index);
    if (!field) return std::nullopt;
    // Lowered by 2, then grown by 6 left and right and 4 above and below.
    const QRect frame = field->geometry().translated(0, 2);
    return frame.adjusted(-6, -4, 6, 4);
}

void QVAccessibilityPermissionsViewController::moveHighlightToTag(const std::string& tag, bool animated) {
    const auto frame = highlightFrameForTag(tag);
    if (!frame || !highlightView_ || highlightView_->geometry() == *frame) return;
    if (!animated) {
        highlightView_->setGeometry(*frame);
        return;
    }
    QPointer<QWidget> highlight = highlightView_.data();
    const QRect to = *frame;
    animateWithDurationDelayAnimationsCompletion(0.5, 0, [highlight, to](QVAnimationGroup& group) { group.animateFrame(highlight, to); });
}

void QVAccessibilityPermissionsViewController::movieTimeDidChange(double seconds) {
    const Platform::Kit::MovieChapter* current = nullptr;
    for (const auto& chapter : movieChapters_)
        if (seconds - chapter.start >= 0) current = &chapter;
    if (!current) return;
    for (const auto& item : current->items) {
        if (item.commonKey == "title") {
            moveHighlightToTag(item.value, true);
            return;
        }
    }
}

void QVAccessibilityPermissionsViewController::willEnterSuccess() {
    if (!player_) return;
    player_->pause();
    if (movieObserver_) player_->removeTimeObserver(movieObserver_);
    movieObserver_ = 0;
}

void QVAccessibilityPermissionsViewController::didSetSuccessTexts() {
    using Platform::Session::UinputAccess;
    const UinputAccess uinput = QVPermissionChecker::shared()->sessionFacts().uinput;
    if (uinput == UinputAccess::Writable || !detailField()) return;
    detailField()->setText(QString::fromStdString(QVLocalizedString(
        uinput == UinputAccess::Missing ? "serverBoardingLinux/uinputMissing/successDetail"
                                         : "serverBoardingLinux/uinputDenied/successDetail")));
}

void QVAccessibilityPermissionsViewController::shutdown() {
    QVPermissionsViewController::shutdown();
    if (player_) player_->pause();
}

void QVAccessibilityPermissionsViewController::showSessionDirections(const Platform::Session::SessionFacts& facts) {
    using Platform::Session::UinputAccess;
    std::array<std::string, 3> steps;
    std::string detail;
    if (!facts.xDisplayReachable) {
        steps = {QVLocalizedString("serverBoardingLinux/noX/step1"), QVLocalizedString("serverBoardingLinux/noX/step2"),
                 QVLocalizedString("serverBoardingLinux/noX/step3")};
        detail = facts.waylandSession ? QVLocalizedString("serverBoardingLinux/noX/waylandDetail")
                                      : QVLocalizedString("serverBoardingLinux/noX/detail");
    } else if (!facts.xTest) {
        steps = {QVLocalizedString("serverBoardingLinux/noXTest/step1"), QVLocalizedString("serverBoardingLinux/noXTest/step2"),
                 QVLocalizedString("serverBoardingLinux/noXTest/step3")};
        detail = QVLocalizedString("serverBoardingLinux/noXTest/detail");
    } else if (facts.uinput == UinputAccess::Missing) {
        steps = {QVLocalizedString("serverBoardingLinux/uinputMissing/step1"),
                 QVLocalizedString("serverBoardingLinux/uinputMissing/step2"),
                 QVLocalizedString("serverBoardingLinux/uinputMissing/step3")};
        detail = QVLocalizedString("serverBoardingLinux/uinputMissing/detail");
    } else if (facts.uinput == UinputAccess::Denied) {
        steps = {QVLocalizedString("serverBoardingLinux/uinputDenied/step1"),
                 QVLocalizedString("serverBoardingLinux/uinputDenied/step2"),
                 QVLocalizedString("serverBoardingLinux/uinputDenied/step3")};
        detail = QVLocalizedString("serverBoardingLinux/uinputDenied/detail");
    } else {
        return;  // nothing lacks: the next poll enters success
    }
    for (int i = 1; i <= 3; ++i)
        if (QLabel* field = stepField(i)) field->setText(QString::fromStdString(steps[size_t(i - 1)]));
    if (detailField()) detailField()->setText(QString::fromStdString(detail));
}
