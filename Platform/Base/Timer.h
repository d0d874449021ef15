#pragma once
// Timers of a RunLoop. A Timer is created by RunLoop::scheduleTimer() and fires on that loop's
// thread. The loop keeps a scheduled timer alive, so dropping the last shared_ptr does not cancel
// it: owners keep their timers and invalidate them when they go away.
#include <Platform/Base/Clock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace Platform {

class RunLoop;

class Timer {
public:
    using Callback = std::function<void(Timer&)>;

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Safe from any thread, including from inside this timer's own callback; releases the
    // callback. A callback already running on the loop's thread finishes.
    void invalidate();
    // False once invalidated or, for a one-shot timer, once it has fired.
    bool isValid() const { return valid_.load(std::memory_order_acquire); }
    // The next (or, for a fired one-shot timer, the last) scheduled fire date on the shared clock.
    Clock::TimePoint fireDate() const;
    std::chrono::nanoseconds interval() const { return interval_; }
    bool repeats() const { return repeats_; }

private:
    friend class RunLoop;
    Timer(std::weak_ptr<RunLoop> loop, Clock::TimePoint fireDate, std::chrono::nanoseconds interval,
          bool repeats, Callback callback);

    std::shared_ptr<const Callback> callback() const;
    void releaseCallback();
    void setFireDate(Clock::TimePoint date);

    const std::weak_ptr<RunLoop> loop_;
    const std::chrono::nanoseconds interval_;
    const bool repeats_;
    std::atomic<bool> valid_{true};
    std::atomic<Clock::TimePoint::rep> fireDate_;

    mutable std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;

    // Owned by the loop, guarded by its mutex: the timer's key in the loop's queue.
    std::uint64_t sequence_ = 0;
    bool queued_ = false;
};

// A delayed call that merges requests: the first schedule() arms it to run `delay` later on the
// loop; further schedule() calls before it runs are absorbed. A schedule() made while the function
// runs arms the next call. cancel() and destruction drop a pending call. Thread-safe.
class CoalescedCall {
public:
    CoalescedCall(RunLoop& loop, std::chrono::nanoseconds delay, std::function<void()> function);
    ~CoalescedCall();
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void schedule();
    void cancel();
    bool isScheduled() const;

private:
    struct State;
    RunLoop& loop_;
    const std::chrono::nanoseconds delay_;
    std::shared_ptr<State> state_;
};

}  // namespace Platform
