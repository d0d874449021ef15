#include <CorvexKit/QVRunTimeEstimator.h>
#include <RateControl/DravelStateCore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPeriod = 1.0 / 180.0;

DravelStateCore::Parameters wifiParameters(double initial = 1024000, double linkSpeed = 0) {
    return {kPeriod * 1000, initial, 15360, 0.0035, linkSpeed};
}

struct Sample {
    double throughput;
    double latency;
};

struct Cycle {
    DravelStateStep step;
    double previousTarget;
    std::map<std::string, double> values;
    int linkSteps;
};

// Steps the core like its thread does: one frame per period, the published target fed back.
std::vector<Cycle> drive(DravelStateCore& core, int cycles, const std::function<Sample(int)>& sample,
                         double target, double minThroughput = 0, double maxThroughput = 0) {
    std::vector<Cycle> out;
    for (int i = 0; i < cycles; ++i) {
        const Sample s = sample(i);
        const auto frame = static_cast<uint64_t>(i + 1);
        DravelStateStep step =
            core.step(i * kPeriod, {frame, target, s.throughput, s.latency, minThroughput, maxThroughput});
        out.push_back({step, target, core.values(), core.linkSteps()});
        if (step.processed) target = step.info.meteredThroughput;
    }
    return out;
}

// A noisy link: throughput jitters around 1 MB/s, latency around base with ±0.3 ms.
std::function<Sample(int)> noisyLink(unsigned seed, std::function<double(int)> baseLatency) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, baseLatency](int i) {
        std::uniform_real_distribution<double> tput(-60000, 60000), lat(-0.0003, 0.0003);
        return Sample{1000000 + tput(*rng), baseLatency(i) + lat(*rng)};
    };
}

}  // namespace

TEST(DravelStateCore, NothingNewChangesNothing) {
    DravelStateCore core(wifiParameters());
    const KalmanFilter::Vector start = core.filter().x();
    // Frame 0 counts as processed already.
    EXPECT_FALSE(core.step(0, {0, 1024000, 900000, 0.02}).processed);
    EXPECT_EQ(core.filter().x(), start);

    const DravelStateStep first = core.step(kPeriod, {1, 1024000, 900000, 0.02});
    ASSERT_TRUE(first.processed);
    EXPECT_EQ(first.info.frameNumber, 1u);
    const KalmanFilter::Vector after = core.filter().x();
    const auto values = core.values();
    EXPECT_FALSE(core.step(2 * kPeriod, {1, 1024000, 5, 3.0}).processed);
    EXPECT_EQ(core.filter().x(), after);
    EXPECT_EQ(core.values(), values);
}

TEST(DravelStateCore, DriftBandsIncludeTheirLowerBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double deviation, cut;
    } cases[] = {{1.0, 0.1},   {0.318, 0.1},  {std::nextafter(0.318, 0.0), 0.02},
                 {0.1, 0.02},  {std::nextafter(0.1, 0.0), 0.01},
                 {0.01, 0.01}, {std::nextafter(0.01, 0.0), 0}, {0, 0}, {nan, 0}};
    for (const auto& c : cases) EXPECT_EQ(DravelStateCore::driftCut(c.deviation), c.cut) << c.deviation;
}

TEST(DravelStateCore, SeededTraceKeepsTheStateRules) {
    DravelStateCore core(wifiParameters());
    // A base latency that wanders now and then, so every state shows up.
    auto cycles = drive(core, 20000, noisyLink(7, [](int i) { return 0.02 + ((i / 900) % 3 == 2 ? 0.015 : 0); }),
                        1024000);
    int seen[4] = {};
    int32_t previous = DravelStateNoChange;
    for (size_t i = 0; i < cycles.size(); ++i) {
        const Cycle& c = cycles[i];
        ASSERT_TRUE(c.step.processed);
        const int32_t state = c.step.info.state;
        ++seen[state];
        const double T = c.previousTarget, published = c.step.info.meteredThroughput;
        EXPECT_GE(published, DravelStateCore::kThroughputFloor);
        switch (state) {
        case DravelStateIncrease: {
            EXPECT_EQ(previous, DravelStateNoChange) << "cycle " << i;
            // The additive step, or a fast-climb step of at most one capped elapsed time's growth.
            const double step = c.values.at("modifyBandwidthBy");
            EXPECT_EQ(published, T + step);
            EXPECT_GE(step, DravelStateCore::kIncreaseStep);
            EXPECT_LE(step, std::max(DravelStateCore::kIncreaseStep,
                                     T * (std::exp2(DravelStateCore::kFastClimbMaxElapsed /
                                                    DravelStateCore::kFastClimbDoubling) - 1)));
            break;
        }
        case DravelStateDecrease: EXPECT_EQ(published, std::max(102400.0, T - 0.01 * T)); break;
        case DravelStateDecreaseDrift:
            // The deviation statistic restarts after a drift cut, so two never come in a row.
            EXPECT_NE(previous, DravelStateDecreaseDrift) << "cycle " << i;
            EXPECT_EQ(published, std::max(102400.0, T - DravelStateCore::driftCut(c.values.at("latencyDeviation")) * T));
            break;
        default: EXPECT_EQ(published, T);
        }
        if (i > 0 && previous != DravelStateNoChange) {
            // The sums were cleared: only this cycle's one addition is in them.
            int nonZero = 0;
            for (const char* sum : {"latencyImprovement", "throughputImprovement", "latencyDegredation",
                                    "throughputDegredation"})
                nonZero += c.values.at(sum) != 0;
            EXPECT_LE(nonZero, 1) << "cycle " << i;
        }
        previous = state;
    }
    for (int s = 0; s < 4; ++s) EXPECT_GT(seen[s], 0) << "state " << s;
}

TEST(DravelStateCore, TargetNeverGoesBelowTheFloor) {
    DravelStateCore core(wifiParameters(110000));
    // Latency climbing 3 ms per cycle: drift cuts all the way down.
    auto cycles = drive(core, 600, [](int i) { return Sample{90000, 0.02 + 0.003 * i}; }, 110000);
    double lowest = 1e18;
    for (const Cycle& c : cycles) lowest = std::min(lowest, c.step.info.meteredThroughput);
    EXPECT_EQ(lowest, 102400.0);
}

TEST(DravelStateCore, TargetStaysInsideTheBounds) {
    DravelStateCore core(wifiParameters());
    auto cycles = drive(core, 2000, noisyLink(3, [](int) { return 0.02; }), 1024000, 300000, 500000);
    for (const Cycle& c : cycles) {
        EXPECT_LE(c.step.info.meteredThroughput, 500000.0);
        EXPECT_GE(c.step.info.meteredThroughput, 300000.0);
    }
}

TEST(DravelStateCore, LinkSpeedStepsUpToSixtyPercentThirtyFramesApart) {
    const double link = 10000000;
    const struct {
        double initial;
        double linkSpeed;
        std::vector<int> stepFrames;
    } cases[] = {
        {200000, link, {30, 60, 90, 120, 150, 180}},
        {200000, 0, {}},
        // Above 10 % of the link already: the first step must not lower the target.
        {3000000, link, {30, 60, 90, 120, 150, 180}},
    };
    for (const auto& c : cases) {
        DravelStateCore core(wifiParameters(c.initial, c.linkSpeed));
        auto cycles = drive(core, 400, [](int) { return Sample{1e9, 0.02}; }, c.initial);
        std::vector<int> frames;
        for (size_t i = 0; i < cycles.size(); ++i) {
            const int before = i ? cycles[i - 1].linkSteps : 0;
            if (cycles[i].linkSteps == before) continue;
            frames.push_back(static_cast<int>(cycles[i].step.info.frameNumber));
            const double stepped = std::max(cycles[i].previousTarget, cycles[i].linkSteps * 0.1 * c.linkSpeed);
            const double published = cycles[i].step.info.meteredThroughput;
            EXPECT_GE(published, std::max(102400.0, 0.9 * stepped)) << "step " << cycles[i].linkSteps;
            EXPECT_LE(published, stepped + 8192) << "step " << cycles[i].linkSteps;
            EXPECT_GE(published, 0.9 * cycles[i].previousTarget) << "a link step lowered the target";
        }
        EXPECT_EQ(frames, c.stepFrames) << c.initial << " " << c.linkSpeed;
        EXPECT_EQ(core.linkSpeedChecks(), c.linkSpeed > 0 ? 7u : 0u);
    }
}

TEST(DravelStateCore, LastingBaseLatencyRiseStopsCountingAsDriftOnceTheWindowHasPassed) {
    const int stepCycle = 12 * 180;  // the base latency rises by 30 ms after 12 s
    const int total = stepCycle + 30 * 180;
    const struct {
        const char* name;
        std::function<double(int)> base;
    } cases[] = {
        {"+30 ms step", [=](int i) { return i < stepCycle ? 0.02 : 0.05; }},
        {"one zero sample", [=](int i) { return i == 5 * 180 ? 0.0 : 0.03; }},
    };
    for (const auto& c : cases) {
        DravelStateCore core(wifiParameters());
        auto cycles = drive(core, total, noisyLink(11, c.base), 1024000);
        int increasesLate = 0;
        for (int i = stepCycle + static_cast<int>((DravelStateCore::kLatencyWindow + 2) * 180); i < total; ++i)
            increasesLate += cycles[i].step.info.state == DravelStateIncrease;
        EXPECT_GT(increasesLate, 10) << c.name;
    }
}

TEST(DravelStateCore, FilterThatTurnsNonFiniteIsRebuiltForTheTarget) {
    DravelStateCore core(wifiParameters());
    auto link = noisyLink(5, [](int) { return 0.02; });
    bool rebuilt = false;
    auto cycles = drive(core, 4000,
                        [&](int i) {
                            Sample s = link(i);
                            if (i == 100) s.latency = 1e300;  // finite, but squares overflow
                            return s;
                        },
                        1024000);
    for (const Cycle& c : cycles) {
        rebuilt |= c.step.filterRebuilt;
        EXPECT_TRUE(std::isfinite(c.step.info.meteredThroughput));
    }
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(core.filter().isFinite());
    int increasesAfter = 0;
    for (size_t i = 1000; i < cycles.size(); ++i) increasesAfter += cycles[i].step.info.state == DravelStateIncrease;
    EXPECT_GT(increasesAfter, 10);
}

// Before the first echo a lane reports no round trip; the machine must not take that for the
// path's lowest latency, nor move its filter with it.
TEST(DravelStateCore, ConnectionWithNoEchoYetNeverSetsTheLatencyMinimum) {
    QVRunTimeEstimator lane;
    DravelStateCore core(wifiParameters());
    const KalmanFilter::Vector start = core.filter().x();
    const auto cycles = drive(core, 50, [&](int) { return Sample{0, lane.networkQuality().lastRTT}; }, 1024000);
    EXPECT_TRUE(std::isinf(core.minLatency()));
    EXPECT_EQ(core.filter().x(), start);
    for (const Cycle& c : cycles) {
        ASSERT_TRUE(c.step.processed);
        EXPECT_EQ(c.step.info.meteredThroughput, 1024000);
        EXPECT_EQ(c.step.info.state, DravelStateNoChange);
    }

    // The first echo of a 100 ms path is the minimum; no drift is seen on it.
    ASSERT_TRUE(lane.stepPulseTimestamp(100.0, 100.1).accepted);
    uint64_t frame = 100;
    for (int i = 0; i < 40; ++i)
        core.step(1 + i * kPeriod, {++frame, 1024000, 1000000, lane.networkQuality().lastRTT, 0, 0});
    EXPECT_NEAR(core.minLatency(), 0.1, 1e-9);
    EXPECT_LT(core.latencyDeviation(), DravelStateCore::kDriftBandSmall);
}

// Before its first update the filter holds a made-up state (twice the start rate, no latency). On
// a steady 100 ms path whose throughput follows the target, nothing of it may show: no drift cut,
// and the climb goes on.
TEST(DravelStateCore, FilterStartingStateIsNeverJudged) {
    DravelStateCore core(wifiParameters());
    const auto cycles = drive(core, 2 * 180, [](int) { return Sample{0, 0.1}; }, 1024000);
    EXPECT_EQ(cycles[0].step.info.state, DravelStateNoChange);
    EXPECT_EQ(cycles[0].step.info.meteredThroughput, 1024000);
    for (const Cycle& c : cycles) EXPECT_NE(c.step.info.state, DravelStateDecreaseDrift);

    DravelStateCore following(wifiParameters());
    double target = 1024000;
    for (int i = 0; i < 2 * 180; ++i) {
        const auto frame = static_cast<uint64_t>(i + 1);
        target = following.step(i * kPeriod, {frame, target, target, 0.1}).info.meteredThroughput;
    }
    EXPECT_GT(target, 1024000 + 0.5e6);
}

// While a queue builds, the lane measures the sending rate (delivery over the pulses' sending
// spacing), so only the latency shows that the link is full: the climb must stop there.
TEST(DravelStateCore, GainRuleDoesNotClimbIntoAQueue) {
    const double capacity = 2e6, base = 0.03;
    DravelStateCore core(wifiParameters());
    double target = 1024000, queue = 0, peakQueue = 0, peakTarget = 0;
    for (int i = 0; i < 30 * 180; ++i) {
        queue = std::max(0.0, queue + (target - capacity) / capacity * kPeriod);
        peakQueue = std::max(peakQueue, queue);
        const auto frame = static_cast<uint64_t>(i + 1);
        target = core.step(i * kPeriod, {frame, target, target, base + queue}).info.meteredThroughput;
        peakTarget = std::max(peakTarget, target);
    }
    EXPECT_GT(peakTarget, capacity);
    EXPECT_LT(peakTarget, 1.15 * capacity);
    EXPECT_LT(peakQueue, 0.058);
}

// A drift cut answers a queue that builds or stands; once the latency falls, the cuts made so far
// are draining it and the machine holds.
TEST(DravelStateCore, DrainingQueueIsNotCutAgain) {
    DravelStateCore core(wifiParameters());
    const auto latency = [](int i) {
        const int rise = 360, top = 480, end = 600;  // cycles: 60 ms up, then down again
        if (i < rise || i >= end) return 0.03;
        return 0.03 + 0.0005 * (i < top ? i - rise : end - i);
    };
    const auto cycles = drive(core, 800, [&](int i) { return Sample{1000000, latency(i)}; }, 1024000);
    int cutsRising = 0, cutsFalling = 0;
    for (int i = 360; i < 600; ++i) {
        if (cycles[i].step.info.state != DravelStateDecreaseDrift) continue;
        (i < 490 ? cutsRising : cutsFalling) += 1;
    }
    EXPECT_GT(cutsRising, 10);
    EXPECT_EQ(cutsFalling, 0);
}

// A source that sends far less than the target (a still screen) gives the gain rule nothing to
// confirm: the target must not run away from what is carried.
TEST(DravelStateCore, GainRuleDoesNotClimbAwayFromASparseSource) {
    DravelStateCore core(wifiParameters());
    const auto cycles = drive(core, 20 * 180, [](int i) { return Sample{i < 9 ? 5000.0 : 300000.0, 0.03}; }, 1024000);
    double peak = 0;
    for (const Cycle& c : cycles) peak = std::max(peak, c.step.info.meteredThroughput);
    EXPECT_LT(peak, 1024000 + 0.3e6);
}

// Far below a fast link, with no queue, the target grows multiplicatively: from the network's
// starting rate to half of a 60 MB/s link within seconds, not minutes; it stops at the first sign
// of a queue, so it overshoots the link only briefly and the queue stays short.
TEST(DravelStateCore, ClimbsFastFarBelowTheLinkAndStopsAtTheQueue) {
    const struct {
        double capacity, base, halfWithin;
    } cases[] = {{60e6, 0.0005, 3.0}, {60e6, 0.03, 8.0}, {4e6, 0.05, 6.0}};
    for (const auto& c : cases) {
        DravelStateCore core(wifiParameters());
        double target = 1024000, queue = 0, peakQueue = 0, peakTarget = 0, half = -1;
        for (int i = 0; i < 15 * 180; ++i) {
            queue = std::max(0.0, queue + (target - c.capacity) / c.capacity * kPeriod);
            const auto frame = static_cast<uint64_t>(i + 1);
            const double carried = std::min(target, c.capacity);
            target = core.step(i * kPeriod, {frame, target, carried, c.base + queue}).info.meteredThroughput;
            if (i > 180) peakQueue = std::max(peakQueue, queue);
            peakTarget = std::max(peakTarget, target);
            if (half < 0 && target >= c.capacity / 2) half = i * kPeriod;
        }
        EXPECT_GE(half, 0) << c.capacity;
        EXPECT_LT(half, c.halfWithin) << c.capacity;
        EXPECT_LT(peakTarget, 1.3 * c.capacity) << c.capacity;
        EXPECT_LT(peakQueue, 0.12) << c.capacity;
    }
}
