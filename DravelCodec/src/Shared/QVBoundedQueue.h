#pragma once
// QVBoundedQueue: the codec's output queue, a blocking first-in-first-out queue of at most
// capacity untyped pointers (in practice QVCompressedTile*).
//
// Producers (the compressor's workers) wait while it is full; consumers (the video service's
// meter thread) wait while it is empty. Any thread may call any function. Closing wakes every
// waiter: producers get false and keep their item, consumers drain what is left and then get
// null. Freeing does not free queued items, and must not overlap any other call on the handle.

#include <cstdint>

struct QVBoundedQueue;

// A queue of capacity slots (a capacity of 0 counts as 1); null when memory runs out.
QVBoundedQueue* QVBoundedQueue_New(uint32_t capacity);
// Nothing for null.
void QVBoundedQueue_Free(QVBoundedQueue* queue);
// Waits for a free slot and appends item. False (item not taken) for null or once closed.
bool QVBoundedQueue_Enqueue(QVBoundedQueue* queue, void* item);
// Waits for an item and removes the front one. Null for null, or once closed and empty.
void* QVBoundedQueue_Dequeue(QVBoundedQueue* queue);
// The number of queued items; 0 for null.
uint32_t QVBoundedQueue_Count(QVBoundedQueue* queue);
// Wakes every waiter; later enqueues fail, dequeues return what is left, then null.
void QVBoundedQueue_Close(QVBoundedQueue* queue);
bool QVBoundedQueue_IsClosed(QVBoundedQueue* queue);
