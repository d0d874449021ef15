#include <RateControl/QVRateControl.h>

#include "RateControlTestSupport.h"

#include <QVTestSupport/TempFolder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

constexpr double kWall = 800000000;  // seconds since 2001

struct Front {
    std::shared_ptr<std::atomic<uint64_t>> interface = std::make_shared<std::atomic<uint64_t>>(1);
    std::shared_ptr<QVRateControl> control;
    explicit Front(uint64_t start = QVRateControlInterfaceNetwork) {
        interface->store(start);
        QVRateControl::Options options;
        auto probe = interface;
        options.interfaceProbe = [probe] { return static_cast<QVRateControlInterface>(probe->load()); };
        options.kalman.runner = DravelStateMachine::Runner::Manual;
        options.kalman.wirelessLink = std::make_shared<Platform::Net::FixedWirelessLink>(0);
        control = QVRateControl::create(options);
    }
    double decide(double now, double srtt = 0.02, double rtt = 0.021, double stput = 9e5, double tput = 8e5,
                  double wall = kWall) {
        return control->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(now, wall, srtt, rtt,
                                                                                           stput, tput);
    }
};

}  // namespace

TEST(QVRateControl, StartingRatesPerModeAndInterface) {
    const struct {
        QVRateControlMode mode;
        uint64_t interface;
        double expected;
    } cases[] = {
        {0, QVRateControlInterfaceUsb, 26214400},        {0, QVRateControlInterfaceNetwork, 1024000},
        {3, QVRateControlInterfaceUsb, 26214400},        {7, QVRateControlInterfaceNetwork, 1024000},
        {1, QVRateControlInterfaceUsb, 1048576},         {1, QVRateControlInterfaceNetwork, 512000},
    };
    for (const auto& c : cases) {
        Front f(c.interface);
        f.control->setRateControlMode(c.mode);
        f.control->primaryInterfaceChanged();
        EXPECT_EQ(f.control->meteredThroughput(), c.expected) << c.mode << " " << c.interface;
        EXPECT_EQ(f.control->rateControlMode(), c.mode);
    }
}

TEST(QVRateControl, RegressionModeKeepsTheRateUntilTheNextInterfaceChange) {
    Front f(QVRateControlInterfaceUsb);
    f.control->setRateControlMode(0);
    EXPECT_EQ(f.control->meteredThroughput(), 26214400);
    f.control->setRateControlMode(1);
    EXPECT_EQ(f.control->meteredThroughput(), 26214400);
    EXPECT_EQ(f.control->algorithm()->decisionInterval(), 0.1);
    f.interface->store(QVRateControlInterfaceNetwork);
    f.control->primaryInterfaceChanged();
    EXPECT_EQ(f.control->meteredThroughput(), 512000);
}

TEST(QVRateControl, DecisionGateOnTheMonotonicTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        QVRateControlMode mode;
        double first, second;  // times of a decision and of the next call
        bool decides;
    } cases[] = {
        {0, 0.0, 1.0 / 180, true}, {0, 10.0, 10.005, false}, {0, 10.0, 10.0, false}, {0, 10.0, nan, false},
        {1, 2.0, 2.1, true},       {1, 2.0, 2.09, false},     {0, 10.0, 9.0, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        Front f;
        f.control->setRateControlMode(c.mode);
        auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
        f.control->setRecorder(recorder);
        f.decide(c.first);
        EXPECT_EQ(f.control->lastDecisionTime(), c.first);
        f.control->setMeteredThroughput(4321);
        const double returned = f.decide(c.second);
        EXPECT_EQ(recorder->recordCount(), c.decides ? 2u : 1u) << c.mode << " " << c.second;
        EXPECT_EQ(f.control->lastDecisionTime(), c.decides ? c.second : c.first);
        if (!c.decides) {
            EXPECT_EQ(returned, 4321);
        }
    }
}

TEST(QVRateControl, WallClockSteppedBackDoesNotStopDecisions) {
    TempFolder folder;
    Front f;
    f.control->setRateControlMode(0);
    auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
    f.control->setRecorder(recorder);
    for (int i = 0; i < 10; ++i) f.decide(1.0 + i * 0.01, 0.02, 0.021, 9e5, 8e5, kWall - 3600.0 * i);
    EXPECT_EQ(recorder->recordCount(), 10u);
}

TEST(QVRateControl, RecorderGetsTheEightValues) {
    TempFolder folder;
    Front f(QVRateControlInterfaceUsb);
    f.control->setRateControlMode(1);
    f.control->primaryInterfaceChanged();  // USB: the quickstart turns the first call into an increase
    auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
    f.control->setRecorder(recorder);
    EXPECT_EQ(f.decide(3.0, 0.025, 0.03, 700000, 650000, kWall + 0.5), 1048576 + 61440);
    f.control->setRecorder(nullptr);
    recorder->flush();
    EXPECT_EQ(readFile(recorder->filePath()),
              QVRateControlRecorder::headerLine() +
                  QVRateControlRecorder::lineForRow({kWall + 0.5, 0.025, 0.03, 700000, 650000, 1, 1048576, 1110016}));
}

TEST(QVRateControl, UnusableQualityValuesTakeNoDecision) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double srtt, rtt, stput, tput;
        bool decides;
    } cases[] = {
        {nan, 0.02, 9e5, 9e5, false}, {0.02, nan, 9e5, 9e5, false}, {0.02, 0.02, nan, 9e5, false},
        {0.02, 0.02, 9e5, nan, false}, {inf, 0.02, 9e5, 9e5, false}, {0.02, 0.02, 9e5, -inf, false},
        {-0.01, 0.02, 9e5, 9e5, false}, {0.02, 0.02, -1, 9e5, false},
        {0, 0, 0, 0, true},  // no connection: zeros pass
    };
    for (const auto& c : cases) {
        TempFolder folder;
        Front f;
        f.control->setRateControlMode(0);
        auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
        f.control->setRecorder(recorder);
        auto* kalman = static_cast<QVKalmanFilter*>(f.control->algorithm().get());
        EXPECT_EQ(f.decide(5.0, c.srtt, c.rtt, c.stput, c.tput), 1024000);
        EXPECT_EQ(recorder->recordCount(), c.decides ? 1u : 0u) << c.srtt << c.rtt << c.stput << c.tput;
        EXPECT_EQ(kalman->frameNumber(), c.decides ? 1u : 0u);
        EXPECT_EQ(f.control->lastDecisionTime(), c.decides ? 5.0 : -std::numeric_limits<double>::infinity());
    }
}

TEST(QVRateControl, WithoutAnAlgorithmTheRateStays) {
    Front f;
    EXPECT_EQ(f.decide(1.0), 0);
    f.control->setMeteredThroughput(5000);
    EXPECT_EQ(f.decide(2.0), 5000);
    f.control->setMeteredThroughput(std::numeric_limits<double>::quiet_NaN());
    f.control->setMeteredThroughput(-1);
    EXPECT_EQ(f.control->meteredThroughput(), 5000);
    f.control->primaryInterfaceChanged();  // nothing to tell
    EXPECT_EQ(f.control->meteredThroughput(), 5000);
    EXPECT_EQ(f.control->minThroughput(), 0);
    EXPECT_EQ(f.control->maxThroughput(), 0);
}

TEST(QVRateControl, ManualModeDecidesLikeKalman) {
    TempFolder folder;
    Front f;
    f.control->setRateControlMode(3);
    auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
    f.control->setRecorder(recorder);
    for (int i = 0; i < 5; ++i) {
        f.decide(i * 0.01);
        f.control->stepManualRunner(i * 0.01);
    }
    EXPECT_EQ(f.control->algorithm()->decisionInterval(), 1.0 / 180);
    EXPECT_EQ(recorder->recordCount(), 5u);
}

// A standing queue: the deviation statistic restarts after every drift cut, so drift states
// alternate with "no change". Each cut must reach the metered rate in the decision that reads it.
TEST(QVRateControl, AlternatingDriftTraceAdoptsTheCut) {
    Front f;
    f.control->setRateControlMode(0);
    ASSERT_EQ(f.control->meteredThroughput(), 1024000);
    auto filter = std::dynamic_pointer_cast<QVKalmanFilter>(f.control->algorithm());
    ASSERT_TRUE(filter);
    const int rise = 180;
    double previousTarget = 1024000;
    int adoptedCuts = 0;
    for (int i = 0; i < rise + 360; ++i) {
        const double now = i / 180.0;
        const double rtt = i < rise ? 0.03 : 0.13;
        const double before = f.control->meteredThroughput();
        const double after = f.decide(now, rtt, rtt, 9e5, 9e5);
        const double target = filter->throughputEstimate();
        if (target < previousTarget) {
            // A lowered target is adopted at once.
            EXPECT_EQ(after, target) << "cycle " << i << " before " << before;
            ++adoptedCuts;
        }
        previousTarget = target;
        f.control->stepManualRunner(now);
    }
    EXPECT_GT(adoptedCuts, 10);
    EXPECT_LT(f.control->meteredThroughput(), 0.8 * 1024000);
}
