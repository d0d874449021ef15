#include "QVSimpleAnimation.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

QVSimpleAnimation::~QVSimpleAnimation() {
    if (timer_) timer_->invalidate();
}

void QVSimpleAnimation::startAnimation() {
    if (isAnimating()) {
        QVLogAssertText(false, "self.isAnimating == NO", "Cannot start an already in-progress animation.");
        // A second timer would fire as "unexpected"; the running one goes on.
        return;
    }
    if (const auto d = delegate(); d && !d->animationShouldStart(*this)) return;
    const double interval = frameRate_ == 0 ? 0.0 : static_cast<double>(1.0f / frameRate_);
    startTimer(interval);
}

void QVSimpleAnimation::startTimer(double interval) {
    timer_ = Platform::RunLoop::current().scheduleTimer(Platform::secondsDuration(interval), true,
                                                        [this](Platform::Timer& t) { timerFired(t); });
    startDate_ = Platform::Clock::shared()->now();
    animating_ = true;
}

void QVSimpleAnimation::cancelTimer() {
    if (timer_) timer_->invalidate();
    timer_ = nullptr;
    animating_ = false;
}

void QVSimpleAnimation::stopAnimation() {
    cancelTimer();
    if (const auto d = delegate()) d->animationDidStop(*this);
}

void QVSimpleAnimation::timerFired(Platform::Timer& timer) {
    QVLogAssertText(&timer == timer_.get(), "timer == self.timer", "Fired upon by unexpected timer object.");
    const double elapsed = std::chrono::duration<double>(timer.fireDate() - startDate_).count();
    setCurrentProgress(static_cast<float>(elapsed / duration_));
    if (elapsed >= duration_) {
        cancelTimer();
        if (const auto d = delegate()) d->animationDidEnd(*this);
    }
}
