#include <RateControl/QVKalmanFilter.h>

#include "RateControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kLinkMbps = 100;
constexpr double kLinkSpeed = kLinkMbps * 1e6 / 8 / 2;  // half the nominal byte rate

QVKalmanFilter::Options manual(double mbps = kLinkMbps) {
    QVKalmanFilter::Options options;
    options.runner = DravelStateMachine::Runner::Manual;
    options.wirelessLink = std::make_shared<Platform::Net::FixedWirelessLink>(mbps);
    return options;
}

}  // namespace

TEST(QVKalmanFilter, StateToDecisionMap) {
    const struct {
        int32_t state;
        QVRateControlDecision decision;
    } cases[] = {{DravelStateNoChange, QVRateControlDecisionHold},
                 {DravelStateIncrease, QVRateControlDecisionIncrease},
                 {DravelStateDecrease, QVRateControlDecisionDecrease},
                 {DravelStateDecreaseDrift, QVRateControlDecisionDecrease}};
    for (const auto& c : cases) EXPECT_EQ(QVKalmanFilter::decisionForState(c.state), c.decision) << c.state;
}

TEST(QVKalmanFilter, FirstDecisionHandsOverFrameZeroAndHolds) {
    auto source = std::make_shared<TestDataSource>();
    QVKalmanFilter filter(source, manual());
    EXPECT_EQ(filter.decisionInterval(), 1.0 / 180);
    EXPECT_EQ(filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5),
              QVRateControlDecisionHold);
    filter.stepManualRunner(0.0);  // frame 0 counts as seen
    EXPECT_EQ(filter.throughputEstimate(), 1024000);
    EXPECT_EQ(filter.frameNumber(), 1u);
    filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
    EXPECT_EQ(filter.throughputEstimate(), 1024000);  // frame 1 is processed at the next cycle
    filter.stepManualRunner(1.0 / 180);
    filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
    EXPECT_EQ(filter.frameNumber(), 3u);
}

TEST(QVKalmanFilter, NewStateMachinePerInterfaceWithItsParameters) {
    auto source = std::make_shared<TestDataSource>();
    const double period = 1000.0 / 180;
    const struct {
        double mbps;
        uint64_t interface;
        bool usb;
        DravelStateMachine::Parameters parameters;
    } cases[] = {
        {kLinkMbps, QVRateControlInterfaceUsb, true, {period, 26214400, 51200, 0.0035, 0}},
        {kLinkMbps, QVRateControlInterfaceNetwork, false, {period, 1024000, 15360, 0.0035, kLinkSpeed}},
        {0, QVRateControlInterfaceNetwork, false, {period, 1024000, 15360, 0.0035, 0}},
        {kLinkMbps, 7, true, {period, 26214400, 51200, 0.0035, 0}},  // unknown: nothing changes
    };
    QVKalmanFilter::Options options = manual();
    QVKalmanFilter filter(source, options);
    EXPECT_EQ(filter.stateMachineParameters().linkSpeed, kLinkSpeed);
    EXPECT_FALSE(filter.usbConfigActive());
    for (const auto& c : cases) {
        QVKalmanFilter probe(source, manual(c.mbps));
        if (c.interface == 7) probe.rateControlInterfaceDidChange(QVRateControlInterfaceUsb);
        probe.rateControlInterfaceDidChange(static_cast<QVRateControlInterface>(c.interface));
        const auto p = probe.stateMachineParameters();
        EXPECT_NEAR(p.samplingPeriodMs, c.parameters.samplingPeriodMs, 1e-12);
        EXPECT_EQ(p.initialThroughput, c.parameters.initialThroughput);
        EXPECT_EQ(p.throughputThresh, c.parameters.throughputThresh);
        EXPECT_EQ(p.latencyThresh, c.parameters.latencyThresh);
        EXPECT_EQ(p.linkSpeed, c.parameters.linkSpeed);
        EXPECT_EQ(probe.usbConfigActive(), c.usb);
        // A fresh machine publishes its starting target.
        probe.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
        EXPECT_EQ(probe.throughputEstimate(), c.parameters.initialThroughput);
    }
    EXPECT_EQ(filter.initialMeteredThroughputForRateControlInterface(QVRateControlInterfaceUsb), 26214400);
    EXPECT_EQ(filter.initialMeteredThroughputForRateControlInterface(QVRateControlInterfaceNetwork), 1024000);
}

TEST(QVKalmanFilter, StateMachineReplacedOnInterfaceChangeKeepsFrameCount) {
    auto source = std::make_shared<TestDataSource>();
    QVKalmanFilter filter(source, manual());
    for (int i = 0; i < 50; ++i) {
        filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02 + i * 0.01, 9e5, 4e5);
        filter.stepManualRunner(i / 180.0);
    }
    EXPECT_NE(filter.throughputEstimate(), 1024000);  // the target moved
    filter.rateControlInterfaceDidChange(QVRateControlInterfaceNetwork);
    filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
    EXPECT_EQ(filter.throughputEstimate(), 1024000);
    EXPECT_EQ(filter.frameNumber(), 51u);
}

TEST(QVKalmanFilter, QuickstartLinesAgainAfterEachSwitchToUsb) {
    QVCrashReporterLogClear();
    auto source = std::make_shared<TestDataSource>(0, 10000000);
    QVKalmanFilter filter(source, manual());
    EXPECT_EQ(logLinesEndingWith("USB Quickstart Go!"), 1u);
    const std::string maxLine = "Throughput maximum reached. Turning off USB Quickstart.";

    auto clampIncrease = [&] {
        filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
        return filter.updatedMeteredThroughputForDecisionCurrentMeteredThroughput(QVRateControlDecisionIncrease, 1e6);
    };
    filter.rateControlInterfaceDidChange(QVRateControlInterfaceUsb);
    EXPECT_EQ(clampIncrease(), 10000000);  // 26,214,400 clamped
    EXPECT_TRUE(filter.usbConfig()->quickstartFinished());
    EXPECT_EQ(clampIncrease(), 10000000);
    EXPECT_EQ(logLinesEndingWith(maxLine), 1u);

    filter.rateControlInterfaceDidChange(QVRateControlInterfaceNetwork);
    source->set(0, 500000);
    EXPECT_EQ(clampIncrease(), 500000);  // the network configuration never logs
    EXPECT_EQ(logLinesEndingWith(maxLine), 1u);

    source->set(0, 10000000);
    filter.rateControlInterfaceDidChange(QVRateControlInterfaceUsb);
    EXPECT_FALSE(filter.usbConfig()->quickstartFinished());
    EXPECT_EQ(clampIncrease(), 10000000);
    EXPECT_EQ(logLinesEndingWith(maxLine), 2u);
    EXPECT_EQ(logLinesEndingWith("USB Quickstart Go!"), 1u);
}

TEST(QVKalmanFilter, AdoptedRateLiesInsideBothBounds) {
    // The network machine publishes 1,024,000 at first.
    const struct {
        int64_t min, max;
        QVRateControlDecision decision;
        double expected;
    } cases[] = {
        {0, 0, QVRateControlDecisionIncrease, 1024000},  // a max of 0 is not set yet
        {0, 0, QVRateControlDecisionDecrease, 1024000},
        {0, 500000, QVRateControlDecisionIncrease, 500000},
        {0, 500000, QVRateControlDecisionDecrease, 500000},
        {2000000, 0, QVRateControlDecisionDecrease, 2000000},
        {2000000, 0, QVRateControlDecisionIncrease, 2000000},
        {0, 500000, QVRateControlDecisionHold, 777},  // a hold keeps the current rate
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<TestDataSource>(c.min, c.max);
        QVKalmanFilter filter(source, manual());
        filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 9e5, 9e5);
        EXPECT_EQ(filter.updatedMeteredThroughputForDecisionCurrentMeteredThroughput(c.decision, 777), c.expected)
            << c.min << " " << c.max << " " << c.decision;
    }
}

TEST(QVKalmanFilter, StateMachineTargetKeptInsideTheBounds) {
    auto source = std::make_shared<TestDataSource>(0, 500000);
    QVKalmanFilter filter(source, manual());
    for (int i = 0; i < 20; ++i) {
        filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 2e6, 2e6);
        filter.stepManualRunner(i / 180.0);
    }
    filter.controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(0.02, 0.02, 2e6, 2e6);
    EXPECT_LE(filter.throughputEstimate(), 500000);
}

TEST(QVKalmanFilter, WifiLinkSpeedIsHalfTheNominalByteRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double mbps, bytesPerSecond;
    } cases[] = {{100, 6250000}, {866.7, 866.7 * 62500}, {0, 0}, {-5, 0}, {nan, 0}};
    auto source = std::make_shared<TestDataSource>();
    for (const auto& c : cases) {
        QVKalmanFilter filter(source, manual(c.mbps));
        EXPECT_DOUBLE_EQ(filter.getWifiLinkSpeed(), c.bytesPerSecond) << c.mbps;
    }
}
