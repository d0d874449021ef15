#include "Animation.h"

#include "Application.h"
#include "OverlayWindow.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace Platform::Kit {

namespace {

std::function<uint32_t()>& modifierProvider() {
    static std::function<uint32_t()> provider;
    return provider;
}

constexpr auto frameInterval = std::chrono::nanoseconds(static_cast<long long>(1e9 / Animation::framesPerSecond));

// Wakes the blocking loop when a virtual clock moves.
struct FrameWaiter final : ClockListener {
    std::mutex mutex;
    std::condition_variable cv;
    FrameWaiter() { ClockListener::add(this); }
    ~FrameWaiter() override { ClockListener::remove(this); }
    void clockDidChange() override {
        std::lock_guard lock(mutex);
        cv.notify_all();
    }
    void waitUntil(Clock::TimePoint deadline) {
        const auto clock = Clock::shared();
        std::unique_lock lock(mutex);
        while (clock->now() < deadline) clock->wait(cv, lock, deadline);
    }
};

}  // namespace

Animation::Animation(double duration, BlockingMode mode) : duration_(duration), mode_(mode) {}

Animation::~Animation() {
    if (timer_) timer_->invalidate();
}

void Animation::setModifierFlagsProvider(std::function<uint32_t()> provider) {
    modifierProvider() = std::move(provider);
}

void Animation::flushPainting() {
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void Animation::startAnimation() {
    if (animating_) return;
    const auto& provider = modifierProvider();
    const uint32_t flags = provider ? provider() : Application::modifierFlags();
    if (flags & ShiftKeyMask) duration_ = slowMotionDuration;
    animating_ = true;
    keepAlive_ = weak_from_this().lock();
    progress_ = 0;
    start_ = Clock::shared()->now();
    if (const auto ticker = OverlayTicker::running()) frameHold_ = ticker->holdForFrames();
    if (mode_ == BlockingMode::NonBlocking) {
        timer_ = RunLoop::main().scheduleTimer(frameInterval, true, [this](Timer&) { step(); });
        return;
    }
    FrameWaiter waiter;
    Clock::TimePoint next = start_;
    while (animating_) {
        next += frameInterval;
        waiter.waitUntil(next);
        step();
        flushPainting();
    }
}

void Animation::stopAnimation() {
    animating_ = false;
    // Released on a later turn: the caller may be this animation's own frame.
    if (keepAlive_) RunLoop::main().post([released = std::move(keepAlive_)] {});
    frameHold_.reset();
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void Animation::step() {
    if (!animating_) return;
    const double elapsed = std::chrono::duration<double>(Clock::shared()->now() - start_).count();
    const double progress = duration_ > 0 ? std::min(1.0, elapsed / duration_) : 1.0;
    // Read after the frame's drawing went out, so the server takes both in one wake; kept here,
    // as the last frame may release this animation.
    const std::shared_ptr<OverlayTicker::FrameHold> hold = frameHold_;
    if (progress >= 1.0) {
        // The last frame may release this animation (a completion dropping its owner's
        // reference): finish first, touch nothing after.
        stopAnimation();
        OverlayWindow::changeAsOneFrame([this] { setCurrentProgress(1.0); });
    } else {
        OverlayWindow::changeAsOneFrame([this, progress] { setCurrentProgress(progress); });
    }
    if (hold) hold->readPointer();
}

}  // namespace Platform::Kit
