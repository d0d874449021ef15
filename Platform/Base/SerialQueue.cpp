#include "SerialQueue.h"

#include <Platform/Base/Thread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

namespace {
constexpr std::chrono::nanoseconds kMinimumInterval = std::chrono::microseconds(100);
}

struct TimerSource::State {
    std::weak_ptr<SerialQueue::State> queue;
    std::chrono::nanoseconds interval;
    std::chrono::nanoseconds leeway;
    // Guarded by the queue's mutex.
    std::function<void()> handler;
    Clock::TimePoint due{};
    bool armed = false;
    bool cancelled = false;
    bool firing = false;
    std::uint64_t fires = 0;
    // Used on its own once the queue is gone.
    std::mutex fallbackMutex;
};

struct SerialQueue::State final : ClockListener {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // a timer fire ended
    std::deque<std::function<void()>> work;
    std::vector<std::shared_ptr<TimerSource::State>> timers;
    bool accepting = true;
    bool finished = false;
    bool timerTurn = true;
    std::thread::id threadId;
    std::thread thread;
    std::mutex joinMutex;

    void clockDidChange() override {
        std::lock_guard lock(mutex);
        wake.notify_all();
    }

    void run() {
        setCurrentThreadName(label);
        std::unique_lock lock(mutex);
        for (;;) {
            const std::shared_ptr<Clock> clock = Clock::shared();
            const Clock::TimePoint now = clock->now();
            std::shared_ptr<TimerSource::State> dueTimer;
            std::optional<Clock::TimePoint> nextDue;
            for (const auto& t : timers) {
                if (!t->armed || t->cancelled) continue;
                if (t->due <= now) {
                    if (!dueTimer || t->due < dueTimer->due) dueTimer = t;
                } else if (!nextDue || t->due < *nextDue) {
                    nextDue = t->due;
                }
            }
            // Timers and work take turns so neither starves the other.
            if (!work.empty() && !(dueTimer && timerTurn)) {
                auto job = std::move(work.front());
                work.pop_front();
                timerTurn = true;
                lock.unlock();
                job();
                job = nullptr;  // captured state dies off the lock
                lock.lock();
                continue;
            }
            if (dueTimer) {
                timerTurn = false;
                fire(dueTimer, now, lock);
                continue;
            }
            if (!accepting) break;
            clock->wait(wake, lock, nextDue);
        }
        for (const auto& t : timers) {
            t->cancelled = true;
            t->handler = nullptr;
        }
        timers.clear();
        finished = true;
        idle.notify_all();
    }

    void fire(const std::shared_ptr<TimerSource::State>& timer, Clock::TimePoint now,
              std::unique_lock<std::mutex>& lock) {
        // Next fire date on the schedule, skipping fires missed by more than an interval.
        Clock::TimePoint next = timer->due + timer->interval;
        if (next <= now) next += ((now - next) / timer->interval + 1) * timer->interval;
        timer->due = next;
        timer->firing = true;
        ++timer->fires;
        std::function<void()> handler = timer->handler;
        lock.unlock();
        if (handler) handler();
        handler = nullptr;
        lock.lock();
        timer->firing = false;
        idle.notify_all();
    }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->label = label_;
    ClockListener::add(state_.get());
    std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    state->thread = std::thread([state] {
        state->run();
        ClockListener::remove(state.get());
    });
    state->threadId = state->thread.get_id();
}

SerialQueue::~SerialQueue() {
    shutdown();
}

bool SerialQueue::async(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return false;
    state_->work.push_back(std::move(work));
    state_->wake.notify_all();
    return true;
}

bool SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->accepting) return false;
        }
        work();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    const bool queued = async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    if (!queued) return false;
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    return true;
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->threadId;
}

void SerialQueue::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->accepting = false;
        state_->wake.notify_all();
    }
    std::lock_guard join(state_->joinMutex);
    if (!state_->thread.joinable()) return;
    if (isCurrent()) {
        // The thread drains and ends on its own; it holds the state.
        state_->thread.detach();
        return;
    }
    state_->thread.join();
}

TimerSource::TimerSource(std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds interval,
                         std::chrono::nanoseconds leeway, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->queue = queue ? queue->state_ : nullptr;
    state_->interval = std::max(interval, kMinimumInterval);
    state_->leeway = std::max(leeway, std::chrono::nanoseconds(0));
    state_->handler = std::move(handler);
    if (!queue) {
        state_->cancelled = true;
        state_->handler = nullptr;
    }
}

TimerSource::~TimerSource() {
    cancel();
}

void TimerSource::start(std::chrono::nanoseconds firstDelay) {
    const std::shared_ptr<SerialQueue::State> queue = state_->queue.lock();
    if (!queue) return;
    std::lock_guard lock(queue->mutex);
    if (state_->cancelled || state_->armed || !queue->accepting) return;
    const std::optional<Clock::TimePoint> due = Clock::shared()->deadlineAfter(std::max(firstDelay, std::chrono::nanoseconds(0)));
    if (!due) return;
    state_->due = *due;
    state_->armed = true;
    queue->timers.push_back(state_);
    queue->wake.notify_all();
}

void TimerSource::cancel() {
    const std::shared_ptr<SerialQueue::State> queue = state_->queue.lock();
    std::function<void()> dropped;
    if (!queue) {
        std::lock_guard lock(state_->fallbackMutex);
        state_->cancelled = true;
        dropped = std::move(state_->handler);
        return;
    }
    std::unique_lock lock(queue->mutex);
    state_->cancelled = true;
    dropped = std::move(state_->handler);
    std::erase(queue->timers, state_);
    if (std::this_thread::get_id() != queue->threadId) {
        queue->idle.wait(lock, [&] { return !state_->firing || queue->finished; });
    }
    lock.unlock();
}

bool TimerSource::isCancelled() const {
    const std::shared_ptr<SerialQueue::State> queue = state_->queue.lock();
    if (!queue) return true;
    std::lock_guard lock(queue->mutex);
    return state_->cancelled;
}

std::uint64_t TimerSource::fireCount() const {
    const std::shared_ptr<SerialQueue::State> queue = state_->queue.lock();
    if (!queue) return state_->fires;
    std::lock_guard lock(queue->mutex);
    return state_->fires;
}

}  // namespace Platform
