#include <Platform/Base/SerialQueue.h>
#include <Platform/Base/Thread.h>

#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

using Platform::SerialQueue;
using Platform::TimerSource;

namespace {

// Waits (in real time) until done() or about five seconds pass.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
}

}  // namespace

TEST(SerialQueueTests, RunsWorkInSubmissionOrderOneAtATimeOnItsNamedThread) {
    auto queue = SerialQueue::create("QVDisplayStream-7");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::string threadName;
    // Several producers; each one's items must stay in its own order.
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i) {
                queue->async([&, p, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    order.push_back(p * 1000 + i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    queue->sync([&] { threadName = Platform::currentThreadName(); });
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 800u);
    std::vector<int> last(4, -1);
    for (int v : order) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    EXPECT_EQ(threadName, "QVDisplayStream-7");
}

TEST(SerialQueueTests, SyncWaitsForEarlierWorkAndRunsInlineOnTheQueue) {
    auto queue = SerialQueue::create("sync");
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<int> order;
    queue->async([&, open] {
        open.wait();
        order.push_back(1);
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.set_value();
    });
    bool nestedRan = false;
    EXPECT_TRUE(queue->sync([&] {
        order.push_back(2);
        EXPECT_TRUE(queue->isCurrent());
        // A sync from the queue itself must not deadlock.
        EXPECT_TRUE(queue->sync([&] { nestedRan = true; }));
    }));
    opener.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueueTests, ShutdownDrainsQueuedWorkThenRefusesMore) {
    auto queue = SerialQueue::create("drain");
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        queue->async([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    }
    queue->shutdown();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(queue->async([&] { ++ran; }));
    EXPECT_FALSE(queue->sync([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueueTests, LastReferenceDroppedOnTheQueueItselfDrainsWithoutDeadlock) {
    auto queue = SerialQueue::create("self");
    std::promise<void> drained;
    auto future = drained.get_future();
    std::promise<void> gate;
    std::shared_future<void> queued = gate.get_future().share();
    SerialQueue* raw = queue.get();
    raw->async([q = std::move(queue), queued]() mutable {
        queued.wait();
        q.reset();
    });
    // Queued behind the job that destroys the queue: still runs.
    raw->async([&] { drained.set_value(); });
    gate.set_value();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
}

class SerialQueueTimerTests : public VirtualTimeTest {};

TEST_F(SerialQueueTimerTests, RepeatingTimerFiresOnTheQueueAtItsIntervalOnTheSharedClock) {
    auto queue = SerialQueue::create("timer");
    std::atomic<int> fires{0};
    std::atomic<bool> onQueue{true};
    TimerSource timer(queue, 16ms, 0ms, [&] {
        if (!queue->isCurrent()) onQueue = false;
        ++fires;
    });
    timer.start();  // first fire at once
    ASSERT_TRUE(eventually([&] { return fires.load() == 1; }));
    // Virtual time stands still: no further fire without an advance.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fires.load(), 1);
    clock->advance(15ms);
    queue->sync([] {});
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fires.load(), 1);
    clock->advance(1ms);
    EXPECT_TRUE(eventually([&] { return fires.load() == 2; }));
    // A late queue skips missed fires instead of bursting.
    clock->advance(100ms);
    EXPECT_TRUE(eventually([&] { return fires.load() == 3; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fires.load(), 3);
    EXPECT_TRUE(onQueue.load());
    EXPECT_EQ(timer.fireCount(), 3u);
}

TEST_F(SerialQueueTimerTests, CancelStopsFiresAndWaitsForARunningHandler) {
    auto queue = SerialQueue::create("cancel");
    std::atomic<int> fires{0};
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    auto timer = std::make_unique<TimerSource>(queue, 1ms, 0ms, [&] {
        inHandler = true;
        std::this_thread::sleep_for(30ms);
        ++fires;
        handlerDone = true;
    });
    timer->start();
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
    timer->cancel();
    // cancel() returned only after the running handler finished.
    EXPECT_TRUE(handlerDone.load());
    EXPECT_TRUE(timer->isCancelled());
    clock->advance(50ms);
    queue->sync([] {});
    EXPECT_EQ(fires.load(), 1);
    timer->start();  // a cancelled timer stays cancelled
    clock->advance(50ms);
    queue->sync([] {});
    EXPECT_EQ(fires.load(), 1);
}

TEST_F(SerialQueueTimerTests, CancelFromInsideTheHandlerAndDestroyingTheSourceEndFires) {
    auto queue = SerialQueue::create("selfcancel");
    std::atomic<int> fires{0};
    std::unique_ptr<TimerSource> timer;
    timer = std::make_unique<TimerSource>(queue, 1ms, 0ms, [&] {
        if (++fires == 2) timer->cancel();
    });
    timer->start();
    ASSERT_TRUE(eventually([&] { return fires.load() == 1; }));
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return fires.load() == 2; }));
    clock->advance(5ms);
    queue->sync([] {});
    EXPECT_EQ(fires.load(), 2);

    std::atomic<int> other{0};
    auto second = std::make_unique<TimerSource>(queue, 1ms, 0ms, [&] { ++other; });
    second->start(1ms);
    second.reset();
    clock->advance(5ms);
    queue->sync([] {});
    EXPECT_EQ(other.load(), 0);
}

TEST_F(SerialQueueTimerTests, TimersAndWorkTakeTurns) {
    auto queue = SerialQueue::create("turns");
    std::atomic<int> fires{0};
    TimerSource timer(queue, 1ms, 0ms, [&] { ++fires; });
    // Work that keeps re-queueing itself must not starve a due timer.
    std::atomic<bool> stop{false};
    std::function<void()> spin;
    spin = [&] {
        if (!stop) queue->async(spin);
    };
    queue->async(spin);
    timer.start();
    EXPECT_TRUE(eventually([&] { return fires.load() >= 1; }));
    stop = true;
    // A spin that read the flag before it was set queues one more behind the
    // first sync; the second sync waits for that last one, which sees the flag.
    queue->sync([] {});
    queue->sync([] {});
}
