// The timekeeper's minute counting on a virtual clock, its totals in the user defaults across a
// restart, and the rule that a received total never lowers the stored one.
#include "ServiceTestSupport.h"

#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace service_test;

struct TimekeeperFixture : ::testing::Test {
    Store store;
    const std::filesystem::path& file = store.file;
    std::unique_ptr<Platform::UserDefaults>& defaults = store.defaults;
};

// Advances the virtual clock by a minute and runs the timer that became due.
void passMinute(Platform::VirtualClock& clock) {
    clock.advance(QVConnectivityTimekeeper::tickInterval);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
}

}  // namespace

// Each 60 s counts one minute on the side the state is on, and the timer keeps restarting.
TEST_F(TimekeeperFixture, TicksCountConnectedAndIdleMinutes) {
    VirtualClockScope time;
    QVConnectivityTimekeeper timekeeper(*defaults);
    timekeeper.setTotalConnectedTime(10);
    timekeeper.startTickTimer();
    timekeeper.startTickTimer();  // a pending timer is not doubled

    time.clock->advance(std::chrono::seconds(59));
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(timekeeper.totalIdleTime(), 0);

    time.clock->advance(std::chrono::seconds(1));
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(timekeeper.totalIdleTime(), 1);
    EXPECT_EQ(timekeeper.totalConnectedTime(), 10);

    timekeeper.didConnect();
    passMinute(*time.clock);
    passMinute(*time.clock);
    EXPECT_EQ(timekeeper.totalConnectedTime(), 12);
    EXPECT_EQ(timekeeper.totalIdleTime(), 1);
    EXPECT_EQ(timekeeper.sessionConnectedTime(), 2);
    EXPECT_EQ(timekeeper.sessionIdleTime(), 1);

    timekeeper.didDisconnect();
    passMinute(*time.clock);
    EXPECT_EQ(timekeeper.totalIdleTime(), 2);
    EXPECT_EQ(timekeeper.totalConnectedTime(), 12);
}

// Totals live in the defaults file under their keys; a new process starts from them while its
// session counts start at zero.
TEST_F(TimekeeperFixture, TotalsSurviveRestart) {
    {
        QVConnectivityTimekeeper timekeeper(*defaults);
        timekeeper.didConnect();
        timekeeper.tick();
        timekeeper.tick();
        timekeeper.didDisconnect();
        timekeeper.tick();
        ASSERT_TRUE(defaults->synchronize());
    }
    defaults.reset();
    Platform::UserDefaults reopened(file, {});
    EXPECT_EQ(reopened.doubleForKey("QVConnectivityConnectedTime"), 2);
    EXPECT_EQ(reopened.doubleForKey("QVConnectivityIdleTime"), 1);
    QVConnectivityTimekeeper timekeeper(reopened);
    EXPECT_EQ(timekeeper.totalConnectedTime(), 2);
    EXPECT_EQ(timekeeper.sessionConnectedTime(), 0);
}

// Only a finite total above the stored one is taken.
TEST_F(TimekeeperFixture, ReceivedTotalOnlyRaises) {
    QVConnectivityTimekeeper timekeeper(*defaults);
    timekeeper.setTotalConnectedTime(100);
    const struct {
        double received;
        bool kept;
        double after;
    } cases[] = {
        {50, false, 100},
        {100, false, 100},
        {-1, false, 100},
        {std::numeric_limits<double>::quiet_NaN(), false, 100},
        {std::numeric_limits<double>::infinity(), false, 100},
        {1e308, false, 100},                                      // far beyond the product's life
        {QVConnectivityTimekeeper::maxPlausibleConnectedTime() + 60, false, 100},
        {2e7, false, 100},                                        // 38 years
        {150.5, true, 150.5},
        {120, false, 150.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timekeeper.mergeReceivedConnectedTime(c.received), c.kept) << c.received;
        EXPECT_EQ(timekeeper.totalConnectedTime(), c.after) << c.received;
    }
}

// A tick racing received totals: each kept total raises by exactly its margin, no minute is
// lost, and the total never goes down.
TEST_F(TimekeeperFixture, ConcurrentTickAndReceivedTotalNeverLower) {
    QVConnectivityTimekeeper timekeeper(*defaults);
    timekeeper.didConnect();
    constexpr int ticks = 300;
    std::atomic<bool> done{false};
    int kept = 0;
    std::thread receiver([&] {
        while (!done.load()) {
            if (timekeeper.mergeReceivedConnectedTime(timekeeper.totalConnectedTime() + 0.5)) ++kept;
        }
    });
    bool lowered = false;
    double last = 0;
    for (int i = 0; i < ticks; ++i) {
        timekeeper.tick();
        const double now = timekeeper.totalConnectedTime();
        if (now < last + 1) lowered = true;
        last = now;
    }
    done = true;
    receiver.join();
    EXPECT_FALSE(lowered);
    EXPECT_EQ(timekeeper.totalConnectedTime(), ticks + 0.5 * kept);
    EXPECT_EQ(timekeeper.sessionConnectedTime(), ticks);
}
