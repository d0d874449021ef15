#include "QVWicketIntoMiniWindowAnimation.h"

QVWicketIntoMiniWindowAnimation::QVWicketIntoMiniWindowAnimation()
    : Animation(plainDuration, BlockingMode::NonBlocking) {}

void QVWicketIntoMiniWindowAnimation::startAnimation() {
    const auto wicket = wicket_.lock();
    startFrame_ = wicket ? wicket->selectionFrame() : Platform::Rect{};
    endFrame_ = startFrame_;
    setDuration(plainDuration);
    if (const auto mini = miniWindowController_.lock()) {
        QVMiniWindow* miniWindow = mini->window();
        NSMiniSelectionView* miniView = mini->selectionView();
        // The control's rectangle in the selection window's points.
        const Platform::Point windowOrigin = wicket && wicket->window() ? wicket->window()->frame().origin : Platform::Point{};
        const Platform::Point miniOrigin = miniWindow->frame().origin;
        const Platform::Rect control = miniView ? miniView->frame() : Platform::Rect{};
        endFrame_ = {{miniOrigin.x - windowOrigin.x + control.origin.x, miniOrigin.y - windowOrigin.y + control.origin.y},
                     control.size};
        if (miniView) miniView->setEdit(false);
        miniWindow->setAlphaValue(0.0);
        setDuration(miniWindowDuration);
    }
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
    if (const auto mini = miniWindowController_.lock()) mini->window()->setAlphaValue(progress);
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
