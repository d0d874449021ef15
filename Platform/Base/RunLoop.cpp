#include "RunLoop.h"

#include "Hot.h"

#include "Thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <limits>

namespace Platform {

namespace {

constexpr std::chrono::nanoseconds kMinimumRepeatInterval = std::chrono::microseconds(100);

thread_local std::shared_ptr<RunLoop> tCurrentLoop;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit word");

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

// The steady clock's time point as an absolute CLOCK_MONOTONIC time; none when timespec cannot
// hold it (no timeout).
std::optional<timespec> monotonicTimespec(Clock::TimePoint point) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch());
    if (since <= std::chrono::nanoseconds::zero()) return timespec{0, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    if (seconds.count() > std::numeric_limits<time_t>::max()) return std::nullopt;
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((since - seconds).count())};
}

}  // namespace

RunLoop& RunLoop::main() {
    // Never destroyed: other threads may still post to it while the process exits.
    static auto* loop = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(Private{}, true));
    return **loop;
}

RunLoop& RunLoop::current() {
    if (!tCurrentLoop) {
        tCurrentLoop = isMainThread() ? main().shared_from_this()
                                      : std::make_shared<RunLoop>(Private{}, false);
    }
    return *tCurrentLoop;
}

RunLoop::RunLoop(Private, bool isMain) : isMain_(isMain), thread_(std::this_thread::get_id()) {
    ClockListener::add(this);
}

RunLoop::~RunLoop() {
    ClockListener::remove(this);
}

void RunLoop::clockDidChange() {
    std::unique_lock lock(mutex_);
    wakeAndUnlock(lock);
}

void RunLoop::wakeAndUnlock(std::unique_lock<std::mutex>& lock) {
    wake_.notify_all();
    wakeSequence_.store(wakeSequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const bool sleeping = waiting_.exchange(false, std::memory_order_relaxed);
    std::shared_ptr<RunLoopHost> host = host_;
    lock.unlock();
    // After the unlock, so the woken thread finds the lock free. A wake that comes after the
    // waiter has already returned does nothing.
    if (sleeping) syscall(SYS_futex, futexWord(wakeSequence_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    if (host) host->wakeGuest();
}

QV_HOT void RunLoop::waitOnSteadyClock(std::unique_lock<std::mutex>& lock,
                                std::optional<Clock::TimePoint> wakeAt) {
    std::optional<timespec> timeout;
    if (wakeAt) timeout = monotonicTimespec(*wakeAt);
    const std::uint32_t sequence = wakeSequence_.load(std::memory_order_relaxed);
    waiting_.store(true, std::memory_order_relaxed);
    lock.unlock();
    // Returns at once when a wake-up bumped the word after the unlock. Timed out, woken,
    // interrupted or not: the caller looks again under the lock.
    syscall(SYS_futex, futexWord(wakeSequence_), FUTEX_WAIT_BITSET_PRIVATE, sequence,
            timeout ? &*timeout : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    // Awake: wake-ups until the next wait need no syscall.
    waiting_.store(false, std::memory_order_relaxed);
}

void RunLoop::setHost(std::shared_ptr<RunLoopHost> host) {
    if (!isMain_) return;
    std::shared_ptr<RunLoopHost> previous;  // released outside the lock
    std::unique_lock lock(mutex_);
    previous = std::exchange(host_, std::move(host));
    wakeAndUnlock(lock);
}

std::optional<Clock::TimePoint> RunLoop::nextFireDate() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.due;
}

void RunLoop::post(std::function<void()> function) {
    if (!function) return;
    std::unique_lock lock(mutex_);
    posts_.push_back(std::move(function));
    wakeAndUnlock(lock);
}

void RunLoop::postAfter(std::chrono::nanoseconds delay, std::function<void()> function) {
    if (!function) return;
    scheduleTimer(delay, false, [function = std::move(function)](Timer&) { function(); });
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(std::chrono::nanoseconds interval, bool repeats,
                                              std::function<void(Timer&)> callback) {
    if (interval < std::chrono::nanoseconds::zero()) interval = std::chrono::nanoseconds::zero();
    if (repeats && interval < kMinimumRepeatInterval) interval = kMinimumRepeatInterval;
    const auto due = Clock::shared()->deadlineAfter(interval).value_or(Clock::TimePoint::max());
    std::shared_ptr<Timer> timer(
        new Timer(weak_from_this(), due, interval, repeats, std::move(callback)));
    std::unique_lock lock(mutex_);
    timers_.emplace(queueKeyLocked(*timer), timer);
    wakeAndUnlock(lock);
    return timer;
}

QV_HOT RunLoop::TimerKey RunLoop::queueKeyLocked(Timer& timer) {
    timer.sequence_ = nextSequence_++;
    timer.queued_ = true;
    return TimerKey{timer.fireDate(), timer.sequence_};
}

void RunLoop::removeTimer(Timer& timer) {
    std::shared_ptr<Timer> removed;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (!timer.queued_) return;
    timer.queued_ = false;
    auto it = timers_.find(TimerKey{timer.fireDate(), timer.sequence_});
    if (it == timers_.end()) return;
    removed = std::move(it->second);
    timers_.erase(it);
}

void RunLoop::discardPending() {
    std::deque<std::function<void()>> posts;
    Timers timers;
    {
        std::lock_guard lock(mutex_);
        posts.swap(posts_);
        timers.swap(timers_);
        for (auto& [key, timer] : timers) timer->queued_ = false;
    }
    for (auto& [key, timer] : timers) timer->invalidate();
}

void RunLoop::run() {
    runLoop(nullptr, std::nullopt);
}

bool RunLoop::runUntil(std::function<bool()> done, std::chrono::nanoseconds timeout) {
    if (done && done()) return true;
    return runLoop(done, Clock::shared()->deadlineAfter(timeout));
}

void RunLoop::runFor(std::chrono::nanoseconds duration) {
    runLoop(nullptr, Clock::shared()->deadlineAfter(duration));
}

void RunLoop::stop() {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wakeAndUnlock(lock);
}

QV_HOT bool RunLoop::isCurrent() const {
    return isMain_ ? isMainThread() : thread_ == std::this_thread::get_id();
}

QV_HOT bool RunLoop::runLoop(const std::function<bool()>& done, std::optional<Clock::TimePoint> deadline) {
    const auto isDone = [&] { return done && done(); };
    if (!isCurrent()) return isDone();
    for (;;) {
        if (isDone()) return true;
        const Step step = runOne(deadline);
        if (step == Step::TimedOut || step == Step::Stopped) return isDone();
    }
}

QV_HOT RunLoop::Step RunLoop::runOne(std::optional<Clock::TimePoint> deadline) {
    const std::shared_ptr<Clock> clock = Clock::shared();
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
        stopRequested_ = false;
        return Step::Stopped;
    }
    const Clock::TimePoint now = clock->now();
    const bool timerDue = !timers_.empty() && timers_.begin()->first.due <= now;
    // Posts and due timers take turns, so neither a stream of posts nor a busy timer starves
    // the other.
    if (!posts_.empty() && !(timerDue && timerTurn_)) {
        std::function<void()> function = std::move(posts_.front());
        posts_.pop_front();
        timerTurn_ = true;
        lock.unlock();
        function();
        return Step::Worked;
    }
    if (timerDue) {
        Timers::node_type node = timers_.extract(timers_.begin());
        node.mapped()->queued_ = false;
        timerTurn_ = false;
        lock.unlock();
        fire(node);
        return Step::Worked;  // a node not re-armed is freed here, outside the lock
    }
    if (deadline && now >= *deadline) return Step::TimedOut;
    std::optional<Clock::TimePoint> wakeAt = deadline;
    if (!timers_.empty()) {
        const Clock::TimePoint due = timers_.begin()->first.due;
        // A timer due at the end of time is no reason to wake.
        if (due != Clock::TimePoint::max() && (!wakeAt || due < *wakeAt)) wakeAt = due;
    }
    if (isMain_ && wakeAt && clock->jumpsWhenIdle()) {
        // An opted-in virtual clock: nothing to run, so time jumps to what is due next.
        lock.unlock();
        clock->jumpWhenIdle(*wakeAt);
        return Step::Waited;
    }
    if (host_ && isMainThread()) {
        // The host's loop owns the thread: wait inside it, so its events keep flowing.
        std::shared_ptr<RunLoopHost> host = host_;
        lock.unlock();
        host->waitInHost(wakeAt);
        return Step::Waited;
    }
    if (clock->followsSteadyClock())
        waitOnSteadyClock(lock, wakeAt);
    else
        clock->wait(wake_, lock, wakeAt);
    return Step::Waited;
}

QV_HOT void RunLoop::fire(Timers::node_type& node) {
    Timer* const timer = node.mapped().get();
    if (!timer->isValid()) return;
    if (std::shared_ptr<const Timer::Callback> callback = timer->callback(); callback && *callback)
        (*callback)(*timer);
    if (!timer->repeats()) {
        timer->valid_.store(false, std::memory_order_release);
        timer->releaseCallback();
        return;
    }
    // Re-arm from the scheduled date on its grid: the first date not before now. Fires missed while
    // the loop was busy are skipped; one due right now is not (the clock may have reached it while
    // the callback ran).
    const Clock::TimePoint last = timer->fireDate();
    const auto interval = std::chrono::duration_cast<Clock::TimePoint::duration>(timer->interval());
    if (last > Clock::TimePoint::max() - interval) {
        timer->invalidate();
        return;
    }
    Clock::TimePoint next = last + interval;
    const Clock::TimePoint now = Clock::shared()->now();
    if (next < now) {
        const auto steps = (now - last + interval - Clock::TimePoint::duration(1)) / interval;
        if (interval * steps > Clock::TimePoint::max() - last) {
            timer->invalidate();
            return;
        }
        next = last + interval * steps;
    }
    std::lock_guard lock(mutex_);
    // invalidate() clears the flag before it takes this lock, so a timer invalidated during its
    // callback is never queued again.
    if (!timer->isValid()) return;
    timer->setFireDate(next);
    node.key() = queueKeyLocked(*timer);
    timers_.insert(std::move(node));
}

}  // namespace Platform
