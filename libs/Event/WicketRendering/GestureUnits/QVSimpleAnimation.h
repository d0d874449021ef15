#pragma once
// A repeating frame timer on the calling thread's run loop that reports progress (elapsed time /
// duration, unclamped) each frame until the duration has passed. The first frame comes one
// interval after the start; frame rate 0 asks for the run loop's smallest interval. The delegate
// is held weakly; each of its methods is optional, with the documented default. The timer belongs
// to the animation: destroying the animation cancels it. Main thread only.
#include <Platform/Base/Clock.h>
#include <Platform/Base/Timer.h>

#include <memory>

class QVSimpleAnimation;

class QVSimpleAnimationDelegate {
public:
    virtual ~QVSimpleAnimationDelegate() = default;
    // The duration has passed; the timer is gone.
    virtual void animationDidEnd(QVSimpleAnimation& /*animation*/) {}
    // stopAnimation() was called (whether or not the animation ran).
    virtual void animationDidStop(QVSimpleAnimation& /*animation*/) {}
    // Asked by startAnimation(); false keeps the animation idle. Default: true.
    virtual bool animationShouldStart(QVSimpleAnimation& /*animation*/) { return true; }
};

class QVSimpleAnimation {
public:
    QVSimpleAnimation() = default;
    virtual ~QVSimpleAnimation();
    QVSimpleAnimation(const QVSimpleAnimation&) = delete;
    QVSimpleAnimation& operator=(const QVSimpleAnimation&) = delete;

    // Starts the frame timer unless the delegate refuses. While animating it logs the assertion
    // and keeps the running timer.
    void startAnimation();
    // Cancels the timer and tells the delegate, also when nothing ran.
    void stopAnimation();

    bool isAnimating() const { return animating_; }
    void setAnimating(bool animating) { animating_ = animating; }
    float frameRate() const { return frameRate_; }
    void setFrameRate(float rate) { frameRate_ = rate; }
    float currentProgress() const { return currentProgress_; }
    // Subclasses see every frame here.
    virtual void setCurrentProgress(float progress) { currentProgress_ = progress; }
    std::shared_ptr<QVSimpleAnimationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVSimpleAnimationDelegate> delegate) { delegate_ = std::move(delegate); }
    double duration() const { return duration_; }
    void setDuration(double duration) { duration_ = duration; }
    Platform::Clock::TimePoint startDate() const { return startDate_; }
    void setStartDate(Platform::Clock::TimePoint date) { startDate_ = date; }
    const std::shared_ptr<Platform::Timer>& timer() const { return timer_; }
    void setTimer(std::shared_ptr<Platform::Timer> timer) { timer_ = std::move(timer); }

    // One frame of the given timer (its scheduled fire date counts as the frame's time).
    void timerFired(Platform::Timer& timer);

protected:
    void startTimer(double interval);
    void cancelTimer();

private:
    bool animating_ = false;
    float frameRate_ = 0;
    float currentProgress_ = 0;
    std::weak_ptr<QVSimpleAnimationDelegate> delegate_;
    double duration_ = 0;
    Platform::Clock::TimePoint startDate_{};
    std::shared_ptr<Platform::Timer> timer_;
};
