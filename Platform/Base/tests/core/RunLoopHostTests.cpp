#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "VirtualTime.h"

namespace {

using Platform::Clock;
using Platform::RunLoop;
using Platform::RunLoopHost;

// A host with an event queue of its own, standing in for a toolkit's dispatcher.
class FakeHost final : public RunLoopHost {
public:
    std::atomic<int> wakes{0};
    int waits = 0;
    std::optional<Clock::TimePoint> lastDeadline;
    std::deque<std::function<void()>> hostEvents;  // main thread only

    void wakeGuest() override { wakes.fetch_add(1); }
    void waitInHost(std::optional<Clock::TimePoint> deadline) override {
        ++waits;
        lastDeadline = deadline;
        // One host event per wait, as a toolkit would dispatch its queue.
        if (!hostEvents.empty()) {
            auto event = std::move(hostEvents.front());
            hostEvents.pop_front();
            event();
        }
    }
};

class RunLoopHostTest : public VirtualTimeTest {
protected:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    void SetUp() override {
        VirtualTimeTest::SetUp();
        RunLoop::main().setHost(host);
    }
    void TearDown() override {
        RunLoop::main().setHost(nullptr);
        VirtualTimeTest::TearDown();
    }
};

TEST_F(RunLoopHostTest, PostsTimersClockChangesAndStopWakeTheHost) {
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"post from another thread", [] { std::thread([] { RunLoop::main().post([] {}); }).join(); }},
        {"timer", [] { RunLoop::main().scheduleTimer(std::chrono::seconds(1), false, [](auto&) {}); }},
        {"clock advance", [this] { clock->advance(std::chrono::milliseconds(1)); }},
        {"stop", [] { RunLoop::main().stop(); }},
    };
    for (const auto& c : cases) {
        const int before = host->wakes.load();
        c.act();
        EXPECT_GT(host->wakes.load(), before) << c.what;
    }
    advance(std::chrono::seconds(2));  // the first run only takes the stop
    RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_FALSE(RunLoop::main().nextFireDate());
}

TEST_F(RunLoopHostTest, NestedRunUntilWaitsInsideTheHostWithTheTimerAsDeadline) {
    bool done = false;
    RunLoop::main().scheduleTimer(std::chrono::seconds(5), false, [](auto&) {});
    const auto fireDate = RunLoop::main().nextFireDate();
    ASSERT_TRUE(fireDate);
    // The host's own event is what fulfils the condition: only a wait inside the host gets there.
    host->hostEvents.push_back([&] { RunLoop::main().post([&] { done = true; }); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10)));
    EXPECT_GE(host->waits, 1);
    EXPECT_EQ(host->lastDeadline, fireDate);
    advance(std::chrono::seconds(5));
    EXPECT_FALSE(RunLoop::main().nextFireDate());
}

TEST_F(RunLoopHostTest, WithoutAHostTheLoopWaitsOnItsOwnAgain) {
    RunLoop::main().setHost(nullptr);
    const int waits = host->waits;
    std::thread poster([] { RunLoop::main().post([] {}); });
    bool ran = false;
    RunLoop::main().post([&] { ran = true; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, std::chrono::seconds(1)));
    poster.join();
    RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(host->waits, waits);
}

}  // namespace
