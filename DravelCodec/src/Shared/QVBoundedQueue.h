#pragma once
// QVBoundedQueue: the codec's output queue, a blocking first-in-first-out queue of at most
// capacity untyped pointers (in practice QVCompressedTile*).
//
// Producers (the compressor's workers) wait while it is full, or take back what finds no room; consumers (the video service's
// meter thread) wait while it is empty. Any thread may call any function. Closing wakes every
// waiter: producers get false and keep their item, consumers drain what is left and then get
// null. Freeing does not free queued items, and must not overlap any other call on the handle.
//
// Wake-ups cost a system call and a context switch each, so they are rationed: a waiting
// consumer is woken only when the queue goes from empty to non-empty (a batch of items counts
// once), and the waiting producers only when the queue has drained to half (all of them: a
// chain of one wake-up after another would serialise them) or when a producer got in and left
// room. Producers that hand over runs of items with
// QVBoundedQueue_EnqueueBatch, and consumers that take what is waiting with
// QVBoundedQueue_DequeueBatch, pay one wake-up per run instead of one per item. A consumer that
// took items within the last millisecond, while no producer slept on the full queue, and finds
// the queue empty naps (50 us at a time) instead of sleeping: while runs keep coming nobody wakes
// it, unless the queue fills. A producer
// that finds the queue full while a consumer is taking items (it took some within the last
// 20 us) first watches it for up to 20 us without the lock, and sleeps only when no room came.
//
// A run that waits at the back (QVBoundedQueue_EnqueueRun, QVBoundedQueue_PostRun) keeps its
// place: nothing enqueued after it, by any producer, goes in before its last item.

#include <atomic>
#include <cstdint>

struct QVBoundedQueue;

// A run handed over with QVBoundedQueue_PostRun. The caller makes and owns it, and leaves it
// alone from the post until QVBoundedQueue_WaitRun returns; its fields are the queue's.
struct QVBoundedQueueRun {
    void* const* items = nullptr;
    uint32_t count = 0;
    uint32_t done = 0;                 // taken so far
    std::atomic<bool> waiting{false};  // part of it waits to be taken, and the queue is open
    QVBoundedQueueRun* next = nullptr;
};

// What a queue has done since it was made, for benchmarks and tests.
struct QVBoundedQueueStats {
    uint64_t enqueued;       // items taken in
    uint64_t consumerWaits;  // times a consumer found the queue empty and slept
    uint64_t producerWaits;  // times a producer found the queue full and slept
    uint64_t wakeUps;        // notifications sent to a sleeping consumer or producer
};

// A queue of capacity slots (a capacity of 0 counts as 1); null when memory runs out.
QVBoundedQueue* QVBoundedQueue_New(uint32_t capacity);
// Nothing for null.
void QVBoundedQueue_Free(QVBoundedQueue* queue);
// How recently a consumer must have taken items to nap on the empty queue (1 ms by default; 0:
// never naps). Negative values are ignored.
void QVBoundedQueue_SetNapWindow(QVBoundedQueue* queue, int64_t nanoseconds);
// Waits for a free slot and appends item. False (item not taken) for null or once closed.
bool QVBoundedQueue_Enqueue(QVBoundedQueue* queue, void* item);
// Appends items[0...count) in order, as many at a time as there is room for, waiting while the
// queue is full. Returns how many were taken: fewer than count only once the queue is closed
// (or for null), and then items[taken...count) stay the caller's.
uint32_t QVBoundedQueue_EnqueueBatch(QVBoundedQueue* queue, void* const* items, uint32_t count);
// As QVBoundedQueue_EnqueueBatch, but a run that does not fit waits whole, at the back, and is
// taken by the consumers: a consumer's take continues from the run once the queued items are
// gone, and its next items fill the room the take leaves. The producer sleeps once, until the
// last of the run is queued or taken, instead of once per queueful; the queue still holds at
// most its capacity. Returns how many were taken, fewer than count only once closed.
uint32_t QVBoundedQueue_EnqueueRun(QVBoundedQueue* queue, void* const* items, uint32_t count);
// The first half of QVBoundedQueue_EnqueueRun: appends what fits of items[0...count) and leaves
// the rest waiting in run for the consumers, without waiting. Returns how many went in now. When
// that is fewer than count and the queue is open, run waits: it and items[0...count) must stay
// valid and unchanged until QVBoundedQueue_WaitRun(queue, run) has returned. 0 for null, once
// closed, and for a run that still waits (left as it is).
uint32_t QVBoundedQueue_PostRun(QVBoundedQueue* queue, QVBoundedQueueRun* run, void* const* items, uint32_t count);
// Waits until no part of the posted run waits any more (all of it taken, or the queue closed)
// and returns how many of its items were taken: fewer than its count only once closed, and then
// the rest stays the caller's. The run is then the caller's again. At once for a run that does
// not wait, and for a null queue.
uint32_t QVBoundedQueue_WaitRun(QVBoundedQueue* queue, QVBoundedQueueRun* run);
// Whether part of run still waits to be taken; without the lock, for polling. False for null.
bool QVBoundedQueue_RunWaiting(const QVBoundedQueueRun* run);
// Appends what fits of items[0...count) in order without waiting, and returns how many: those
// after stay the caller's. 0 for null or once closed, when closed is set (when given).
uint32_t QVBoundedQueue_TryEnqueueBatch(QVBoundedQueue* queue, void* const* items, uint32_t count, bool* closed);
// Waits for an item and removes the front one. Null for null, or once closed and empty.
void* QVBoundedQueue_Dequeue(QVBoundedQueue* queue);
// Waits for an item, then removes up to max items from the front into out, in order. Returns how
// many; 0 for null, for a max of 0, or once closed and empty.
uint32_t QVBoundedQueue_DequeueBatch(QVBoundedQueue* queue, void** out, uint32_t max);
// The number of queued items; 0 for null.
uint32_t QVBoundedQueue_Count(QVBoundedQueue* queue);
// The most items it holds (at least 1); 0 for null.
uint32_t QVBoundedQueue_Capacity(QVBoundedQueue* queue);
// Whether a consumer sleeps on the empty queue, so that the next enqueue pays a wake-up; read
// without the lock, so only a hint. False for null.
bool QVBoundedQueue_ConsumerAsleep(QVBoundedQueue* queue);
// Wakes every waiter; later enqueues fail, dequeues return what is left, then null. Runs still
// waiting stop waiting: what they had not given stays their producers'.
void QVBoundedQueue_Close(QVBoundedQueue* queue);
bool QVBoundedQueue_IsClosed(QVBoundedQueue* queue);
// Zeros for null.
QVBoundedQueueStats QVBoundedQueue_Stats(QVBoundedQueue* queue);
