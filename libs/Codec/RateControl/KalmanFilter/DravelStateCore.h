#pragma once
// One cycle of the rate-control state machine as a pure step: given the time and the newest shared
// values it filters the measurement, judges latency drift and trends, and returns the target and
// state to publish. No lock, no clock, no I/O; owned by one thread (the machine's worker, or the
// caller of a manual runner).
#include "DravelStateInfo.h"
#include "KalmanFilter.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>

// The shared values one cycle starts from.
struct DravelStateInput {
    uint64_t frameNumber = 0;
    double meteredThroughput = 0;   // the current target T, bytes per second
    double measuredThroughput = 0;  // bytes per second
    double measuredLatency = 0;     // seconds
    double minThroughput = 0;       // bounds of the target; a max of 0 bounds nothing
    double maxThroughput = 0;
};

// What one cycle decided.
struct DravelStateStep {
    bool processed = false;  // false: no new frame, nothing changed and nothing is to be published
    DravelStateInfo info;    // to publish when processed
    double modifyBandwidthBy = 0;
    bool filterRebuilt = false;  // the filter turned non-finite and was rebuilt for the target
};

class DravelStateCore {
public:
    struct Parameters {
        double samplingPeriodMs = 1.0;
        double initialThroughput = 512000;
        double throughputThresh = 10240;  // bytes per second
        double latencyThresh = 0.005;     // seconds
        double linkSpeed = 0;             // bytes per second; 0 switches link-speed steps off
    };

    // The target never goes below this (100 KiB/s).
    static constexpr double kThroughputFloor = 100 * 1024.0;
    // The lowest latency and the deviation statistic cover this much time (seconds), so a lasting
    // rise of the base latency stops counting as drift once the window has passed.
    static constexpr double kLatencyWindow = 10.0;
    // Deviation bands (seconds) and the cuts they make.
    static constexpr double kDriftBandLarge = 0.318, kDriftCutLarge = 0.1;
    static constexpr double kDriftBandMedium = 0.1, kDriftCutMedium = 0.02;
    static constexpr double kDriftBandSmall = 0.01, kDriftCutSmall = 0.01;
    static constexpr double kIncreaseStep = 8192;  // bytes per second
    // An increase also follows a quiet "no change" cycle while the link carries what the increases
    // since the last cut asked for: the smoothed throughput's gain since then covers this share of
    // them, give or take the larger of the throughput threshold and this share of the target, and
    // the last drift cut is this long ago (seconds; a queue it answered has had time to drain). A
    // step below the measurement's resolution shows no gain of its own, so the improvement sums
    // alone stall on a jitter-free link.
    static constexpr double kIncreaseGainShare = 0.5;
    static constexpr double kUnconfirmedIncreaseShare = 0.2;
    static constexpr double kIncreasePauseAfterCut = 1.0;
    // ...and while the smoothed latency is less than this (seconds) above the window's lowest: the
    // smallest drift band, so the rule never climbs into a queue the drift cuts would answer.
    static constexpr double kIncreaseQueueLimit = kDriftBandSmall;
    // ...and while the smoothed throughput is at least this share of the target.
    static constexpr double kIncreaseCarriedShare = 0.5;
    static constexpr double kDecreaseCut = 0.01;
    // Far below the link the additive step would take minutes to reach a LAN's rate. While no
    // queue shows (the smoothed latency less than kIncreaseQueueLimit above the window's lowest),
    // the link carries at least kIncreaseCarriedShare of the target (by the filter, and by the
    // measurements' mean over kFastClimbCarriedTime seconds against the target's mean over the
    // same time, which lag a climb alike; a codec plans below its budget, so a source that
    // follows the target carries less than all of it), and the target is either below
    // kFastClimbFarBelow of the rate at the last drift cut or that cut is older than
    // kFastClimbCeilingMemory (seconds), an increase grows the target multiplicatively instead:
    // it doubles in the larger of kFastClimbDoubling and kFastClimbDoublingRtts lowest latencies
    // (seconds), counted over the time since the last increase (at most kFastClimbMaxElapsed of
    // it), slowed in proportion as the latency nears the limit, and is never smaller than
    // kIncreaseStep. Scaled by the round trip, the overshoot while a queue takes the latency past
    // the limit stays small on any path.
    static constexpr double kFastClimbDoubling = 0.25;
    static constexpr double kFastClimbDoublingRtts = 40;
    static constexpr double kFastClimbMaxElapsed = 0.05;
    static constexpr double kFastClimbFarBelow = 0.5;
    static constexpr double kFastClimbCeilingMemory = 10.0;
    static constexpr double kFastClimbCarriedTime = 0.5;
    static constexpr int kLinkSteps = 6;
    static constexpr uint64_t kLinkStepFrameGap = 30;
    static constexpr double kLinkStepReach = 0.95;

    explicit DravelStateCore(const Parameters& parameters);

    // One cycle at monotonic time now (seconds). A latency that is not positive (no round trip
    // measured yet) is no measurement: the cycle neither filters nor judges it, and publishes the
    // target unchanged. The first measurement after the filter is made or rebuilt only seeds it
    // (and the latency window): no change either.
    DravelStateStep step(double now, const DravelStateInput& input);

    // The fraction of the target a latency deviation (seconds) cuts: 0.1 from 0.318 s, 0.02 from
    // 0.1 s, 0.01 from 0.01 s (each bound inclusive), else 0 (also for NaN).
    static double driftCut(double latencyDeviation);

    const Parameters& parameters() const { return parameters_; }
    int linkSteps() const { return k_ - 1; }
    uint64_t linkSpeedChecks() const { return linkSpeedChecks_; }
    const KalmanFilter& filter() const { return filter_; }
    double minLatency() const;
    double latencyDeviation() const { return values_.latencyDeviation; }

    // The named values of the last processed cycle, for the debug dump.
    std::map<std::string, double> values(double loopElapsedTime = 0, double remainingTime = 0) const;
    int32_t previousState() const { return previousState_; }

private:
    KalmanFilter makeFilter(double throughput) const;
    void addLatencySample(double now, double latency);
    void addDeviationSample(double now, double squaredDeviation);
    void expire(double now);
    void clearDeviation();
    double applyLinkStep(const DravelStateInput& input, double target);
    // The target inside the floor and the input's bounds.
    static double bounded(double target, const DravelStateInput& input);
    double decide(double now, double target, int32_t& state);
    bool gainFollowsIncreases(double now, double target) const;
    // The size of an increase published at now from target (kIncreaseStep or a fast-climb step).
    double increaseStep(double now, double target) const;

    Parameters parameters_;
    KalmanFilter filter_;
    int k_ = 1;
    uint64_t linkSpeedChecks_ = 0;
    int32_t previousState_ = DravelStateNoChange;
    uint64_t lastProcessedFrame_ = 0;
    uint64_t lastLinkStepFrame_ = 0;
    bool filterSeeded_ = false;  // the filter has taken a measurement since it was made
    double lastMeasuredThroughput_ = 0;
    // Since the first judged measurement or the last cut: the smoothed throughput then and the
    // increases made since; when the last drift cut was (seconds; -infinity: none yet).
    bool hasReference_ = false;
    double referenceThroughput_ = 0, increasesSinceReference_ = 0;
    double lastCutTime_ = -std::numeric_limits<double>::infinity();
    double rateAtLastCut_ = 0;  // the target the last drift cut was taken from
    double lastIncreaseTime_ = -std::numeric_limits<double>::infinity();
    // The measured throughput's and the target's exponential means over kFastClimbCarriedTime,
    // and when they were fed.
    double carriedMean_ = 0;
    double targetMean_ = 0;
    double carriedMeanTime_ = -std::numeric_limits<double>::infinity();
    double lastMeasuredLatency_ = 0;
    double latencyImprovement_ = 0, throughputImprovement_ = 0;
    double latencyDegredation_ = 0, throughputDegredation_ = 0;
    // Ascending latencies with their times: the front is the window's minimum.
    std::deque<std::pair<double, double>> minLatencies_;
    // Squared deviations from the minimum, with their times and sum.
    std::deque<std::pair<double, double>> deviations_;
    double deviationSum_ = 0;
    double latencySum_ = 0;
    uint64_t latencyCount_ = 0;

    struct Values {
        double smoothedLatency = 0, smoothedThroughput = 0, lastSmoothedLatency = 0, lastSmoothedThroughput = 0;
        double measuredLatency = 0, measuredThroughput = 0, lastMeasuredLatency = 0, lastMeasuredThroughput = 0;
        double meanLatency = 0, latencyDeviation = 0, minLatency = 0, latencyDelta = 0, throughputDelta = 0;
        double meteredThroughput = 0, modifyBandwidthBy = 0;
        double latencyImprovement = 0, throughputImprovement = 0, latencyDegredation = 0, throughputDegredation = 0;
    } values_;
};
