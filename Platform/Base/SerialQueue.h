#pragma once
// SerialQueue: a named thread that runs submitted work one piece at a time, in submission order.
// TimerSource: a repeating timer whose handler runs on a SerialQueue, between pieces of work.
//
// Ownership: a queue is held through std::shared_ptr (create()); its thread keeps what it needs
// alive on its own, so the last reference may drop anywhere, even on the queue itself. Timer
// sources belong to the object their handler calls: destroying the source cancels it.
// Time: timer deadlines are measured on Clock::shared(), so a VirtualClock drives them in tests.
#include <Platform/Base/Clock.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

class SerialQueue {
public:
    // Starts the queue's thread, named `label` (the system name is cut to 15 bytes).
    static std::shared_ptr<SerialQueue> create(std::string label);
    // shutdown(), except that on the queue's own thread the drain finishes after this returns
    // and the thread ends on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Any thread. Queues work behind everything submitted before; false, and the work dropped,
    // once shutdown has begun.
    bool async(std::function<void()> work);
    // Any thread. Runs work on the queue and waits until it returned; on the queue itself it runs
    // at once (no deadlock). False, and the work not run, once shutdown has begun.
    bool sync(const std::function<void()>& work);
    // Whether the caller is running on this queue's thread.
    bool isCurrent() const;

    // Refuses new work, runs every piece already queued (drain), cancels every timer source and,
    // off the queue, joins the thread. Idempotent; any thread.
    void shutdown();

    struct State;  // shared with the thread and the timer sources

private:
    friend class TimerSource;
    explicit SerialQueue(std::string label);

    const std::string label_;
    std::shared_ptr<State> state_;
};

// A repeating timer on a queue. Created suspended; start() arms it. Each fire runs handler on
// the queue; fires never overlap and never come early. A fire that is late by more than an
// interval skips the missed ones instead of catching up. Leeway is how late a fire may be; this
// queue aims at the fire date itself and takes leeway only as a hint. Thread-safe.
class TimerSource {
public:
    // interval is at least 100 us (shorter values are raised to it).
    TimerSource(std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds interval,
                std::chrono::nanoseconds leeway, std::function<void()> handler);
    // cancel().
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // Arms the timer: the first fire is firstDelay from now on the shared clock (0 = at once),
    // then every interval. Ignored once cancelled or already started.
    void start(std::chrono::nanoseconds firstDelay = std::chrono::nanoseconds(0));
    // No fire starts after this returns. Called off the queue while the handler runs, it waits
    // for the handler to return (so do not hold a lock the handler takes); on the queue, or from
    // inside the handler, it returns at once. Releases the handler. Idempotent.
    void cancel();
    bool isCancelled() const;
    // Number of fires so far.
    std::uint64_t fireCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Platform
