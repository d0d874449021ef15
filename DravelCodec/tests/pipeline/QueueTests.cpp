// The locked queue, the closable bounded output queue and the worker pool.
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/ThreadPool.h>
#include <DravelCodec/ThreadSafeQueue.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct QueueHandle {
    explicit QueueHandle(uint32_t capacity) : q(QVBoundedQueue_New(capacity)) {}
    ~QueueHandle() { QVBoundedQueue_Free(q); }
    QVBoundedQueue* q;
};

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Polls until f() holds; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 4000 && !f(); ++i) std::this_thread::sleep_for(1ms);
    return f();
}

TEST(ThreadSafeQueueTest, DequeuesInOrderAndClearTakesEverything) {
    ThreadSafeQueue<int> queue;
    EXPECT_FALSE(queue.dequeue());
    for (int i = 1; i <= 4; ++i) queue.enqueue(i);
    EXPECT_EQ(queue.dequeue(), 1);
    EXPECT_EQ(queue.clear(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.clear().empty());
}

TEST(BoundedQueueTest, FullQueueBlocksProducerUntilAnItemIsTaken) {
    QueueHandle h(2);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(h.q, item(1)));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(h.q, item(2)));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(3)));
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done) << "a third item must wait for a free slot";
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 2u);
    EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(1));
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    producer.join();
    EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(2));
    EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(3));
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 0u);
}

TEST(BoundedQueueTest, ProducersBlockedOnAFullQueueAllGetInOnceItHasDrainedToHalf) {
    QueueHandle h(8);
    for (uintptr_t i = 1; i <= 8; ++i) ASSERT_TRUE(QVBoundedQueue_Enqueue(h.q, item(i)));
    std::atomic<int> in{0};
    std::vector<std::thread> producers;
    for (uintptr_t p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(100 + p)));
            ++in;
        });
    std::this_thread::sleep_for(20ms);  // most of them wait for room by now
    for (uintptr_t i = 1; i <= 4; ++i) EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(i));
    // The consumer stops at half: each producer that gets in must let the next one in.
    const bool allIn = eventually([&] { return in.load() == 4; });
    EXPECT_TRUE(allIn);
    if (!allIn) QVBoundedQueue_Close(h.q);
    for (auto& t : producers) t.join();
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 8u);
}

TEST(BoundedQueueTest, ClosingWakesBlockedProducersAndConsumers) {
    QueueHandle full(1), empty(1);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(full.q, item(7)));
    std::promise<bool> produced;
    std::promise<void*> consumed;
    std::thread producer([&] { produced.set_value(QVBoundedQueue_Enqueue(full.q, item(8))); });
    std::thread consumer([&] { consumed.set_value(QVBoundedQueue_Dequeue(empty.q)); });
    std::this_thread::sleep_for(20ms);
    QVBoundedQueue_Close(full.q);
    QVBoundedQueue_Close(empty.q);
    producer.join();
    consumer.join();
    EXPECT_FALSE(produced.get_future().get()) << "the producer keeps its item";
    EXPECT_EQ(consumed.get_future().get(), nullptr);
    // What was queued before closing can still be drained, then the queue answers null at once.
    EXPECT_TRUE(QVBoundedQueue_IsClosed(full.q));
    EXPECT_EQ(QVBoundedQueue_Dequeue(full.q), item(7));
    EXPECT_EQ(QVBoundedQueue_Dequeue(full.q), nullptr);
    EXPECT_FALSE(QVBoundedQueue_Enqueue(full.q, item(9)));
}

TEST(BoundedQueueTest, NullHandleAndZeroCapacity) {
    EXPECT_FALSE(QVBoundedQueue_Enqueue(nullptr, item(1)));
    EXPECT_EQ(QVBoundedQueue_Dequeue(nullptr), nullptr);
    EXPECT_EQ(QVBoundedQueue_Count(nullptr), 0u);
    QVBoundedQueue_Free(nullptr);
    QueueHandle h(0);  // counts as one slot rather than blocking every producer for ever
    EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(1)));
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 1u);
}

TEST(BoundedQueueTest, ManyProducersAndConsumersLoseNothing) {
    QueueHandle h(3);
    constexpr uintptr_t kPerProducer = 500;
    std::atomic<uintptr_t> sum{0};
    std::vector<std::thread> threads;
    for (uintptr_t p = 0; p < 3; ++p)
        threads.emplace_back([&, p] {
            for (uintptr_t i = 1; i <= kPerProducer; ++i) QVBoundedQueue_Enqueue(h.q, item(p * kPerProducer + i));
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            while (void* v = QVBoundedQueue_Dequeue(h.q)) sum += reinterpret_cast<uintptr_t>(v);
        });
    for (int p = 0; p < 3; ++p) threads[p].join();
    EXPECT_TRUE(eventually([&] { return QVBoundedQueue_Count(h.q) == 0; }));
    QVBoundedQueue_Close(h.q);
    threads[3].join();
    threads[4].join();
    constexpr uintptr_t n = 3 * kPerProducer;
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

// A consumer asleep on an empty queue is woken once per run handed over, however long the run;
// items that arrive while it is awake cost no wake-up at all.
TEST(BoundedQueueTest, ASleepingConsumerIsWokenOncePerBatchOnTheEmptyEdge) {
    QueueHandle h(16);
    std::vector<void*> got;
    std::thread consumer([&] {
        void* out[16];
        while (got.size() < 12) {
            const uint32_t n = QVBoundedQueue_DequeueBatch(h.q, out, 16);
            if (n == 0) return;
            got.insert(got.end(), out, out + n);
        }
    });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).consumerWaits == 1; }));
    void* run[10];
    for (uintptr_t i = 0; i < 10; ++i) run[i] = item(i + 1);
    EXPECT_EQ(QVBoundedQueue_EnqueueBatch(h.q, run, 10), 10u);
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).consumerWaits == 2; }))
        << "the consumer takes the whole run and sleeps again";
    EXPECT_EQ(QVBoundedQueue_Stats(h.q).wakeUps, 1u) << "one wake-up for ten items";
    void* pair[2] = {item(11), item(12)};
    EXPECT_EQ(QVBoundedQueue_EnqueueBatch(h.q, pair, 2), 2u);
    consumer.join();
    EXPECT_EQ(QVBoundedQueue_Stats(h.q).wakeUps, 2u);
    // Nobody asleep: single items cost no wake-up either.
    EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(13)));
    EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(14)));
    void* out[4];
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 4), 2u);
    got.insert(got.end(), out, out + 2);
    const QVBoundedQueueStats stats = QVBoundedQueue_Stats(h.q);
    EXPECT_EQ(stats.enqueued, 14u);
    EXPECT_EQ(stats.wakeUps, 2u);
    for (uintptr_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], item(i + 1)) << "in order";
    EXPECT_EQ(got.size(), 14u);
}

// A consumer that keeps up naps on the empty queue rather than sleeping: runs that follow each
// other closely are taken without a wake-up each. The window is widened so that a consumer
// descheduled on a loaded machine still counts as keeping up.
TEST(BoundedQueueTest, AConsumerThatKeepsUpIsNotWokenForEachRun) {
    for (const bool naps : {true, false}) {
        SCOPED_TRACE(naps ? "naps" : "no naps");
        QueueHandle h(8);
        QVBoundedQueue_SetNapWindow(h.q, naps ? int64_t(60'000'000'000) : 0);
        std::atomic<uint32_t> taken{0};
        std::thread consumer([&] {
            void* out[8];
            while (const uint32_t n = QVBoundedQueue_DequeueBatch(h.q, out, 8)) taken += n;
        });
        constexpr uint32_t kRuns = 200;
        void* run[2] = {item(1), item(2)};
        for (uint32_t r = 0; r < kRuns; ++r) {
            ASSERT_EQ(QVBoundedQueue_EnqueueBatch(h.q, run, 2), 2u);
            while (taken.load() < 2 * (r + 1)) std::this_thread::yield();
        }
        const QVBoundedQueueStats stats = QVBoundedQueue_Stats(h.q);
        // Napping, only the first run may find the consumer asleep; without naps, every sleep but one
        // still going on was ended by a wake-up.
        if (naps) EXPECT_LE(stats.wakeUps, 1u);
        else EXPECT_GE(stats.wakeUps + 1, stats.consumerWaits);
        QVBoundedQueue_Close(h.q);
        consumer.join();
        EXPECT_EQ(QVBoundedQueue_Stats(h.q).enqueued, 2 * kRuns);
    }
}

TEST(BoundedQueueTest, TryEnqueueTakesWhatFitsWithoutWaiting) {
    QueueHandle h(3);
    bool closed = true;
    void* run[5] = {item(1), item(2), item(3), item(4), item(5)};
    EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, run, 2, &closed), 2u);
    EXPECT_FALSE(closed);
    EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, run + 2, 3, &closed), 1u) << "one slot left";
    EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, run + 3, 2, nullptr), 0u) << "full: nothing, at once";
    void* out[4];
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 4), 3u);
    for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], item(i + 1));
    QVBoundedQueue_Close(h.q);
    EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, run + 3, 2, &closed), 0u);
    EXPECT_TRUE(closed);
    closed = false;
    EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(nullptr, run, 1, &closed), 0u);
    EXPECT_TRUE(closed);
}

// Producers see whether handing over now would wake someone.
TEST(BoundedQueueTest, ConsumerAsleepOnlyWhileAConsumerWaitsOnTheEmptyQueue) {
    QueueHandle h(4);
    EXPECT_FALSE(QVBoundedQueue_ConsumerAsleep(nullptr));
    EXPECT_FALSE(QVBoundedQueue_ConsumerAsleep(h.q));
    void* got = nullptr;
    std::thread consumer([&] { got = QVBoundedQueue_Dequeue(h.q); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_ConsumerAsleep(h.q); }));
    EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, item(1)));
    consumer.join();
    EXPECT_EQ(got, item(1));
    EXPECT_FALSE(QVBoundedQueue_ConsumerAsleep(h.q)) << "the woken consumer is awake";
}

// A run longer than the free room goes in piece by piece as the consumer makes room, in order;
// closing the queue hands the rest back.
TEST(BoundedQueueTest, BatchLargerThanTheRoomWaitsAndClosingReturnsTheRest) {
    QueueHandle h(4);
    void* run[10];
    for (uintptr_t i = 0; i < 10; ++i) run[i] = item(i + 1);
    std::promise<uint32_t> taken;
    std::thread producer([&] { taken.set_value(QVBoundedQueue_EnqueueBatch(h.q, run, 10)); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).producerWaits == 1; }));
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 4u) << "never more than the capacity";
    void* out[8];
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 8), 4u);
    for (uintptr_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], item(i + 1));
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).producerWaits == 2; }));
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 3), 3u);
    for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], item(i + 5));
    producer.join();
    EXPECT_EQ(taken.get_future().get(), 10u);
    EXPECT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 8), 3u);
    for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], item(i + 8));

    // A producer blocked on a full queue gets back what it could not hand over.
    QueueHandle full(1);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(full.q, item(1)));
    std::promise<uint32_t> refused;
    std::thread blocked([&] { refused.set_value(QVBoundedQueue_EnqueueBatch(full.q, run, 3)); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(full.q).producerWaits == 1; }));
    QVBoundedQueue_Close(full.q);
    blocked.join();
    EXPECT_EQ(refused.get_future().get(), 0u);
    EXPECT_EQ(QVBoundedQueue_DequeueBatch(full.q, out, 8), 1u);
    EXPECT_EQ(QVBoundedQueue_DequeueBatch(full.q, out, 8), 0u) << "closed and empty";
    EXPECT_EQ(QVBoundedQueue_DequeueBatch(full.q, out, 0), 0u);
    EXPECT_EQ(QVBoundedQueue_EnqueueBatch(nullptr, run, 1), 0u);
}

// A run that does not fit waits whole: the consumer's take goes on from it once the queued items
// are gone and its next items fill the room left, so its producer sleeps once; closing hands back
// what nobody took.
TEST(BoundedQueueTest, AWaitingRunIsTakenByTheConsumerAndItsProducerSleepsOnce) {
    QueueHandle h(4);
    void* run[10];
    for (uintptr_t i = 0; i < 10; ++i) run[i] = item(i + 1);
    std::promise<uint32_t> taken;
    std::thread producer([&] { taken.set_value(QVBoundedQueue_EnqueueRun(h.q, run, 10)); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).producerWaits == 1; }));
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 4u) << "never more than the capacity";
    void* out[8];
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 8), 8u) << "the queued four, then four from the run";
    for (uintptr_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], item(i + 1));
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 2u) << "the run's last two fill the room";
    producer.join();
    EXPECT_EQ(taken.get_future().get(), 10u);
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 8), 2u);
    EXPECT_EQ(out[0], item(9));
    EXPECT_EQ(out[1], item(10));
    QVBoundedQueueStats stats = QVBoundedQueue_Stats(h.q);
    EXPECT_EQ(stats.producerWaits, 1u);
    EXPECT_EQ(stats.enqueued, 10u);
    // A run that fits goes in at once.
    EXPECT_EQ(QVBoundedQueue_EnqueueRun(h.q, run, 3), 3u);
    EXPECT_EQ(QVBoundedQueue_Count(h.q), 3u);
    EXPECT_EQ(QVBoundedQueue_Stats(h.q).producerWaits, 1u);

    // Two waiting runs are taken oldest first; closing leaves the rest with their producers.
    QueueHandle full(1);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(full.q, item(1)));
    std::promise<uint32_t> first, second;
    std::thread a([&] { first.set_value(QVBoundedQueue_EnqueueRun(full.q, run + 1, 3)); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(full.q).producerWaits == 1; }));
    std::thread b([&] { second.set_value(QVBoundedQueue_EnqueueRun(full.q, run + 4, 3)); });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(full.q).producerWaits == 2; }));
    ASSERT_EQ(QVBoundedQueue_DequeueBatch(full.q, out, 5), 5u);
    for (uintptr_t i = 0; i < 5; ++i) EXPECT_EQ(out[i], item(i + 1)) << "in order";
    a.join();
    EXPECT_EQ(first.get_future().get(), 3u);
    QVBoundedQueue_Close(full.q);
    b.join();
    EXPECT_EQ(second.get_future().get(), 2u) << "one taken, one queued";
    EXPECT_EQ(QVBoundedQueue_Dequeue(full.q), item(6));
    EXPECT_EQ(QVBoundedQueue_Dequeue(full.q), nullptr) << "closed and empty";
    EXPECT_EQ(QVBoundedQueue_EnqueueRun(full.q, run, 1), 0u);
    EXPECT_EQ(QVBoundedQueue_EnqueueRun(nullptr, run, 1), 0u);
}

// A posted run waits at the back without its producer: nothing another producer hands over,
// however, goes in before its last item, and the queue never holds more than its capacity.
TEST(BoundedQueueTest, APostedRunKeepsItsPlaceAheadOfLaterItems) {
    enum class Later { Try, Batch, Post };
    for (const Later later : {Later::Try, Later::Batch, Later::Post}) {
        SCOPED_TRACE(int(later));
        QueueHandle h(4);
        void* run[10];
        for (uintptr_t i = 0; i < 10; ++i) run[i] = item(i + 1);
        void* more[2] = {item(101), item(102)};
        QVBoundedQueueRun posted, second;
        EXPECT_FALSE(QVBoundedQueue_RunWaiting(&posted));
        ASSERT_EQ(QVBoundedQueue_PostRun(h.q, &posted, run, 10), 4u) << "what fits goes in at once";
        EXPECT_TRUE(QVBoundedQueue_RunWaiting(&posted));
        EXPECT_EQ(QVBoundedQueue_PostRun(h.q, &posted, run, 10), 0u) << "a waiting run is left alone";
        std::promise<uint32_t> batched;
        std::thread producer;
        bool closed = true;
        switch (later) {
        case Later::Try:
            EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, more, 2, &closed), 0u);
            EXPECT_FALSE(closed);
            break;
        case Later::Batch:
            producer = std::thread([&] { batched.set_value(QVBoundedQueue_EnqueueBatch(h.q, more, 2)); });
            ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).producerWaits == 1; }));
            break;
        case Later::Post:
            EXPECT_EQ(QVBoundedQueue_PostRun(h.q, &second, more, 2), 0u);
            EXPECT_TRUE(QVBoundedQueue_RunWaiting(&second));
            break;
        }
        EXPECT_EQ(QVBoundedQueue_Count(h.q), 4u) << "never more than the capacity";
        std::vector<void*> got(8);
        ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, got.data(), 8), 8u);
        EXPECT_FALSE(QVBoundedQueue_RunWaiting(&posted)) << "its last two fill the room";
        EXPECT_EQ(QVBoundedQueue_WaitRun(h.q, &posted), 10u);
        switch (later) {
        case Later::Try:
            EXPECT_EQ(QVBoundedQueue_TryEnqueueBatch(h.q, more, 2, nullptr), 2u) << "room once the run is in";
            break;
        case Later::Batch:
            producer.join();
            EXPECT_EQ(batched.get_future().get(), 2u);
            break;
        case Later::Post:
            EXPECT_EQ(QVBoundedQueue_WaitRun(h.q, &second), 2u);
            break;
        }
        void* out[8];
        ASSERT_EQ(QVBoundedQueue_DequeueBatch(h.q, out, 8), 4u);
        got.insert(got.end(), out, out + 4);
        std::vector<void*> expected(run, run + 10);
        expected.insert(expected.end(), more, more + 2);
        EXPECT_EQ(got, expected);
        if (later != Later::Batch) {
            EXPECT_EQ(QVBoundedQueue_Stats(h.q).producerWaits, 0u) << "nobody slept";
        }
    }
}

// Closing ends a posted run's wait, asleep in WaitRun or not: the count taken tells which items
// stay the caller's.
TEST(BoundedQueueTest, ClosingEndsAPostedRunsWaitWithWhatItGave) {
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "asleep" : "polling");
        QueueHandle h(2);
        void* run[5];
        for (uintptr_t i = 0; i < 5; ++i) run[i] = item(i + 1);
        QVBoundedQueueRun posted;
        ASSERT_EQ(QVBoundedQueue_PostRun(h.q, &posted, run, 5), 2u);
        EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(1));  // item 3 fills the room
        std::promise<uint32_t> waited;
        std::thread waiter;
        if (asleep) {
            waiter = std::thread([&] { waited.set_value(QVBoundedQueue_WaitRun(h.q, &posted)); });
            ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(h.q).producerWaits == 1; }));
        }
        QVBoundedQueue_Close(h.q);
        EXPECT_FALSE(QVBoundedQueue_RunWaiting(&posted));
        if (asleep) waiter.join();
        EXPECT_EQ(asleep ? waited.get_future().get() : QVBoundedQueue_WaitRun(h.q, &posted), 3u)
            << "items 4 and 5 stay the caller's";
        EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(2));
        EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), item(3));
        EXPECT_EQ(QVBoundedQueue_Dequeue(h.q), nullptr);
        EXPECT_EQ(QVBoundedQueue_PostRun(h.q, &posted, run, 5), 0u);
        EXPECT_FALSE(QVBoundedQueue_RunWaiting(&posted));
        EXPECT_EQ(QVBoundedQueue_WaitRun(h.q, &posted), 0u) << "the refused post took nothing";
    }
    QVBoundedQueueRun run;
    void* one = item(1);
    EXPECT_EQ(QVBoundedQueue_PostRun(nullptr, &run, &one, 1), 0u);
    EXPECT_EQ(QVBoundedQueue_WaitRun(nullptr, &run), 0u);
    EXPECT_FALSE(QVBoundedQueue_RunWaiting(nullptr));
}

// Posters and producers handing over single items with and without waiting, all at once: every
// run comes out in one piece, each producer's items in order, nothing lost, and the queue never
// over its capacity.
TEST(BoundedQueueTest, PostedRunsAndOtherProducersKeepOrderAndCapacityUnderLoad) {
    constexpr uint32_t kCapacity = 5;
    constexpr uintptr_t kRuns = 150, kSingles = 600;
    QueueHandle h(kCapacity);
    // An item is (producer << 32) | (sequence << 8) | run length (0: not from a run).
    const auto tag = [](uintptr_t producer, uintptr_t sequence, uintptr_t length) {
        return item(producer << 32 | sequence << 8 | length);
    };
    std::vector<std::thread> threads;
    for (uintptr_t p = 1; p <= 2; ++p)  // posters, each run waited for before the next
        threads.emplace_back([&, p] {
            QVBoundedQueueRun run;
            std::vector<void*> items;
            uintptr_t sequence = 0;
            for (uintptr_t r = 0; r < kRuns; ++r) {
                const uintptr_t length = 1 + (r * 7 + p) % 17;
                items.clear();
                for (uintptr_t i = 0; i < length; ++i) items.push_back(tag(p, ++sequence, length));
                QVBoundedQueue_PostRun(h.q, &run, items.data(), uint32_t(length));
                EXPECT_EQ(QVBoundedQueue_WaitRun(h.q, &run), length);
            }
        });
    for (uintptr_t p = 3; p <= 4; ++p)  // singles: p == 3 waits for room, p == 4 tries
        threads.emplace_back([&, p] {
            for (uintptr_t i = 1; i <= kSingles; ++i) {
                void* one = tag(p, i, 0);
                if (p == 3)
                    EXPECT_TRUE(QVBoundedQueue_Enqueue(h.q, one));
                else
                    while (QVBoundedQueue_TryEnqueueBatch(h.q, &one, 1, nullptr) == 0) std::this_thread::yield();
            }
        });
    std::vector<uintptr_t> all;
    std::atomic<bool> overfull{false};
    std::thread consumer([&] {
        void* out[4];
        while (const uint32_t n = QVBoundedQueue_DequeueBatch(h.q, out, 4)) {
            if (QVBoundedQueue_Count(h.q) > kCapacity) overfull = true;
            for (uint32_t i = 0; i < n; ++i) all.push_back(reinterpret_cast<uintptr_t>(out[i]));
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(eventually([&] { return QVBoundedQueue_Count(h.q) == 0; }));
    QVBoundedQueue_Close(h.q);
    consumer.join();
    EXPECT_FALSE(overfull.load());
    size_t expected = 2 * kSingles;
    for (uintptr_t p = 1; p <= 2; ++p)
        for (uintptr_t r = 0; r < kRuns; ++r) expected += 1 + (r * 7 + p) % 17;
    ASSERT_EQ(all.size(), expected);
    std::vector<uintptr_t> last(5, 0);
    for (size_t i = 0; i < all.size();) {
        const uintptr_t producer = all[i] >> 32, sequence = all[i] >> 8 & 0xFFFFFF, length = all[i] & 0xFF;
        ASSERT_LT(producer, last.size());
        ASSERT_EQ(sequence, last[producer] + 1) << "producer " << producer << " in order";
        last[producer] = sequence;
        ++i;
        // A run's items follow each other.
        for (uintptr_t k = 1; k < length; ++k, ++i) {
            ASSERT_LT(i, all.size());
            ASSERT_EQ(all[i], reinterpret_cast<uintptr_t>(tag(producer, ++last[producer], length))) << "run in one piece";
        }
    }
}

TEST(ThreadPoolTest, OneWorkerRunsTasksInOrderAndDestructionRunsWhatIsQueued) {
    std::vector<int> order;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::future<int> last;
    {
        ThreadPool pool(0);  // at least one worker
        EXPECT_EQ(pool.workerCount(), 1u);
        pool.enqueue([&order, opened] {
            opened.wait();
            order.push_back(0);
        });
        for (int i = 1; i <= 5; ++i) last = pool.enqueue([&order, i] {
            order.push_back(i);
            return i * 10;
        });
        std::thread opener([&gate] {
            std::this_thread::sleep_for(10ms);
            gate.set_value();
        });
        opener.join();
    }  // the destructor lets the queued tasks finish
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(last.valid());
    EXPECT_EQ(last.get(), 50);
}

TEST(ThreadPoolTest, WorkersRunTasksInParallel) {
    // Queued one by one, and all at once with a single wake-up call: every sleeping worker wakes.
    for (const bool each : {false, true}) {
        ThreadPool pool(4);
        std::atomic<int> arrived{0};
        std::vector<int> ran(4, 0);
        // Each task waits until all four have started: only four concurrent workers get past it.
        const auto task = [&](size_t i) {
            ++ran[i];
            ++arrived;
            eventually([&arrived] { return arrived.load() == 4; });
        };
        std::vector<std::future<void>> done;
        if (each)
            done = pool.enqueueEach(4, task);
        else
            for (size_t i = 0; i < 4; ++i) done.push_back(pool.enqueue([&task, i] { task(i); }));
        ASSERT_EQ(done.size(), 4u);
        for (auto& f : done) f.get();
        EXPECT_EQ(arrived.load(), 4) << each;
        EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1})) << "each index once";
    }
}

TEST(ThreadPoolTest, TasksQueuedWhileWorkersFallAsleepOrWakeAllRun) {
    // Rounds that queue one task or several as workers finish the last round, are going to
    // sleep or sleep: a wake-up lost on the way leaves a task unrun.
    ThreadPool pool(3);
    std::atomic<int> ran{0};
    int queued = 0;
    for (int round = 0; round < 300; ++round) {
        if (round % 3 == 2) std::this_thread::sleep_for(50us);  // the workers settle towards sleep
        std::vector<std::future<void>> done;
        if (round % 2)
            done.push_back(pool.enqueue([&ran] { ++ran; }));
        else
            done = pool.enqueueEach(size_t(1 + round % 5), [&ran](size_t) { ++ran; });
        queued += int(done.size());
        for (auto& f : done) {
            ASSERT_TRUE(f.valid());
            ASSERT_EQ(f.wait_for(4s), std::future_status::ready) << "round " << round;
        }
    }
    EXPECT_EQ(ran.load(), queued);
}

}  // namespace
