#include "DravelStateCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

DravelStateCore::DravelStateCore(const Parameters& parameters)
    : parameters_(parameters), filter_(makeFilter(parameters.initialThroughput)) {}

KalmanFilter DravelStateCore::makeFilter(double throughput) const {
    KalmanFilter filter(throughput, parameters_.samplingPeriodMs / 1000.0);
    filter.setMeasurementNoise(0.01, 0.01, 0.1);
    return filter;
}

double DravelStateCore::minLatency() const {
    return minLatencies_.empty() ? std::numeric_limits<double>::infinity() : minLatencies_.front().second;
}

void DravelStateCore::expire(double now) {
    const double horizon = now - kLatencyWindow;
    while (!minLatencies_.empty() && minLatencies_.front().first <= horizon) minLatencies_.pop_front();
    while (!deviations_.empty() && deviations_.front().first <= horizon) {
        deviationSum_ -= deviations_.front().second;
        deviations_.pop_front();
    }
    if (deviations_.empty() || deviationSum_ < 0) deviationSum_ = 0;
}

void DravelStateCore::addLatencySample(double now, double latency) {
    // Zero means "no measurement"; it must not become a minimum that nothing can rise above.
    if (!(latency > 0)) return;
    while (!minLatencies_.empty() && minLatencies_.back().second >= latency) minLatencies_.pop_back();
    minLatencies_.emplace_back(now, latency);
}

void DravelStateCore::addDeviationSample(double now, double squaredDeviation) {
    deviations_.emplace_back(now, squaredDeviation);
    deviationSum_ += squaredDeviation;
}

void DravelStateCore::clearDeviation() {
    deviations_.clear();
    deviationSum_ = 0;
}

double DravelStateCore::applyLinkStep(const DravelStateInput& in, double target) {
    if (!(in.measuredThroughput >= kLinkStepReach * target) || !(parameters_.linkSpeed > 0) ||
        in.frameNumber < lastLinkStepFrame_ + kLinkStepFrameGap || linkSpeedChecks_ > kLinkSteps) {
        return target;
    }
    if (k_ <= kLinkSteps) {
        // A step towards the link speed only ever raises the target.
        target = std::max(target, k_ * 0.1 * parameters_.linkSpeed);
        ++k_;
        lastLinkStepFrame_ = in.frameNumber;
    }
    ++linkSpeedChecks_;
    return target;
}

double DravelStateCore::bounded(double target, const DravelStateInput& in) {
    target = std::max(kThroughputFloor, target);
    if (in.maxThroughput > 0) target = std::min(target, in.maxThroughput);
    return std::max(target, in.minThroughput);
}

double DravelStateCore::driftCut(double deviation) {
    if (deviation >= kDriftBandLarge) return kDriftCutLarge;
    if (deviation >= kDriftBandMedium) return kDriftCutMedium;
    if (deviation >= kDriftBandSmall) return kDriftCutSmall;
    return 0;
}

bool DravelStateCore::gainFollowsIncreases(double now, double target) const {
    if (!hasReference_ || now - lastCutTime_ < kIncreasePauseAfterCut) return false;
    // A queue is building: the run time measures delivery over the pulses' sending spacing, so the
    // gain seen now is the sending rate filling the queue, not the link carrying more.
    if (!(values_.smoothedLatency - values_.minLatency < kIncreaseQueueLimit)) return false;
    // A source that sends less than the target leaves nothing to learn about the link; the gain
    // since a reference taken on a sparse first echo would let the target run away from it.
    if (!(values_.smoothedThroughput >= kIncreaseCarriedShare * target)) return false;
    const double unconfirmed =
        kIncreaseGainShare * increasesSinceReference_ - (values_.smoothedThroughput - referenceThroughput_);
    return unconfirmed <= std::max(parameters_.throughputThresh, kUnconfirmedIncreaseShare * target);
}

double DravelStateCore::increaseStep(double now, double target) const {
    const double minimum = values_.minLatency;
    if (!std::isfinite(minimum) || !std::isfinite(now - lastIncreaseTime_)) return kIncreaseStep;
    const bool ceilingKnown = now - lastCutTime_ < kFastClimbCeilingMemory;
    if (ceilingKnown && !(target < kFastClimbFarBelow * rateAtLastCut_)) return kIncreaseStep;
    const double queued = values_.smoothedLatency - minimum;
    if (!(queued < kIncreaseQueueLimit)) return kIncreaseStep;
    if (!(values_.smoothedThroughput >= kIncreaseCarriedShare * target)) return kIncreaseStep;
    // A bursty lane's single samples overstate what a sparse source carries; the mean does not.
    if (!(carriedMean_ >= kIncreaseCarriedShare * targetMean_)) return kIncreaseStep;
    const double doubling = std::max(kFastClimbDoubling, kFastClimbDoublingRtts * minimum);
    const double elapsed = std::min(now - lastIncreaseTime_, kFastClimbMaxElapsed);
    // The growth eases off as the latency nears the limit: the link is close.
    const double ease = 1 - std::max(0.0, queued) / kIncreaseQueueLimit;
    return std::max(kIncreaseStep, target * (std::exp2(ease * elapsed / doubling) - 1));
}

double DravelStateCore::decide(double now, double target, int32_t& state) {
    if (const double cut = driftCut(values_.latencyDeviation); cut > 0) {
        // A queue that is already draining shows the cuts made so far; cutting on for the round
        // trip it takes the latency to come down would take the rate far below the link. Hold.
        if (values_.latencyDelta < 0) return 0;
        state = DravelStateDecreaseDrift;
        return -cut * target;
    }

    const double latencyDelta = values_.latencyDelta, throughputDelta = values_.throughputDelta;
    bool increaseTest = false, decreaseTest = false;
    if (latencyDelta < 0) {
        latencyImprovement_ += std::fabs(latencyDelta);
        increaseTest = true;
    } else if (throughputDelta > 0) {
        throughputImprovement_ += throughputDelta;
        increaseTest = true;
    } else if (latencyDelta > 0) {
        latencyDegredation_ += latencyDelta;
        decreaseTest = true;
    } else if (throughputDelta < 0) {
        throughputDegredation_ += std::fabs(throughputDelta);
        decreaseTest = true;
    }
    state = DravelStateNoChange;
    if (increaseTest && (throughputImprovement_ >= parameters_.throughputThresh ||
                         latencyImprovement_ >= parameters_.latencyThresh) &&
        previousState_ == DravelStateNoChange) {
        state = DravelStateIncrease;
        return increaseStep(now, target);
    }
    if (decreaseTest && (latencyDegredation_ >= parameters_.latencyThresh ||
                         throughputDegredation_ >= parameters_.throughputThresh)) {
        state = DravelStateDecrease;
        return -kDecreaseCut * target;
    }
    if (previousState_ == DravelStateNoChange && gainFollowsIncreases(now, target)) {
        state = DravelStateIncrease;
        return increaseStep(now, target);
    }
    return 0;
}

DravelStateStep DravelStateCore::step(double now, const DravelStateInput& in) {
    DravelStateStep out;
    if (in.frameNumber == lastProcessedFrame_) return out;
    out.processed = true;

    if (!(in.measuredLatency > 0) || !std::isfinite(in.measuredLatency)) {
        // No round trip measured yet (no echo): nothing to filter or judge, the target stands.
        out.info = DravelStateInfo{in.frameNumber, bounded(in.meteredThroughput, in), DravelStateNoChange};
        lastProcessedFrame_ = in.frameNumber;
        return out;
    }

    double target = applyLinkStep(in, in.meteredThroughput);

    // Filter step: the prediction (before the update) is the estimate the cycle judges by.
    filter_.setTimeStep(in.measuredLatency);
    KalmanFilter::Vector z;
    z << in.measuredThroughput, in.measuredThroughput - lastMeasuredThroughput_, in.measuredLatency,
        in.measuredLatency - lastMeasuredLatency_;
    filter_.predict(KalmanFilter::Vector::Zero());
    const KalmanFilter::Vector estimate = filter_.x();
    filter_.update(z);
    if (!filter_.isFinite()) {
        // One non-finite value would freeze every later estimate.
        filter_ = makeFilter(target);
        out.filterRebuilt = true;
    }
    // Before its first update the filter's estimate is its made-up starting state (twice the
    // start rate, rising by the start rate, no latency): judged, it would be a latency deviation
    // kept for the whole window and a reference for the gain rule that nothing reaches. The first
    // measurement only seeds the filter and the latency window.
    const bool seeding = !filterSeeded_ || out.filterRebuilt;
    filterSeeded_ = !out.filterRebuilt;

    values_.lastSmoothedLatency = values_.smoothedLatency;
    values_.lastSmoothedThroughput = values_.smoothedThroughput;
    values_.smoothedThroughput = estimate(0);
    values_.throughputDelta = estimate(1);
    values_.smoothedLatency = estimate(2);
    values_.latencyDelta = estimate(3);
    values_.measuredLatency = in.measuredLatency;
    values_.measuredThroughput = in.measuredThroughput;
    values_.lastMeasuredLatency = lastMeasuredLatency_;
    values_.lastMeasuredThroughput = lastMeasuredThroughput_;
    if (std::isfinite(in.measuredThroughput)) {
        const double weight = std::isfinite(now - carriedMeanTime_)
                                  ? 1 - std::exp(-std::max(0.0, now - carriedMeanTime_) / kFastClimbCarriedTime)
                                  : 1;
        carriedMean_ += weight * (in.measuredThroughput - carriedMean_);
        targetMean_ += weight * (in.meteredThroughput - targetMean_);
        carriedMeanTime_ = now;
    }
    latencySum_ += in.measuredLatency;
    values_.meanLatency = latencySum_ / static_cast<double>(++latencyCount_);

    // Deviation of the smoothed latency from the window's lowest positive latency.
    expire(now);
    addLatencySample(now, in.measuredLatency);
    const double minimum = minLatency();
    values_.minLatency = minimum;
    if (seeding) {
        out.info = DravelStateInfo{in.frameNumber, bounded(target, in), DravelStateNoChange};
        values_.meteredThroughput = out.info.meteredThroughput;
        values_.modifyBandwidthBy = 0;
        previousState_ = DravelStateNoChange;
        lastMeasuredLatency_ = in.measuredLatency;
        lastMeasuredThroughput_ = in.measuredThroughput;
        lastProcessedFrame_ = in.frameNumber;
        return out;
    }
    if (std::isfinite(minimum)) {
        const double d = values_.smoothedLatency - minimum;
        addDeviationSample(now, d * d);
    }
    const size_t count = deviations_.size();
    values_.latencyDeviation = count >= 2 ? std::sqrt(deviationSum_ / static_cast<double>(count - 1)) : 0;

    int32_t state = DravelStateNoChange;
    const double change = decide(now, target, state);
    values_.latencyImprovement = latencyImprovement_;
    values_.throughputImprovement = throughputImprovement_;
    values_.latencyDegredation = latencyDegredation_;
    values_.throughputDegredation = throughputDegredation_;
    values_.modifyBandwidthBy = change;

    target = bounded(target + change, in);
    values_.meteredThroughput = target;
    out.info = DravelStateInfo{in.frameNumber, target, state};
    out.modifyBandwidthBy = change;

    if (state != DravelStateNoChange) {
        latencyImprovement_ = throughputImprovement_ = latencyDegredation_ = throughputDegredation_ = 0;
    }
    if (state == DravelStateDecreaseDrift) clearDeviation();
    if (state == DravelStateIncrease) {
        increasesSinceReference_ += change;
        lastIncreaseTime_ = now;
    }
    if (state == DravelStateDecreaseDrift) rateAtLastCut_ = in.meteredThroughput;
    if (!hasReference_ || state == DravelStateDecrease || state == DravelStateDecreaseDrift) {
        hasReference_ = true;
        referenceThroughput_ = values_.smoothedThroughput;
        increasesSinceReference_ = 0;
        if (state == DravelStateDecreaseDrift) lastCutTime_ = now;
    }
    previousState_ = state;

    lastMeasuredLatency_ = in.measuredLatency;
    lastMeasuredThroughput_ = in.measuredThroughput;
    lastProcessedFrame_ = in.frameNumber;
    return out;
}

std::map<std::string, double> DravelStateCore::values(double loopElapsedTime, double remainingTime) const {
    const Values& v = values_;
    return {
        {"lastMeasuredLatency", v.lastMeasuredLatency},
        {"lastSmoothedLatency", v.lastSmoothedLatency},
        {"measuredLatency", v.measuredLatency},
        {"smoothedLatency", v.smoothedLatency},
        {"meanLatency", v.meanLatency},
        {"lastMeasuredThroughput", v.lastMeasuredThroughput},
        {"lastSmoothedThroughput", v.lastSmoothedThroughput},
        {"measuredThroughput", v.measuredThroughput},
        {"smoothedThroughput", v.smoothedThroughput},
        {"latencyImprovementThresh", parameters_.latencyThresh},
        {"throughputImprovementThresh", parameters_.throughputThresh},
        {"latencyDegredationThresh", parameters_.latencyThresh},
        {"throughputDegredationThresh", parameters_.throughputThresh},
        {"latencyDeviation", v.latencyDeviation},
        {"minLatency", v.minLatency},
        {"latencyDelta", v.latencyDelta},
        {"throughputDelta", v.throughputDelta},
        {"latencyImprovement", v.latencyImprovement},
        {"throughputImprovement", v.throughputImprovement},
        {"latencyDegredation", v.latencyDegredation},
        {"throughputDegredation", v.throughputDegredation},
        {"meteredThroughput", v.meteredThroughput},
        {"loopElapsedTime", loopElapsedTime},
        {"remainingTime", remainingTime},
        {"modifyBandwidthBy", v.modifyBandwidthBy},
    };
}
