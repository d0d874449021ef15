#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

using namespace std::chrono_literals;
using Platform::Clock;

TEST(Clock, RealAbsoluteTimeCountsFrom2001) {
    Platform::RealClock clock;
    const double unixSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(clock.absoluteTime(), unixSeconds - 978307200.0, 60.0);
}

TEST(Clock, VirtualTimeMovesOnlyByAdvance) {
    Platform::VirtualClock clock(Clock::TimePoint{} + 10s, 1000.0);
    EXPECT_EQ(clock.now(), Clock::TimePoint{} + 10s);
    clock.advance(1500ms);
    clock.advance(-5s);  // ignored
    EXPECT_EQ(clock.now(), Clock::TimePoint{} + 11500ms);
    EXPECT_DOUBLE_EQ(clock.absoluteTime(), 1001.5);
    clock.setAbsoluteTime(42.0);
    EXPECT_EQ(clock.now(), Clock::TimePoint{} + 11500ms);
    EXPECT_DOUBLE_EQ(clock.absoluteTime(), 42.0);
}

TEST(Clock, DeadlinesSaturateInsteadOfOverflowing) {
    Platform::VirtualClock clock(Clock::TimePoint{} + 10s, 0.0);
    EXPECT_EQ(clock.deadlineAfter(5s), Clock::TimePoint{} + 15s);
    EXPECT_EQ(clock.deadlineAfter(-5s), Clock::TimePoint{} + 10s);
    EXPECT_EQ(clock.deadlineAfter(std::chrono::nanoseconds::max()), std::nullopt);
    // From a given start, the clock's reading does not matter: a wait decided earlier keeps its end.
    clock.advance(3s);
    EXPECT_EQ(Clock::deadlineAfter(Clock::TimePoint{} + 10s, 5s), Clock::TimePoint{} + 15s);
    EXPECT_EQ(Clock::deadlineAfter(Clock::TimePoint::max() - 1s, 2s), std::nullopt);
}

TEST(Clock, SecondsBecomeIntervalsWithoutUndefinedConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {1.5, 1500ms},
        {0.0, 0ns},
        {-2.0, 0ns},
        {nan, 0ns},
        {0.25, 250ms},
        {1e30, std::chrono::nanoseconds::max()},
        {inf, std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::secondsDuration(c.seconds), c.expected) << c.seconds;
    }
}

TEST(Clock, SharedClockIsInjectable) {
    auto virtualClock = std::make_shared<Platform::VirtualClock>();
    Clock::setShared(virtualClock);
    EXPECT_EQ(Clock::shared(), virtualClock);
    Clock::setShared(nullptr);
    EXPECT_NE(dynamic_cast<Platform::RealClock*>(Clock::shared().get()), nullptr);
}

}  // namespace
