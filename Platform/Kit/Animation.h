#pragma once
// A frame-driven animation on the shared Clock: 60 frames a second, progress linear in time
// from 0 to exactly 1.0, handed to setCurrentProgress(). Non-blocking animations step on the main
// run loop's timer; a blocking one runs a nested loop inside startAnimation() that serves only
// its own frames and painting, and returns after the last frame. With Shift held at start the
// duration is 4 s. An animation made by make_shared keeps itself alive while it runs. While it
// runs, the overlay ticker's pointer reads ride on its frames (see OverlayTicker::holdForFrames).
// Main thread only; an animation is started once.
#include <Platform/Base/Clock.h>
#include <Platform/Kit/OverlayTicker.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {
class Timer;
}

namespace Platform::Kit {

class Animation : public std::enable_shared_from_this<Animation> {
public:
    enum class BlockingMode { Blocking, NonBlocking };
    static constexpr double framesPerSecond = 60;
    static constexpr double slowMotionDuration = 4.0;

    Animation(double duration, BlockingMode mode);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    BlockingMode animationBlockingMode() const { return mode_; }
    void setAnimationBlockingMode(BlockingMode mode) { mode_ = mode; }

    // Reads the modifier keys once (Shift: 4 s), then runs.
    virtual void startAnimation();
    virtual void stopAnimation();
    bool isAnimating() const { return animating_; }
    double currentProgress() const { return progress_; }
    // Called with each frame's progress; the base stores it.
    virtual void setCurrentProgress(double progress) { progress_ = progress; }

    // The modifier flags read at start (tests install their own; default: the keyboard's).
    static void setModifierFlagsProvider(std::function<uint32_t()> provider);
    // Painting between frames of a blocking animation (the Kit flushes its windows' updates).
    static void flushPainting();

private:
    void step();

    double duration_;
    BlockingMode mode_;
    bool animating_ = false;
    double progress_ = 0;
    Clock::TimePoint start_{};
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<Animation> keepAlive_;
    // While it runs, the hover check's pointer reads go out with its frames.
    std::shared_ptr<OverlayTicker::FrameHold> frameHold_;
};

}  // namespace Platform::Kit
