#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualTime.h"

namespace {

using Platform::RunLoop;
using Platform::Timer;

class RunLoopTest : public VirtualTimeTest {
protected:
    RunLoop& loop = RunLoop::main();
    std::vector<std::string> events;

    std::function<void()> record(std::string event) {
        return [this, event] { events.push_back(event); };
    }
};

TEST_F(RunLoopTest, MainLoopIsTheTestThreadsLoop) {
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    EXPECT_TRUE(RunLoop::main().isCurrent());
    RunLoop* other = nullptr;
    bool mainIsCurrentThere = true;
    std::thread([&] {
        other = &RunLoop::current();
        mainIsCurrentThere = RunLoop::main().isCurrent();
    }).join();
    EXPECT_NE(other, &RunLoop::main());
    EXPECT_FALSE(mainIsCurrentThere);
}

TEST_F(RunLoopTest, PostsRunInOrderAndDelayedPostsByDueTimeThenPostingOrder) {
    loop.postAfter(2s, record("c"));
    loop.postAfter(1s, record("a1"));
    loop.post(record("p1"));
    loop.postAfter(1s, record("a2"));
    loop.post(record("p2"));
    loop.runFor(0ns);
    EXPECT_EQ(events, (std::vector<std::string>{"p1", "p2"}));
    advance(999ms);
    EXPECT_EQ(events.size(), 2u);
    advance(1ms);
    EXPECT_EQ(events, (std::vector<std::string>{"p1", "p2", "a1", "a2"}));
    advance(1s);
    EXPECT_EQ(events, (std::vector<std::string>{"p1", "p2", "a1", "a2", "c"}));
}

TEST_F(RunLoopTest, PostsFromManyThreadsArriveOnceInEachSendersOrder) {
    Platform::Clock::setShared(nullptr);  // real waiting across threads
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::vector<int>> received(kThreads);
    int total = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                loop.post([&, t, i] {
                    received[t].push_back(i);
                    ++total;
                });
        });
    }
    EXPECT_TRUE(loop.runUntil([&] { return total == kThreads * kPerThread; }, 60s));
    for (auto& sender : senders) sender.join();
    loop.runFor(0ns);
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[i] = i;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(received[t], expected) << "sender " << t;
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAtItsDateThenIsInvalid) {
    const auto start = clock->now();
    int fires = 0;
    auto timer = loop.scheduleTimer(5s, false, [&](Timer&) { ++fires; });
    EXPECT_EQ(timer->fireDate(), start + 5s);
    EXPECT_EQ(timer->interval(), 5s);
    advance(4999ms);
    EXPECT_EQ(fires, 0);
    EXPECT_TRUE(timer->isValid());
    advance(1ms);
    EXPECT_EQ(fires, 1);
    EXPECT_FALSE(timer->isValid());
    advance(10s);
    EXPECT_EQ(fires, 1);
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerIntervalFromItsScheduledDates) {
    const auto start = clock->now();
    std::vector<std::chrono::nanoseconds> fired;
    std::shared_ptr<Timer> timer;
    timer = loop.scheduleTimer(1s, true, [&](Timer& t) {
        fired.push_back(clock->now() - start);
        EXPECT_EQ(&t, timer.get());
    });
    advanceInSteps(5500ms, 500ms);
    EXPECT_EQ(fired, (std::vector<std::chrono::nanoseconds>{1s, 2s, 3s, 4s, 5s}));
    EXPECT_EQ(timer->fireDate(), start + 6s);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
}

TEST_F(RunLoopTest, RepeatingTimerSkipsMissedFiresInsteadOfBursting) {
    const auto start = clock->now();
    int fires = 0;
    auto timer = loop.scheduleTimer(1s, true, [&](Timer&) { ++fires; });
    advance(3500ms);
    EXPECT_EQ(fires, 1);
    EXPECT_EQ(timer->fireDate(), start + 4s);  // stays on the 1 s grid
    advance(500ms);
    EXPECT_EQ(fires, 2);
    timer->invalidate();
}

TEST_F(RunLoopTest, ASlotTheClockReachesDuringTheCallbackStillFires) {
    const auto start = clock->now();
    std::vector<std::chrono::nanoseconds> fired;
    auto timer = loop.scheduleTimer(1s, true, [&](Timer&) {
        fired.push_back(clock->now() - start);
        // Another thread moves the clock onto the next slot before this fire is re-armed.
        if (fired.size() == 1) clock->advance(1s);
    });
    advance(1s);
    EXPECT_EQ(fired, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
    EXPECT_EQ(timer->fireDate(), start + 3s);
    timer->invalidate();
}

TEST_F(RunLoopTest, InvalidateFromAnotherThreadStopsTheTimerAndReleasesItsCallback) {
    auto owned = std::make_shared<int>(0);
    int fires = 0;
    auto timer = loop.scheduleTimer(1s, true, [&fires, owned](Timer&) { ++fires; });
    advance(1s);
    ASSERT_EQ(fires, 1);
    std::thread([timer] { timer->invalidate(); }).join();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(owned.use_count(), 1);
    advanceInSteps(5s, 1s);
    EXPECT_EQ(fires, 1);
}

TEST_F(RunLoopTest, InvalidateInsideItsOwnCallbackEndsARepeatingTimer) {
    int fires = 0;
    auto timer = loop.scheduleTimer(1s, true, [&](Timer& t) {
        if (++fires == 2) t.invalidate();
    });
    advanceInSteps(10s, 1s);
    EXPECT_EQ(fires, 2);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, RepeatingTimersKeepTheirGridAndOrderAcrossManyReArms) {
    const auto start = clock->now();
    std::vector<std::pair<char, Platform::Clock::TimePoint>> fired;
    auto a = loop.scheduleTimer(1s, true, [&](Timer& t) { fired.emplace_back('a', t.fireDate()); });
    auto b = loop.scheduleTimer(1s, true, [&](Timer& t) { fired.emplace_back('b', t.fireDate()); });
    constexpr int kSlots = 1000;
    advanceInSteps(kSlots * 1s, 1s);
    ASSERT_EQ(fired.size(), 2u * kSlots);
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(fired[2 * slot], std::make_pair('a', start + (slot + 1) * 1s)) << slot;
        EXPECT_EQ(fired[2 * slot + 1], std::make_pair('b', start + (slot + 1) * 1s)) << slot;
    }
    a->invalidate();
    b->invalidate();
}

TEST_F(RunLoopTest, DroppingTheLastReferenceDoesNotCancelATimer) {
    int fires = 0;
    loop.scheduleTimer(1s, false, [&](Timer&) { ++fires; });
    advance(1s);
    EXPECT_EQ(fires, 1);
}

TEST_F(RunLoopTest, AdvancingTheClockWakesALoopWaitingOnAnotherThread) {
    std::atomic<int> fires{0};
    std::atomic<bool> armed{false};
    std::thread worker([&] {
        RunLoop& own = RunLoop::current();
        auto timer = own.scheduleTimer(5s, false, [&](Timer&) { ++fires; });
        armed = true;
        own.runUntil([&] { return fires.load() == 1; }, 10s);
    });
    while (!armed) std::this_thread::yield();
    clock->advance(5s);
    worker.join();  // hangs unless the advance woke the worker's loop
    EXPECT_EQ(fires.load(), 1);
}

TEST_F(RunLoopTest, AStreamOfPostsDoesNotStarveADueTimer) {
    int posts = 0;
    int postsBeforeFire = -1;
    std::function<void()> repost = [&] {
        if (++posts < 1000) loop.post(repost);
    };
    loop.post(repost);
    auto timer = loop.scheduleTimer(1s, false, [&](Timer&) { postsBeforeFire = posts; });
    clock->advance(1s);
    loop.runFor(0ns);
    EXPECT_EQ(posts, 1000);
    EXPECT_GE(postsBeforeFire, 0);
    EXPECT_LE(postsBeforeFire, 2);
}

TEST_F(RunLoopTest, RunUntilNestsAndReturnsWhetherDone) {
    bool innerDone = false;
    bool innerResult = false;
    bool outerDone = false;
    loop.post([&] {
        events.push_back("outer work");
        loop.post([&] {
            events.push_back("inner work");
            innerDone = true;
        });
        innerResult = loop.runUntil([&] { return innerDone; }, 10s);
        events.push_back("inner returned");
        loop.post([&] { outerDone = true; });
    });
    EXPECT_TRUE(loop.runUntil([&] { return outerDone; }, 10s));
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(events, (std::vector<std::string>{"outer work", "inner work", "inner returned"}));
}

TEST_F(RunLoopTest, RunUntilTimesOutOnTheSharedClock) {
    loop.post([&] { clock->advance(3s); });
    EXPECT_FALSE(loop.runUntil([] { return false; }, 3s));
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0ns));

    Platform::Clock::setShared(nullptr);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
}

TEST_F(RunLoopTest, StopEndsTheInnermostRunAndIsKeptUntilTheNextRun) {
    loop.post([&] {
        loop.post([&] { loop.stop(); });
        loop.run();
        events.push_back("inner stopped");
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(events, (std::vector<std::string>{"inner stopped"}));

    loop.stop();
    loop.run();  // returns at once
    loop.post(record("later"));
    loop.runFor(0ns);
    EXPECT_EQ(events.back(), "later");
}

TEST_F(RunLoopTest, CoalescedCallMergesRequestsUntilItRuns) {
    int calls = 0;
    auto coalesced = std::make_unique<Platform::CoalescedCall>(loop, 100ms, [&] { ++calls; });
    coalesced->schedule();
    advance(50ms);
    coalesced->schedule();
    coalesced->schedule();
    EXPECT_TRUE(coalesced->isScheduled());
    advance(50ms);
    EXPECT_EQ(calls, 1);  // due 100 ms after the first request
    EXPECT_FALSE(coalesced->isScheduled());
    advance(1s);
    EXPECT_EQ(calls, 1);

    coalesced->schedule();
    coalesced->cancel();
    advance(1s);
    EXPECT_EQ(calls, 1);

    coalesced->schedule();
    coalesced.reset();
    advance(1s);
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, CoalescedCallScheduledWhileRunningArmsTheNextCall) {
    int calls = 0;
    std::unique_ptr<Platform::CoalescedCall> coalesced;
    coalesced = std::make_unique<Platform::CoalescedCall>(loop, 100ms, [&] {
        if (++calls == 1) coalesced->schedule();
    });
    coalesced->schedule();
    advance(100ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(coalesced->isScheduled());
    advance(100ms);
    EXPECT_EQ(calls, 2);
}

// A count that one thread raises and another waits for, with a limit no healthy run reaches.
class Progress {
public:
    void set(int value) {
        std::lock_guard lock(mutex_);
        value_ = value;
        changed_.notify_all();  // under the lock: a waiter that returns may destroy this at once
    }
    bool waitFor(int value, std::chrono::nanoseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return value_ >= value; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// On the real clock a loop sleeps on its own futex word: a post, a timer or a stop from another
// thread, landing just before or while the loop goes to sleep, must end the wait at once. A lost
// wake-up leaves the round waiting for its far deadline.
TEST(RunLoopRealTime, WakeUpsFromAnotherThreadAreNeverLostAsTheLoopGoesToSleep) {
    ASSERT_TRUE(Platform::Clock::shared()->followsSteadyClock());
    enum class Kind { Post, Timer, Stop };
    constexpr Kind kKinds[] = {Kind::Post, Kind::Timer, Kind::Stop};
    constexpr int kRounds = 6000;
    Progress started, ended;
    std::atomic<int> arrived{0};
    std::atomic<bool> givenUp{false};
    Platform::RunLoopThread thread("wake race");  // ends before what it uses
    RunLoop& loop = thread.runLoop();
    loop.post([&] {
        for (int round = 1; round <= kRounds && !givenUp; ++round) {
            started.set(round);
            if (kKinds[round % 3] == Kind::Stop)
                loop.runFor(20s);
            else
                loop.runUntil([&] { return arrived.load() == round; }, 20s);
            ended.set(round);
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(started.waitFor(round)) << "round " << round;
        // A varying head start, so the wake-up lands at every point of the loop's way to sleep.
        for (volatile int spin = 0; spin < (round * 7) % 400; spin = spin + 1) {
        }
        switch (kKinds[round % 3]) {
        case Kind::Post: loop.post([&, round] { arrived = round; }); break;
        case Kind::Timer: loop.scheduleTimer(0ns, false, [&, round](Timer&) { arrived = round; }); break;
        case Kind::Stop: loop.stop(); break;
        }
        if (!ended.waitFor(round, 10s)) {
            givenUp = true;
            ended.waitFor(round);  // the round's own deadline ends it
            FAIL() << "round " << round << " missed its wake-up";
        }
    }
}

// Invalidated while its callback runs, by itself or by another thread, a repeating timer on the
// real clock fires no more, and its callback is released.
TEST(RunLoopRealTime, ARepeatingTimerInvalidatedDuringItsCallbackFiresNoMore) {
    constexpr auto kInterval = 2ms;
    for (const bool byAnotherThread : {false, true}) {
        SCOPED_TRACE(byAnotherThread ? "by another thread" : "by itself");
        auto owned = std::make_shared<int>(0);
        std::atomic<int> fires{0};
        Progress inThirdCallback, invalidated, later;
        Platform::RunLoopThread thread("invalidate");
        auto timer = thread.runLoop().scheduleTimer(kInterval, true, [&, owned](Timer& t) {
            if (++fires != 3) return;
            if (!byAnotherThread) t.invalidate();
            inThirdCallback.set(1);
            if (byAnotherThread) invalidated.waitFor(1);
        });
        ASSERT_TRUE(inThirdCallback.waitFor(1));
        if (byAnotherThread) {
            timer->invalidate();
            invalidated.set(1);
        }
        EXPECT_FALSE(timer->isValid());
        // Due after the slots the timer would have taken next, so it fires after them.
        thread.runLoop().scheduleTimer(10 * kInterval, false, [&](Timer&) { later.set(1); });
        ASSERT_TRUE(later.waitFor(1));
        EXPECT_EQ(fires.load(), 3);
        EXPECT_EQ(owned.use_count(), 1);
    }
}

// Across many re-arms on the real clock a repeating timer fires on its own grid, never before
// its date.
TEST(RunLoopRealTime, ARepeatingTimerFiresOnItsGridAcrossManyReArms) {
    constexpr auto kInterval = 1ms;
    constexpr int kFires = 300;
    const auto clock = Platform::Clock::shared();
    std::vector<std::pair<Platform::Clock::TimePoint, Platform::Clock::TimePoint>> fires;  // date, now
    Progress count;
    Platform::RunLoopThread thread("grid");
    std::shared_ptr<Timer> timer;
    Platform::Clock::TimePoint first;
    thread.performAndWait([&] {
        timer = thread.runLoop().scheduleTimer(kInterval, true, [&](Timer& t) {
            fires.emplace_back(t.fireDate(), clock->now());
            if (fires.size() == kFires) t.invalidate();
            count.set(static_cast<int>(fires.size()));
        });
        first = timer->fireDate();
    });
    ASSERT_TRUE(count.waitFor(kFires, 60s));
    thread.performAndWait([] {});
    ASSERT_EQ(fires.size(), static_cast<std::size_t>(kFires));
    for (std::size_t i = 0; i < fires.size(); ++i) {
        const auto [date, now] = fires[i];
        EXPECT_EQ((date - first) % kInterval, 0ns) << i;
        EXPECT_GE(now, date) << i;
        if (i > 0) EXPECT_GT(date, fires[i - 1].first) << i;
    }
}

}  // namespace

// Opted in, the clock jumps to the next timer when the main loop has nothing to run, so a pause
// that runs the loop ends, timers firing inside it at their own dates; off, it stands still.
TEST_F(RunLoopTest, IdleJumpMovesTheClockToTheNextTimerOrDeadline) {
    const auto start = clock->now();
    std::vector<std::chrono::nanoseconds> fired;
    auto timer = loop.scheduleTimer(20ms, true, [&](Timer&) { fired.push_back(clock->now() - start); });
    clock->setJumpsWhenIdle(true);
    loop.runFor(50ms);
    EXPECT_EQ(clock->now() - start, 50ms);
    EXPECT_EQ(fired, (std::vector<std::chrono::nanoseconds>{20ms, 40ms}));
    timer->invalidate();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 1s));
    EXPECT_EQ(clock->now() - start, 1050ms);

    clock->setJumpsWhenIdle(false);
    bool done = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.post([&] { done = true; });
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 1ms));
    poster.join();
    EXPECT_EQ(clock->now() - start, 1050ms);
}
