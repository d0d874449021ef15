#include "QVWicketIntoMiniWindowAnimation.h"

QVWicketIntoMiniWindowAnimation::QVWicketIntoMiniWindowAnimation() : Animation(0.2, BlockingMode::NonBlocking) {}

void QVWicketIntoMiniWindowAnimation::startAnimation() {
    const auto wicket = wicket_.lock();
    startFrame_ = wicket ? wicket->selectionFrame() : Platform::Rect{};
    endFrame_ = startFrame_;
    setDuration(0.2);
    if (QVSelectionView* view = wicket ? wicket->selectionView() : nullptr) {
        view->setToolbarAlpha(0.0);
        view->setKnobsAlpha(0.0);
    }
    Animation::startAnimation();
}

void QVWicketIntoMiniWindowAnimation::setCurrentProgress(double progress) {
    Animation::setCurrentProgress(progress);
    currentFrame_ = QVInterpolateRect(startFrame_, endFrame_, progress);
    const auto wicket = wicket_.lock();
    QVSelectionView* view = wicket ? wicket->selectionView() : nullptr;
    if (view) {
        view->setMaskAlpha(1 - progress);
        wicket->setDisplaySelectionFrame(currentFrame_);
    }
    if (progress != 1.0) return;
    if (view) {
        wicket->close();
        wicket->setDisplaySelectionFrame(wicket->selectionFrame());
        view->setMaskAlpha(1.0);
        view->setToolbarAlpha(1.0);
    }
    auto block = std::move(completionBlock_);
    completionBlock_ = nullptr;
    if (block) block();
}
