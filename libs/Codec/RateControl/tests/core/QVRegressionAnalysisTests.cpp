#include <RateControl/QVRegressionAnalysis.h>

#include "RateControlTestSupport.h"

#include <gtest/gtest.h>

namespace {
using Window = std::array<double, QVRegressionAnalysis::kWindow>;

// Calls the algorithm with round-trip times in ms and throughputs in KiB/s.
QVRateControlDecision decide(QVRegressionAnalysis& a, double rttMs, double kib) {
    return a.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(rttMs / 1000, 0, kib * 1024, 0);
}
}  // namespace

TEST(QVRegressionAnalysis, CorrelationTestInSinglePrecision) {
    const struct {
        const char* name;
        Window rtt, throughput;
        bool allows;
    } cases[] = {
        // r² is 0.5 exactly; in double precision r² comes out just above 0.5.
        {"r2 exactly 0.5", {1, 0, 4, 4, 2, 0, 2, 2, 2, 3}, {1, 2, 4, 3, 0, 0, 2, 3, 2, 3}, false},
        // r² = 0.50000000582: above 0.5 in double, not in single precision.
        {"just above in double", {8, 6, 7, 5, 3, 4, 7, 0, 1, 8}, {6, 4, 7, 2, 0, 1, 9, 1, 4, 6}, false},
        {"proportional", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, true},
        {"opposite", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {20, 18, 16, 14, 12, 10, 8, 6, 4, 2}, true},
        {"flat throughput", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, false},
        {"unrelated", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, {1, 1, 2, 2, 1, 1, 2, 2, 1, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVRegressionAnalysis::correlationAllowsDecision(c.rtt, c.throughput), c.allows) << c.name;
}

TEST(QVRegressionAnalysis, WindowFullOnlyAfterTenSamplesThenSumsDecide) {
    auto source = std::make_shared<TestDataSource>();
    QVRegressionAnalysis a(source);
    EXPECT_EQ(a.decisionInterval(), 0.1);
    // Throughput and round-trip time both rising, the throughput relatively more.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(decide(a, 100 + i, 100 + 10 * i), QVRateControlDecisionHold) << i;
    EXPECT_EQ(decide(a, 110, 200), QVRateControlDecisionIncrease);
    EXPECT_EQ(a.throughputImprovement(), 0);  // a decision clears the sums
    // Round-trip time growing relatively more: degradation adds up until 1 ms.
    EXPECT_EQ(decide(a, 110.5, 200.5), QVRateControlDecisionHold);
    EXPECT_EQ(a.rttDegredation(), 0.5);
    EXPECT_EQ(decide(a, 111.25, 201), QVRateControlDecisionDecrease);
    EXPECT_EQ(a.rttDegredation(), 0);
}

TEST(QVRegressionAnalysis, EqualAndNotComparableChangesAddNothing) {
    auto source = std::make_shared<TestDataSource>();
    const struct {
        const char* name;
        double rttMs, kib;
    } cases[] = {
        {"equal relative changes", 220, 400},  // both doubled relative to the window's last sample (110, 200)
        {"no connection", 0, 0},              // 0/0: NaN, both comparisons false
    };
    for (const auto& c : cases) {
        QVRegressionAnalysis a(source);
        for (int i = 0; i < 10; ++i) decide(a, 100 + i, 100 + 10 * i);
        decide(a, 110, 200);                  // increase; sums cleared
        EXPECT_EQ(decide(a, c.rttMs, c.kib), QVRateControlDecisionHold) << c.name;
        EXPECT_EQ(a.throughputImprovement(), 0) << c.name;
        EXPECT_EQ(a.rttDegredation(), 0) << c.name;
    }
}

TEST(QVRegressionAnalysis, UsbQuickstartIncreasesGrowByTwentyPercent) {
    auto source = std::make_shared<TestDataSource>(0, 104857600);
    QVRegressionAnalysis a(source);
    a.rateControlInterfaceDidChange(QVRateControlInterfaceUsb);
    double rate = a.initialMeteredThroughputForRateControlInterface(QVRateControlInterfaceUsb);
    EXPECT_EQ(rate, 1048576);
    const double steps[] = {61440, 73728, 88473.6};
    for (double step : steps) {
        const QVRateControlDecision d = decide(a, 20, 1000);
        EXPECT_EQ(d, QVRateControlDecisionIncrease);
        const double next = a.updatedMeteredThroughputForDecisionCurrentMeteredThroughput(d, rate);
        EXPECT_NEAR(next - rate, step, 1e-6);
        rate = next;
    }
    EXPECT_EQ(a.initialMeteredThroughputForRateControlInterface(QVRateControlInterfaceNetwork), 512000);
}

TEST(QVRegressionAnalysis, NewRateFollowsTheActiveConfiguration) {
    const struct {
        int64_t min, max;
        QVRateControlDecision decision;
        double current, expected;
    } cases[] = {
        {0, 0, QVRateControlDecisionIncrease, 1000000, 1051200},  // a max of 0 is not set yet
        {0, 1020000, QVRateControlDecisionIncrease, 1000000, 1020000},
        {0, 0, QVRateControlDecisionDecrease, 1000000, 920000},
        {950000, 0, QVRateControlDecisionDecrease, 1000000, 950000},
        {0, 0, QVRateControlDecisionHold, 1000000, 1000000},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<TestDataSource>(c.min, c.max);
        QVRegressionAnalysis a(source);
        EXPECT_DOUBLE_EQ(a.updatedMeteredThroughputForDecisionCurrentMeteredThroughput(c.decision, c.current),
                         c.expected);
    }
}

TEST(QVUsbQuickstartConfig, EndsAtTheTenthDecreaseOrTheMaximum) {
    QVCrashReporterLogClear();
    QVRegressionAnalysisUsbConfig config;
    EXPECT_EQ(logLinesEndingWith("USB Quickstart Go!"), 1u);
    EXPECT_EQ(config.overriddenDecisionForDecision(QVRateControlDecisionHold), QVRateControlDecisionIncrease);
    EXPECT_DOUBLE_EQ(config.additiveIncrease(), 61440);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_TRUE(config.shouldOverrideDecision(QVRateControlDecisionDecrease));
        EXPECT_EQ(config.overriddenDecisionForDecision(QVRateControlDecisionDecrease), QVRateControlDecisionDecrease);
        EXPECT_EQ(config.quickstartFinished(), i == 10) << i;
    }
    EXPECT_EQ(config.additiveIncrease(), 51200);
    EXPECT_EQ(logLinesEndingWith("USB Quickstart reached decrease limit. Shutting down..."), 1u);
    EXPECT_EQ(config.overriddenDecisionForDecision(QVRateControlDecisionHold), QVRateControlDecisionHold);

    // The count survives: re-enabled, the next decrease ends it again.
    config.enableQuickstart();
    config.overriddenDecisionForDecision(QVRateControlDecisionDecrease);
    EXPECT_TRUE(config.quickstartFinished());

    config.enableQuickstart();
    config.overriddenDecisionForDecision(QVRateControlDecisionIncrease);
    config.maxThroughputReached();
    config.maxThroughputReached();
    EXPECT_TRUE(config.quickstartFinished());
    EXPECT_EQ(config.additiveIncrease(), 51200);
    EXPECT_EQ(logLinesEndingWith("Throughput maximum reached. Turning off USB Quickstart."), 1u);

}
