#include "Timer.h"

#include "Hot.h"

#include "RunLoop.h"

namespace Platform {

Timer::Timer(std::weak_ptr<RunLoop> loop, Clock::TimePoint fireDate,
             std::chrono::nanoseconds interval, bool repeats, Callback callback)
    : loop_(std::move(loop)),
      interval_(interval),
      repeats_(repeats),
      fireDate_(fireDate.time_since_epoch().count()),
      callback_(std::make_shared<const Callback>(std::move(callback))) {}

void Timer::invalidate() {
    if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
    releaseCallback();
    if (std::shared_ptr<RunLoop> loop = loop_.lock()) loop->removeTimer(*this);
}

QV_HOT Clock::TimePoint Timer::fireDate() const {
    return Clock::TimePoint(Clock::TimePoint::duration(fireDate_.load(std::memory_order_acquire)));
}

QV_HOT void Timer::setFireDate(Clock::TimePoint date) {
    fireDate_.store(date.time_since_epoch().count(), std::memory_order_release);
}

QV_HOT std::shared_ptr<const Timer::Callback> Timer::callback() const {
    std::lock_guard lock(callbackMutex_);
    return callback_;
}

void Timer::releaseCallback() {
    std::shared_ptr<const Callback> released;  // destroyed outside the lock: it may own anything
    std::lock_guard lock(callbackMutex_);
    released.swap(callback_);
}

struct CoalescedCall::State {
    explicit State(std::function<void()> f) : function(std::move(f)) {}
    const std::function<void()> function;
    mutable std::mutex mutex;
    std::shared_ptr<Timer> pending;
};

CoalescedCall::CoalescedCall(RunLoop& loop, std::chrono::nanoseconds delay,
                             std::function<void()> function)
    : loop_(loop), delay_(delay), state_(std::make_shared<State>(std::move(function))) {}

CoalescedCall::~CoalescedCall() {
    cancel();
}

void CoalescedCall::schedule() {
    std::lock_guard lock(state_->mutex);
    if (state_->pending) return;
    // The timer holds the state, so a call already under way survives this object's destruction.
    state_->pending = loop_.scheduleTimer(delay_, false, [state = state_](Timer& timer) {
        {
            std::lock_guard lock(state->mutex);
            if (state->pending.get() != &timer) return;
            state->pending.reset();
        }
        if (state->function) state->function();
    });
}

void CoalescedCall::cancel() {
    std::shared_ptr<Timer> pending;
    {
        std::lock_guard lock(state_->mutex);
        pending.swap(state_->pending);
    }
    if (pending) pending->invalidate();
}

bool CoalescedCall::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending != nullptr;
}

}  // namespace Platform
