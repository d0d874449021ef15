#include "QVWicketSelectionAnimation.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>

QVWicketSelectionAnimation::QVWicketSelectionAnimation() : Animation(0.2, BlockingMode::NonBlocking) {}

void QVWicketSelectionAnimation::startAnimation() {
    setDuration(0.2);
    const auto wicket = wicket_.lock();
    startFrame_ = wicket ? wicket->selectionFrame() : Platform::Rect{};
    QVLogInfo("_startFrame: %@", QVStringFromRect(startFrame_));
    Animation::startAnimation();
}

void QVWicketSelectionAnimation::setCurrentProgress(double progress) {
    Animation::setCurrentProgress(progress);
    currentFrame_ = QVInterpolateRect(startFrame_, destinationFrame_, progress);
    QVLogInfo("_currentFrame: %@", QVStringFromRect(currentFrame_));
    if (const auto wicket = wicket_.lock()) wicket->setDisplaySelectionFrame(currentFrame_);
    if (progress == 1.0) {
        auto block = std::move(completionBlock_);
        completionBlock_ = nullptr;
        if (block) block();
    }
}
