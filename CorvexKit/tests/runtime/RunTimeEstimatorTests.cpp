#include <CorvexKit/QVRunTimeAverage.h>
#include <CorvexKit/QVRunTimeEstimator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(QVRunTimeAverage, SmoothsOrTakesFirstSample) {
    struct Case { double sample, old, k, expected; };
    const Case cases[] = {
        {0.03, 0.02, 0.1, 0.021},
        {0.03, 0.0, 0.1, 0.03},
        {500000, 512000, 0.1, 510800},
        {1.0, 3.0, 0.01, 2.98},
    };
    for (const Case& c : cases) EXPECT_NEAR(QVRunTimeAverage(c.sample, c.old, c.k), c.expected, 1e-9);
}

TEST(QVRunTimeEstimator, PulseEchoUpdatesRoundTripAndInterval) {
    QVRunTimeEstimator e;
    e.setRTT(0.02);
    auto step = e.stepPulseTimestamp(100.0, 100.03);
    ASSERT_TRUE(step.accepted);
    EXPECT_NEAR(step.sample, 0.03, 1e-9);
    EXPECT_NEAR(e.RTT(), 0.021, 1e-9);
    EXPECT_NEAR(e.lastRTT(), 0.03, 1e-9);
    EXPECT_NEAR(e.signalRTT(), 0.01 * 0.03 + 0.99 * 0.03, 1e-9);
    EXPECT_EQ(e.pulseInterval(), 0.0);  // no earlier echo
    EXPECT_FALSE(step.high);

    step = e.stepPulseTimestamp(100.05, 100.08);
    ASSERT_TRUE(step.accepted);
    EXPECT_NEAR(e.pulseInterval(), 0.05, 1e-9);
}

TEST(QVRunTimeEstimator, ZeroRoundTripTakesFirstSampleAndFlagsJumpsAndHighRTT) {
    QVRunTimeEstimator e;
    e.setRTT(0);
    auto step = e.stepPulseTimestamp(10.0, 10.5);
    EXPECT_FALSE(step.jumped);
    EXPECT_DOUBLE_EQ(e.RTT(), 0.5);
    EXPECT_TRUE(step.high);

    e.setRTT(0.001);
    step = e.stepPulseTimestamp(11.0, 11.2);  // 200x: logged by the caller, still used
    EXPECT_TRUE(step.jumped);
    EXPECT_NEAR(e.RTT(), 0.1 * 0.2 + 0.9 * 0.001, 1e-12);
}

TEST(QVRunTimeEstimator, IgnoresSamplesFromBadTimestamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double timestamp, now; };
    const Case cases[] = {{5.0, 5.0}, {6.0, 5.0}, {nan, 5.0}, {-inf, 5.0}, {5.0, inf}};
    for (const Case& c : cases) {
        QVRunTimeEstimator e;
        auto before = e.networkQuality();
        EXPECT_FALSE(e.stepPulseTimestamp(c.timestamp, c.now).accepted);
        auto after = e.networkQuality();
        EXPECT_EQ(before.RTT, after.RTT);
        EXPECT_EQ(before.lastRTT, after.lastRTT);
        EXPECT_EQ(before.signalRTT, after.signalRTT);
        EXPECT_EQ(e.pulseInterval(), 0.0);
    }
}

TEST(QVRunTimeEstimator, ThroughputNeedsAPositiveInterval) {
    QVRunTimeEstimator e;
    EXPECT_FALSE(e.stepDeliveredBytes(25000));  // interval unknown yet
    EXPECT_EQ(e.throughput(), 512000);
    e.setPulseInterval(-0.05);
    EXPECT_FALSE(e.stepDeliveredBytes(25000));
    e.setPulseInterval(0.05);
    EXPECT_TRUE(e.stepDeliveredBytes(25000));
    EXPECT_NEAR(e.lastThroughput(), 500000, 1e-6);
    EXPECT_NEAR(e.throughput(), 510800, 1e-6);
}

TEST(QVRunTimeEstimator, ClientAdoptsFinitePeerValues) {
    QVRunTimeEstimator e;
    e.adoptPeerValues(0.04, 1e6, std::numeric_limits<double>::quiet_NaN());
    auto q = e.networkQuality();
    EXPECT_EQ(q.RTT, 0.04);
    EXPECT_EQ(q.throughput, 1e6);
    EXPECT_EQ(q.signalRTT, 0.03);
}
