#include "Clock.h"

#include "Hot.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double kAbsoluteEpochOffset = 978307200.0;

// Readers load one atomic pointer and take no lock and no reference count: every clock ever
// shared is kept alive here, so a pointer once read stays valid. Tests install a few small
// clocks; production installs none.
struct SharedClock {
    std::mutex mutex;  // guards owners
    std::vector<std::shared_ptr<Clock>> owners{std::make_shared<RealClock>()};
    std::atomic<Clock*> current{owners.front().get()};
};

SharedClock& sharedClock() {
    // Never destroyed: run loops of exiting threads may still ask for it during shutdown.
    static auto* shared = new SharedClock;
    return *shared;
}

struct ListenerRegistry {
    std::mutex mutex;
    std::vector<ClockListener*> listeners;
};

ListenerRegistry& registry() {
    static auto* listeners = new ListenerRegistry;
    return *listeners;
}

}  // namespace

Clock::~Clock() = default;

std::optional<Clock::TimePoint> Clock::deadlineAfter(std::chrono::nanoseconds delay) const {
    return deadlineAfter(now(), delay);
}

std::optional<Clock::TimePoint> Clock::deadlineAfter(TimePoint start, std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) return start;
    if (delay > TimePoint::max() - start) return std::nullopt;
    return start + std::chrono::duration_cast<TimePoint::duration>(delay);
}

std::chrono::nanoseconds secondsDuration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    const std::chrono::duration<double> longest = std::chrono::nanoseconds::max();
    if (seconds >= longest.count()) return std::chrono::nanoseconds::max();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

QV_HOT std::shared_ptr<Clock> Clock::shared() {
    // Non-owning: the registry keeps the clock alive for the life of the process.
    return std::shared_ptr<Clock>(std::shared_ptr<Clock>(), sharedClock().current.load(std::memory_order_acquire));
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    {
        SharedClock& s = sharedClock();
        std::lock_guard lock(s.mutex);
        Clock* next = clock ? clock.get() : s.owners.front().get();
        if (clock && std::find(s.owners.begin(), s.owners.end(), clock) == s.owners.end())
            s.owners.push_back(std::move(clock));
        s.current.store(next, std::memory_order_release);
    }
    ClockListener::notifyAll();
}

void ClockListener::add(ClockListener* listener) {
    ListenerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.listeners.push_back(listener);
}

void ClockListener::remove(ClockListener* listener) {
    ListenerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.listeners, listener);
}

void ClockListener::notifyAll() {
    // Holding the registry lock while notifying is what lets remove() promise no call after it.
    ListenerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (ClockListener* listener : r.listeners) listener->clockDidChange();
}

QV_HOT Clock::TimePoint RealClock::now() const {
    return std::chrono::steady_clock::now();
}

QV_HOT double RealClock::absoluteTime() const {
    const auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceUnix).count() - kAbsoluteEpochOffset;
}

void Clock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 std::optional<TimePoint> deadline) const {
    if (deadline)
        cv.wait_until(lock, *deadline);
    else
        cv.wait(lock);
}

VirtualClock::VirtualClock() : VirtualClock(TimePoint{} + std::chrono::hours(1), 757382400.0) {}

VirtualClock::VirtualClock(TimePoint start, double absoluteTime)
    : now_(start), absoluteTime_(absoluteTime) {}

Clock::TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double VirtualClock::absoluteTime() const {
    std::lock_guard lock(mutex_);
    return absoluteTime_;
}

void VirtualClock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::optional<TimePoint> deadline) const {
    // The caller holds its own lock while it compares now() with the deadline, and advance()
    // takes that lock (through clockDidChange) before notifying, so no advance slips between the
    // caller's check and this wait.
    if (deadline && now() >= *deadline) return;
    cv.wait(lock);
}

void VirtualClock::advance(std::chrono::nanoseconds step) {
    if (step <= std::chrono::nanoseconds::zero()) return;
    {
        std::lock_guard lock(mutex_);
        const auto ticks = std::chrono::duration_cast<TimePoint::duration>(step);
        now_ = ticks > TimePoint::max() - now_ ? TimePoint::max() : now_ + ticks;
        absoluteTime_ += std::chrono::duration<double>(step).count();
    }
    ClockListener::notifyAll();
}

void VirtualClock::jumpWhenIdle(TimePoint target) {
    {
        std::lock_guard lock(mutex_);
        if (target <= now_) return;
        absoluteTime_ += std::chrono::duration<double>(target - now_).count();
        now_ = target;
    }
    ClockListener::notifyAll();
}

void VirtualClock::setAbsoluteTime(double secondsSince2001) {
    std::lock_guard lock(mutex_);
    absoluteTime_ = secondsSince2001;
}

}  // namespace Platform
