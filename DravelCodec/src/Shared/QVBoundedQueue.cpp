#include "QVBoundedQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

struct QVBoundedQueue {
    explicit QVBoundedQueue(uint32_t capacity) : capacity(capacity ? capacity : 1) {}

    const uint32_t capacity;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::deque<void*> items;
    bool closed = false;
    // Producers waiting for room. The consumer wakes one when the queue has drained to half, and
    // each producer that gets in wakes the next while there is room: a consumer that woke a
    // producer for every item taken would pay a system call and a context switch per item.
    uint32_t waitingProducers = 0;
};

QVBoundedQueue* QVBoundedQueue_New(uint32_t capacity) {
    return new (std::nothrow) QVBoundedQueue(capacity);
}

void QVBoundedQueue_Free(QVBoundedQueue* queue) {
    delete queue;
}

bool QVBoundedQueue_Enqueue(QVBoundedQueue* queue, void* item) {
    if (!queue) return false;
    bool wakeNext = false;
    {
        std::unique_lock<std::mutex> lock(queue->mutex);
        while (!queue->closed && queue->items.size() >= queue->capacity) {
            ++queue->waitingProducers;
            queue->notFull.wait(lock);
            --queue->waitingProducers;
        }
        if (queue->closed) return false;
        queue->items.push_back(item);
        wakeNext = queue->waitingProducers > 0 && queue->items.size() < queue->capacity;
    }
    queue->notEmpty.notify_one();
    if (wakeNext) queue->notFull.notify_one();
    return true;
}

void* QVBoundedQueue_Dequeue(QVBoundedQueue* queue) {
    if (!queue) return nullptr;
    void* item = nullptr;
    bool wakeProducers = false;
    {
        std::unique_lock<std::mutex> lock(queue->mutex);
        queue->notEmpty.wait(lock, [queue] { return queue->closed || !queue->items.empty(); });
        if (queue->items.empty()) return nullptr;
        item = queue->items.front();
        queue->items.pop_front();
        // Every drain from full passes through half, so a waiting producer is always woken.
        wakeProducers = queue->waitingProducers > 0 && queue->items.size() == queue->capacity / 2;
    }
    if (wakeProducers) queue->notFull.notify_one();
    return item;
}

uint32_t QVBoundedQueue_Count(QVBoundedQueue* queue) {
    if (!queue) return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return uint32_t(queue->items.size());
}

void QVBoundedQueue_Close(QVBoundedQueue* queue) {
    if (!queue) return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->closed = true;
    }
    queue->notFull.notify_all();
    queue->notEmpty.notify_all();
}

bool QVBoundedQueue_IsClosed(QVBoundedQueue* queue) {
    if (!queue) return true;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->closed;
}
