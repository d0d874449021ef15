// The token bucket that bounds the work a peer can ask for, stepped on made-up times.
#include <CorvexKit/QVRateLimiter.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(QVRateLimiter, ABurstThenOnePerIntervalWithoutSavingUp) {
    QVRateLimiter limiter(3, 1s);
    const Platform::Clock::TimePoint start{1h};
    struct Step {
        std::chrono::milliseconds at;
        bool admitted;
    };
    const Step steps[] = {
        {0ms, true}, {0ms, true}, {0ms, true}, {0ms, false},  // the burst
        {999ms, false}, {1000ms, true}, {1000ms, false},      // one per second
        {2500ms, true}, {2999ms, false}, {3000ms, true},       // a half interval run still counts
        {60s, true}, {60s, true}, {60s, true}, {60s, false},   // a long pause refills the burst only
    };
    for (const Step& step : steps) EXPECT_EQ(limiter.admit(start + step.at), step.admitted) << step.at.count();
    EXPECT_EQ(limiter.delayUntilAdmitted(start + 60s), 1s);
    EXPECT_EQ(limiter.delayUntilAdmitted(start + 60s + 400ms), 600ms);
    EXPECT_EQ(limiter.delayUntilAdmitted(start + 61s), 0ns);

    QVRateLimiter closed(0, 1s);
    EXPECT_FALSE(closed.admit(start));
    EXPECT_FALSE(closed.admit(start + 10s));
}
