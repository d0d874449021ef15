#include <Platform/Base/Thread.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "VirtualTime.h"

namespace {

using Platform::RunLoopThread;

std::string systemThreadName() {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

TEST(ThreadName, CutTo15BytesWithoutSplittingACharacter) {
    struct Case {
        std::string name;
        std::string cut;
    };
    const Case cases[] = {
        {"short", "short"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"QVStreamTransmitter", "QVStreamTransmi"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // 8 x e-acute
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"},  // euro sign would straddle byte 15
        {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
        {"abcdefghijkl\xE2\x82\xAC", "abcdefghijkl\xE2\x82\xAC"},
        {std::string("nul\0hidden", 10), "nul"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::threadNameCut(c.name), c.cut) << c.name;
        std::string systemName;
        std::string fullName;
        std::thread([&] {
            Platform::setCurrentThreadName(c.name);
            systemName = systemThreadName();
            fullName = Platform::currentThreadName();
        }).join();
        EXPECT_EQ(systemName, c.cut) << c.name;
        EXPECT_EQ(fullName, c.name);
    }
}

TEST(ThreadName, MainThreadIsTheTestThread) {
    EXPECT_TRUE(Platform::isMainThread());
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = Platform::isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(RunLoopThread, PerformAndWaitRunsOnTheNamedThread) {
    RunLoopThread thread("Pulse (unit test)");
    std::string name;
    std::string systemName;
    bool onLoop = false;
    bool nestedRanInline = false;
    thread.performAndWait([&] {
        name = Platform::currentThreadName();
        systemName = systemThreadName();
        onLoop = thread.runLoop().isCurrent() && &Platform::RunLoop::current() == &thread.runLoop();
        thread.performAndWait([&] { nestedRanInline = true; });  // would deadlock if posted
    });
    EXPECT_EQ(name, "Pulse (unit test)");
    EXPECT_EQ(systemName, "Pulse (unit tes");
    EXPECT_TRUE(onLoop);
    EXPECT_TRUE(nestedRanInline);
    EXPECT_FALSE(thread.runLoop().isCurrent());
}

TEST(RunLoopThread, StopRunsQueuedWorkOrderlyThenRefusesMore) {
    RunLoopThread thread("worker");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) thread.runLoop().post([&order, i] { order.push_back(i); });
    thread.performAndWait([] {});  // everything posted before has run
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

    thread.stop();
    thread.stop();
    bool ran = false;
    thread.performAndWait([&] { ran = true; });  // returns at once
    EXPECT_FALSE(ran);
    auto owned = std::make_shared<int>(0);
    thread.runLoop().post([owned] {});
    EXPECT_EQ(owned.use_count(), 2);  // queued, never run; dropped with the thread
}

TEST(RunLoopThread, StopFromItsOwnThreadDoesNotJoinItself) {
    auto thread = std::make_unique<RunLoopThread>("self-stopping");
    std::atomic<bool> posted{false}, destroyed{false};
    // Destroying the object on its own thread stops the loop and detaches instead of joining.
    // The block waits until post() has returned: the loop may run it before post() is done
    // with the loop's own state.
    thread->runLoop().post([&] {
        while (!posted) std::this_thread::yield();
        thread.reset();
        destroyed = true;
    });
    posted = true;
    while (!destroyed) std::this_thread::yield();
    EXPECT_EQ(thread, nullptr);
}

class RunLoopThreadVirtualTime : public VirtualTimeTest {};

TEST_F(RunLoopThreadVirtualTime, TimersOnTheThreadFireWhenTheClockAdvances) {
    RunLoopThread thread("timers");
    std::atomic<int> fires{0};
    std::shared_ptr<Platform::Timer> timer;
    thread.performAndWait([&] {
        timer = thread.runLoop().scheduleTimer(1s, true, [&](Platform::Timer&) { ++fires; });
    });
    for (int i = 1; i <= 3; ++i) {
        clock->advance(1s);  // wakes the thread's loop, which fires the timer on its own
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (fires.load() < i && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(fires.load(), i);
    }
    thread.performAndWait([&] { timer->invalidate(); });
    clock->advance(5s);
    thread.performAndWait([] {});
    thread.performAndWait([] {});
    EXPECT_EQ(fires.load(), 3);
}

}  // namespace
