#pragma once
// Injectable time source. Every interval in the system is measured on Clock::shared(): a
// RealClock in production, a VirtualClock in tests, whose time moves only through advance().
// Thread-safe: shared(), setShared() and every clock's members may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock();
    // Monotonic time for intervals and deadlines.
    virtual TimePoint now() const = 0;
    // Wall time in seconds since 2001-01-01 00:00:00 UTC (for the wire and files only).
    virtual double absoluteTime() const = 0;

    // Blocks on cv (lock held on entry and exit) until notified, or until this clock reaches
    // deadline when one is given. May return spuriously: callers re-check their state. Waiters on
    // a virtual clock must be registered ClockListeners, or advance() cannot wake them. The
    // default waits in real time, for clocks that follow the steady clock.
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      std::optional<TimePoint> deadline) const;
    // Whether now() is the steady clock and wait() the default real-time wait, so a waiter may
    // sleep on the kernel's monotonic clock directly. False unless a clock says so.
    virtual bool followsSteadyClock() const { return false; }

    // Whether the main run loop, about to wait with nothing to run, should call jumpWhenIdle()
    // instead. False for every clock but an opted-in virtual one.
    virtual bool jumpsWhenIdle() const { return false; }
    // Moves the clock to target when it lies ahead; called without any run loop lock held.
    virtual void jumpWhenIdle(TimePoint /*target*/) {}

    // now() + delay, or nullopt when that would overflow the time point (an endless wait).
    std::optional<TimePoint> deadlineAfter(std::chrono::nanoseconds delay) const;
    // start + delay, with the same rules: for a wait decided at start, whatever the clock reads now.
    static std::optional<TimePoint> deadlineAfter(TimePoint start, std::chrono::nanoseconds delay);

    // Lock-free. The pointer it returns owns no count: every clock once shared lives until exit.
    static std::shared_ptr<Clock> shared();
    // Replaces the shared clock (tests); a null clock restores the RealClock. Wakes every listener.
    // The clock is kept until the process exits.
    static void setShared(std::shared_ptr<Clock> clock);
};

// An interval given in seconds: zero for negative or NaN, the longest interval for any too long
// to represent (a double beyond the range is no defined conversion).
std::chrono::nanoseconds secondsDuration(double seconds);

// Objects that wait on the shared clock (run loops) register here so that a virtual clock's
// advance() and setShared() wake them. clockDidChange() is called from any thread and must not
// call back into the registry; it typically locks the waiter's mutex and notifies its cv.
class ClockListener {
public:
    virtual ~ClockListener() = default;
    virtual void clockDidChange() = 0;

    static void add(ClockListener* listener);
    // After remove() returns, clockDidChange() is neither running nor called again.
    static void remove(ClockListener* listener);
    static void notifyAll();
};

class RealClock final : public Clock {
public:
    TimePoint now() const override;
    double absoluteTime() const override;
    bool followsSteadyClock() const override { return true; }
};

// Time that stands still until advance(). Waiters never time out on their own: a deadline is
// reached only when advance() moves past it — or, with setJumpsWhenIdle(true), when the main run
// loop runs out of work: the clock then jumps to the loop's earliest timer or deadline, so code
// that pauses by running the main loop (runFor) finishes without a test advancing the clock.
class VirtualClock final : public Clock {
public:
    // Starts an hour past the steady epoch, at 2025-01-01 00:00:00 UTC of wall time.
    VirtualClock();
    VirtualClock(TimePoint start, double absoluteTime);

    TimePoint now() const override;
    double absoluteTime() const override;
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              std::optional<TimePoint> deadline) const override;

    // Moves both times forward (a negative step is ignored) and wakes every listener, so run
    // loops fire the timers that became due.
    void advance(std::chrono::nanoseconds step);
    void setAbsoluteTime(double secondsSince2001);

    void setJumpsWhenIdle(bool jumps) { jumpsWhenIdle_.store(jumps); }
    bool jumpsWhenIdle() const override { return jumpsWhenIdle_.load(); }
    // Advances to target when it lies ahead.
    void jumpWhenIdle(TimePoint target) override;

private:
    mutable std::mutex mutex_;
    TimePoint now_;
    double absoluteTime_;
    std::atomic<bool> jumpsWhenIdle_{false};
};

}  // namespace Platform
