#pragma once
// One run loop per thread, created on first use. Work is posted to a loop from any thread and
// runs on the loop's own thread while that thread runs the loop (run, runUntil, runFor); these
// may nest, e.g. a callback that waits for an answer with runUntil. Deadlines and timers use
// Clock::shared(): with a VirtualClock a loop waits for a post or a clock advance, never for real
// time. A loop that nobody runs keeps its work queued.
#include <Platform/Base/Clock.h>
#include <Platform/Base/Timer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Platform {

// A foreign event loop that owns the main thread (a UI toolkit's dispatcher). Installed on the
// main loop with RunLoop::setHost(), it makes that loop its guest: the loop asks the host to wake
// it instead of waking itself, and waits inside the host's loop instead of blocking the thread.
class RunLoopHost {
public:
    virtual ~RunLoopHost() = default;
    // Any thread, never under the loop's lock: a post, a timer, a clock change or stop() wants
    // the loop's attention. Must not call into the loop; typically queues one event of the host.
    // The host then runs what is due (runFor(0)) or ends a waitInHost() in progress.
    virtual void wakeGuest() = 0;
    // Main thread, from run/runUntil/runFor when the loop has nothing due: runs the host's own
    // events until wakeGuest() or until the shared clock reaches the deadline (none: no limit).
    virtual void waitInHost(std::optional<Clock::TimePoint> deadline) = 0;
};

class RunLoop final : public std::enable_shared_from_this<RunLoop>, private ClockListener {
public:
    // The process's main thread's loop (GoogleTest's thread in tests); callable from any thread.
    static RunLoop& main();
    // The calling thread's loop, created on first use; it lives while its thread does, or longer
    // while someone holds it through shared_from_this().
    static RunLoop& current();

    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Any thread. Posts run in FIFO order.
    void post(std::function<void()> function);
    // Any thread. Runs after delay, ordered by due time, then by posting order.
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> function);
    // Any thread. First fires interval from now; a repeating timer then fires every interval
    // counted from its scheduled fire dates, skipping fires it missed rather than catching up.
    // A repeating interval is at least 100 us.
    std::shared_ptr<Timer> scheduleTimer(std::chrono::nanoseconds interval, bool repeats,
                                         std::function<void(Timer&)> callback);

    // The remaining members are for the loop's own thread (others return at once).
    // Runs until stop().
    void run();
    // Runs until done() is true (checked first, then after each piece of work) or timeout passes
    // on the shared clock, or stop(); returns done().
    bool runUntil(std::function<bool()> done, std::chrono::nanoseconds timeout);
    // Runs for the given time on the shared clock, or until stop(). runFor(0) runs what is due.
    void runFor(std::chrono::nanoseconds duration);

    // Any thread: makes the innermost active run call return after its current piece of work.
    // When the loop is not running, the next run call returns at once.
    void stop();
    bool isCurrent() const;

    // Main loop only (others ignore it): hands waiting to host, or back to the loop with null.
    // The loop keeps the host alive until it is replaced.
    void setHost(std::shared_ptr<RunLoopHost> host);
    // The earliest scheduled timer's fire date (for a host's wake-up); none without timers.
    std::optional<Clock::TimePoint> nextFireDate() const;

private:
    friend class Timer;
    friend class RunLoopThread;
    struct Private {
        explicit Private() = default;
    };

public:
    RunLoop(Private, bool isMain);

private:
    struct TimerKey {
        Clock::TimePoint due;
        std::uint64_t sequence;
        auto operator<=>(const TimerKey&) const = default;
    };

    using Timers = std::map<TimerKey, std::shared_ptr<Timer>>;

    void clockDidChange() override;
    // Runs work until done() or the deadline; returns done().
    bool runLoop(const std::function<bool()>& done, std::optional<Clock::TimePoint> deadline);
    // Runs one post or due timer, or waits once for work, the deadline or a clock change.
    enum class Step { Worked, Waited, TimedOut, Stopped };
    Step runOne(std::optional<Clock::TimePoint> deadline);
    // Runs the timer held by node (taken out of timers_) and, for a repeating timer, puts the same
    // node back under its next fire date, so re-arming allocates nothing. A node not put back is
    // freed by the caller, outside the lock.
    void fire(Timers::node_type& node);
    // Gives timer its next sequence and marks it queued; returns its key for timers_.
    TimerKey queueKeyLocked(Timer& timer);
    void removeTimer(Timer& timer);
    // Drops every queued post and timer (RunLoopThread, after its loop has ended).
    void discardPending();
    // Called with the lock held after a change the loop must see: wakes the loop's thread if it
    // waits, releases the lock, then tells the host, if any.
    void wakeAndUnlock(std::unique_lock<std::mutex>& lock);
    // Sleeps on wakeSequence_ until a wake-up or the steady clock reaches wakeAt; enters with the
    // lock held and returns without it.
    void waitOnSteadyClock(std::unique_lock<std::mutex>& lock, std::optional<Clock::TimePoint> wakeAt);

    const bool isMain_;
    const std::thread::id thread_;
    mutable std::mutex mutex_;
    // Waiters on a clock that does not follow the steady clock (a virtual one).
    std::condition_variable wake_;
    // A futex word for waits on the steady clock: every wake-up bumps it under mutex_, and a
    // FUTEX_WAKE is made only while waiting_ says the loop's thread sleeps on it (set under mutex_
    // before the wait, cleared by a waker under mutex_ or by the waiter once awake). Unlike a
    // condition variable this leaves mutex_ uncontended after the wait, so an idle timer costs one
    // syscall per fire.
    std::atomic<std::uint32_t> wakeSequence_{0};
    std::atomic<bool> waiting_{false};
    std::deque<std::function<void()>> posts_;
    Timers timers_;
    std::uint64_t nextSequence_ = 0;
    bool stopRequested_ = false;
    std::shared_ptr<RunLoopHost> host_;
    bool timerTurn_ = false;
};

}  // namespace Platform
