#include "QVBoundedQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

// The default nap window; see napsOnEmpty.
constexpr int64_t kNapWindowNs = 1'000'000;

struct QVBoundedQueue {
    explicit QVBoundedQueue(uint32_t capacity) : capacity(capacity ? capacity : 1) {}

    const uint32_t capacity;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::deque<void*> items;
    // items.size() and when a consumer last took items (steady clock, ns), written under the
    // lock, for producers that watch a full queue without it.
    std::atomic<size_t> count{0};
    std::atomic<int64_t> lastTaken{0};
    // When a producer last slept on the full queue (steady clock, ns); under the lock.
    int64_t lastProducerSleep = INT64_MIN / 2;
    bool closed = false;
    // Threads asleep on notFull and notEmpty. Nobody is notified while nobody sleeps.
    uint32_t waitingProducers = 0;
    uint32_t waitingConsumers = 0;
    // Consumers napping on notEmpty: they wake by themselves, and are notified only when the
    // queue fills.
    uint32_t nappingConsumers = 0;
    // How recent a take (and how old a producer's sleep) makes an empty queue worth a nap.
    int64_t napWindowNs = kNapWindowNs;
    // waitingConsumers > 0, written under the lock, for producers that look without it.
    std::atomic<bool> consumerAsleep{false};
    QVBoundedQueueStats stats{};
    // Runs waiting for room, oldest first, and their producers' wake-up once one stops waiting.
    // While a run waits the queue is full: every take refills the room it leaves from the runs.
    QVBoundedQueueRun* runs = nullptr;
    QVBoundedQueueRun** runsEnd = &runs;
    std::condition_variable runIn;
    uint32_t runWaiters = 0;  // producers asleep on runIn
};

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves what fits of items[0...count) into the queue; the caller holds the lock and the queue is
// open. Returns how many went in and whether a sleeping consumer must be woken (the queue was
// empty) and whether the next sleeping producer may follow (room is left).
struct Pushed {
    uint32_t taken;
    bool wakeConsumer;
    bool wakeProducer;
};

Pushed pushLocked(QVBoundedQueue* queue, void* const* items, uint32_t count) {
    const bool wasEmpty = queue->items.empty();
    // Nothing goes in before a waiting run's last item.
    const uint32_t room =
        queue->runs ? 0 : queue->capacity - uint32_t(std::min<size_t>(queue->items.size(), queue->capacity));
    const uint32_t taken = std::min(room, count);
    queue->items.insert(queue->items.end(), items, items + taken);
    queue->count.store(queue->items.size(), std::memory_order_relaxed);
    queue->stats.enqueued += taken;
    const bool filled = taken > 0 && queue->items.size() >= queue->capacity;
    const bool wakeConsumer =
        (taken > 0 && wasEmpty && queue->waitingConsumers > 0) || (filled && queue->nappingConsumers > 0);
    const bool wakeProducer = queue->waitingProducers > 0 && queue->items.size() < queue->capacity;
    queue->stats.wakeUps += uint32_t(wakeConsumer) + uint32_t(wakeProducer);
    return {taken, wakeConsumer, wakeProducer};
}

void notifyPushed(QVBoundedQueue* queue, const Pushed& pushed) {
    if (pushed.wakeConsumer) queue->notEmpty.notify_one();
    if (pushed.wakeProducer) queue->notFull.notify_one();
}

// Removes up to max items into out; the caller holds the lock and the queue is not empty.
// Every drain from full passes through half, so waiting producers are always woken there; a
// consumer that leaves items behind lets the next sleeping consumer take them.
struct Popped {
    uint32_t taken;
    bool wakeProducer;
    bool wakeConsumer;
};

Popped popLocked(QVBoundedQueue* queue, void** out, uint32_t max) {
    const size_t before = queue->items.size();
    const uint32_t taken = uint32_t(std::min<size_t>(before, max));
    std::copy_n(queue->items.begin(), taken, out);
    queue->items.erase(queue->items.begin(), queue->items.begin() + taken);
    queue->count.store(queue->items.size(), std::memory_order_relaxed);
    queue->lastTaken.store(nowNs(), std::memory_order_relaxed);
    const size_t half = queue->capacity / 2, after = queue->items.size();
    const bool wakeProducer = queue->waitingProducers > 0 && before > half && after <= half;
    const bool wakeConsumer = queue->waitingConsumers > 0 && after > 0;
    return {taken, wakeProducer, wakeConsumer};
}

// Moves waiting runs' items, oldest first, into out[0...max) (a consumer's take after what was
// queued) or, without out, into the queue's free room; the caller holds the lock and the queue is
// open. Returns how many were moved and whether a run got all in (its producer may be waiting).
struct Moved {
    uint32_t taken;
    bool runIn;
};

Moved takeFromRunsLocked(QVBoundedQueue* queue, void** out, uint32_t max) {
    Moved moved{0, false};
    while (queue->runs && moved.taken < max) {
        QVBoundedQueueRun* run = queue->runs;
        const uint32_t n = std::min(max - moved.taken, run->count - run->done);
        void* const* from = run->items + run->done;
        if (out)
            std::copy_n(from, n, out + moved.taken);
        else
            queue->items.insert(queue->items.end(), from, from + n);
        run->done += n;
        moved.taken += n;
        if (run->done < run->count) break;
        queue->runs = run->next;
        if (!queue->runs) queue->runsEnd = &queue->runs;
        run->next = nullptr;
        run->waiting.store(false, std::memory_order_release);
        moved.runIn = true;
    }
    queue->count.store(queue->items.size(), std::memory_order_relaxed);
    queue->stats.enqueued += moved.taken;
    return moved;
}

// A producer that finds the queue full while a consumer is taking items (it took some within the
// last kWatchNs) watches it, without the lock, for at most kWatchNs: room then comes within
// microseconds, and a sleep would cost a wake-up on both sides.
constexpr int64_t kWatchNs = 20'000;

// A consumer that keeps up (it took items within the last kNapWindowNs, and no producer slept on
// the full queue meanwhile) and finds the queue empty naps for kNap at a time instead of sleeping
// until notified: more items are then coming, and their producer hands them over without paying
// a wake-up (a system call and, with the consumer's core idle, an interrupt to it: tens of
// microseconds on a virtual machine) per run. A queue that fills wakes a napping consumer at
// once. A consumer that falls behind sleeps and is woken by the first item, as it drains best.
constexpr auto kNap = std::chrono::microseconds(50);

// Under the lock.
bool napsOnEmpty(const QVBoundedQueue* queue) {
    const int64_t now = nowNs();
    return now - queue->lastTaken.load(std::memory_order_relaxed) <= queue->napWindowNs &&
           now - queue->lastProducerSleep > queue->napWindowNs;
}

void watchForRoom(QVBoundedQueue* queue) {
    const int64_t start = nowNs();
    if (start - queue->lastTaken.load(std::memory_order_relaxed) > kWatchNs) return;
    while (queue->count.load(std::memory_order_relaxed) >= queue->capacity && nowNs() - start <= kWatchNs) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

QVBoundedQueue* QVBoundedQueue_New(uint32_t capacity) {
    return new (std::nothrow) QVBoundedQueue(capacity);
}

void QVBoundedQueue_SetNapWindow(QVBoundedQueue* queue, int64_t nanoseconds) {
    if (!queue || nanoseconds < 0) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->napWindowNs = nanoseconds;
}

void QVBoundedQueue_Free(QVBoundedQueue* queue) {
    delete queue;
}

bool QVBoundedQueue_Enqueue(QVBoundedQueue* queue, void* item) {
    return QVBoundedQueue_EnqueueBatch(queue, &item, 1) == 1;
}

uint32_t QVBoundedQueue_EnqueueBatch(QVBoundedQueue* queue, void* const* items, uint32_t count) {
    if (!queue) return 0;
    uint32_t done = 0;
    while (done < count) {
        Pushed pushed{};
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            bool watched = false;
            while (!queue->closed && (queue->items.size() >= queue->capacity || queue->runs)) {
                if (!watched) {  // then look again: the queue may have drained meanwhile
                    watched = true;
                    lock.unlock();
                    watchForRoom(queue);
                    lock.lock();
                    continue;
                }
                queue->lastProducerSleep = nowNs();
                ++queue->waitingProducers;
                ++queue->stats.producerWaits;
                queue->notFull.wait(lock);
                --queue->waitingProducers;
            }
            if (queue->closed) break;
            pushed = pushLocked(queue, items + done, count - done);
        }
        done += pushed.taken;
        notifyPushed(queue, pushed);
    }
    return done;
}

namespace {

// Appends what fits and links the rest of run at the back; the caller holds the lock, the queue
// is open and run, which does not wait, has no next.
Pushed postLocked(QVBoundedQueue* queue, QVBoundedQueueRun* run, void* const* items, uint32_t count) {
    const Pushed pushed = pushLocked(queue, items, count);
    run->items = items;
    run->count = count;
    run->done = pushed.taken;
    if (pushed.taken < count) {
        *queue->runsEnd = run;
        queue->runsEnd = &run->next;
        run->waiting.store(true, std::memory_order_relaxed);
        // The consumer is behind: it drains best sleeping until the next item, not napping.
        queue->lastProducerSleep = nowNs();
    }
    return pushed;
}

// Sleeps until run waits no more and returns how much of it was taken; under lock.
uint32_t waitLocked(QVBoundedQueue* queue, std::unique_lock<std::mutex>& lock, QVBoundedQueueRun* run) {
    if (run->waiting.load(std::memory_order_relaxed)) {
        ++queue->stats.producerWaits;
        ++queue->runWaiters;
        queue->runIn.wait(lock, [run] { return !run->waiting.load(std::memory_order_relaxed); });
        --queue->runWaiters;
    }
    return run->done;
}

}  // namespace

uint32_t QVBoundedQueue_EnqueueRun(QVBoundedQueue* queue, void* const* items, uint32_t count) {
    if (!queue) return 0;
    QVBoundedQueueRun run;
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (queue->closed) return 0;
    const Pushed pushed = postLocked(queue, &run, items, count);
    if (run.waiting.load(std::memory_order_relaxed)) {
        // The producer sleeps once; consumers take the run from here on.
        if (pushed.wakeConsumer) queue->notEmpty.notify_one();
        return waitLocked(queue, lock, &run);
    }
    lock.unlock();
    notifyPushed(queue, pushed);
    return count;
}

uint32_t QVBoundedQueue_PostRun(QVBoundedQueue* queue, QVBoundedQueueRun* run, void* const* items, uint32_t count) {
    // A run that waits is still the queue's; any other is the caller's, and records this post.
    if (!run || run->waiting.load(std::memory_order_acquire)) return 0;
    run->items = items;
    run->count = count;
    run->done = 0;
    run->next = nullptr;
    if (!queue) return 0;
    Pushed pushed{};
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed) return 0;
        pushed = postLocked(queue, run, items, count);
    }
    notifyPushed(queue, pushed);
    return pushed.taken;
}

uint32_t QVBoundedQueue_WaitRun(QVBoundedQueue* queue, QVBoundedQueueRun* run) {
    if (!run) return 0;
    // A run stops waiting under the lock, after its last count: this read sees that count.
    if (!queue || !run->waiting.load(std::memory_order_acquire)) return run->done;
    std::unique_lock<std::mutex> lock(queue->mutex);
    return waitLocked(queue, lock, run);
}

bool QVBoundedQueue_RunWaiting(const QVBoundedQueueRun* run) {
    return run && run->waiting.load(std::memory_order_acquire);
}

uint32_t QVBoundedQueue_TryEnqueueBatch(QVBoundedQueue* queue, void* const* items, uint32_t count, bool* closed) {
    if (closed) *closed = !queue;
    if (!queue) return 0;
    Pushed pushed{};
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed) {
            if (closed) *closed = true;
            return 0;
        }
        pushed = pushLocked(queue, items, count);
    }
    notifyPushed(queue, pushed);
    return pushed.taken;
}

void* QVBoundedQueue_Dequeue(QVBoundedQueue* queue) {
    void* item = nullptr;
    return QVBoundedQueue_DequeueBatch(queue, &item, 1) == 1 ? item : nullptr;
}

uint32_t QVBoundedQueue_DequeueBatch(QVBoundedQueue* queue, void** out, uint32_t max) {
    if (!queue || max == 0) return 0;
    Popped popped{};
    bool runIn = false;
    {
        std::unique_lock<std::mutex> lock(queue->mutex);
        while (!queue->closed && queue->items.empty() && !queue->runs) {
            if (napsOnEmpty(queue)) {
                ++queue->nappingConsumers;
                queue->notEmpty.wait_for(lock, kNap);
                --queue->nappingConsumers;
                continue;
            }
            ++queue->waitingConsumers;
            ++queue->stats.consumerWaits;
            queue->consumerAsleep.store(true, std::memory_order_relaxed);
            queue->notEmpty.wait(lock);
            --queue->waitingConsumers;
            queue->consumerAsleep.store(queue->waitingConsumers > 0, std::memory_order_relaxed);
        }
        if (queue->closed && queue->items.empty()) return 0;
        if (!queue->items.empty()) popped = popLocked(queue, out, max);
        if (!queue->closed && queue->runs) {
            // What was queued came first; the rest of the take comes straight from the waiting
            // runs, and their next items fill the room it leaves.
            const Moved direct = popped.taken < max ? takeFromRunsLocked(queue, out + popped.taken, max - popped.taken)
                                                    : Moved{0, false};
            popped.taken += direct.taken;
            const uint32_t room = queue->capacity - uint32_t(std::min<size_t>(queue->items.size(), queue->capacity));
            runIn = (direct.runIn | takeFromRunsLocked(queue, nullptr, room).runIn) && queue->runWaiters > 0;
            queue->lastTaken.store(nowNs(), std::memory_order_relaxed);
            // The room is refilled while a run waits: producers would find none.
            if (queue->runs) popped.wakeProducer = false;
        }
        queue->stats.wakeUps += uint32_t(runIn) + uint32_t(popped.wakeConsumer) +
                                (popped.wakeProducer ? queue->waitingProducers : 0);
    }
    if (runIn) queue->runIn.notify_all();
    // Every producer waiting on a full queue may go in now; those that find no room sleep again.
    if (popped.wakeProducer) queue->notFull.notify_all();
    if (popped.wakeConsumer) queue->notEmpty.notify_one();
    return popped.taken;
}

uint32_t QVBoundedQueue_Count(QVBoundedQueue* queue) {
    if (!queue) return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return uint32_t(queue->items.size());
}

uint32_t QVBoundedQueue_Capacity(QVBoundedQueue* queue) {
    return queue ? queue->capacity : 0;
}

bool QVBoundedQueue_ConsumerAsleep(QVBoundedQueue* queue) {
    return queue && queue->consumerAsleep.load(std::memory_order_relaxed);
}

void QVBoundedQueue_Close(QVBoundedQueue* queue) {
    if (!queue) return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->closed = true;
        // Waiting runs end here, with what they gave.
        for (QVBoundedQueueRun* run = queue->runs; run;) {
            QVBoundedQueueRun* next = run->next;
            run->next = nullptr;
            run->waiting.store(false, std::memory_order_release);
            run = next;
        }
        queue->runs = nullptr;
        queue->runsEnd = &queue->runs;
    }
    queue->runIn.notify_all();
    queue->notFull.notify_all();
    queue->notEmpty.notify_all();
}

bool QVBoundedQueue_IsClosed(QVBoundedQueue* queue) {
    if (!queue) return true;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->closed;
}

QVBoundedQueueStats QVBoundedQueue_Stats(QVBoundedQueue* queue) {
    if (!queue) return {};
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->stats;
}
