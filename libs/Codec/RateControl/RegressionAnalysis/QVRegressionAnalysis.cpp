#include "QVRegressionAnalysis.h"

#include <algorithm>
#include <cmath>

QVRegressionAnalysis::QVRegressionAnalysis(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource)
    : QVRateControlAlgorithm(std::move(dataSource)),
      usbConfig_(std::make_shared<QVRegressionAnalysisUsbConfig>()),
      wifiConfig_(std::make_shared<QVRegressionAnalysisWifiConfig>()),
      activeConfig_(wifiConfig_.get()) {}

bool QVRegressionAnalysis::correlationAllowsDecision(const std::array<double, kWindow>& rtt,
                                                     const std::array<double, kWindow>& throughput) {
    double sumT = 0, sumR = 0;
    for (size_t i = 0; i < kWindow; ++i) sumT += throughput[i];
    for (size_t i = 0; i < kWindow; ++i) sumR += rtt[i];
    const double mt = sumT / kWindow, mr = sumR / kWindow;
    double covariance = 0, varianceT = 0, varianceR = 0;
    for (size_t i = 0; i < kWindow; ++i) {
        const double dt = throughput[i] - mt, dr = rtt[i] - mr;
        covariance += dr * dt;
        const float ft = static_cast<float>(dt), fr = static_cast<float>(dr);
        varianceT += static_cast<double>(ft * ft);
        varianceR += static_cast<double>(fr * fr);
    }
    const double st = std::sqrt(varianceT / kWindow), sr = std::sqrt(varianceR / kWindow);
    const double c = covariance * 0.1;
    const float r = static_cast<float>(c / (sr * st));
    return r * r > kCorrelationThreshold;
}

bool QVRegressionAnalysis::canMakeWindowDecisionBasedOnPreviousSamples() const {
    return enoughSamplesForRegressionAnalysis_ &&
           correlationAllowsDecision(previousRttSamples_, previousThroughputSamples_);
}

QVRateControlDecision QVRegressionAnalysis::controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
    double smoothedRtt, double, double smoothedThroughput, double) {
    const double rtt = smoothedRtt * 1000.0;
    const double tput = smoothedThroughput * 0.0009765625;
    std::lock_guard<std::mutex> lock(mutex_);
    QVRateControlDecision decision = QVRateControlDecisionHold;
    if (canMakeWindowDecisionBasedOnPreviousSamples()) {
        // A zero smoothed value (no measurement) gives an infinite or NaN relative change; NaN
        // makes both comparisons false.
        const double rRtt = (rtt - lastSmoothedRoundTripTime_) / rtt;
        const double rTput = (tput - lastSmoothedThroughput_) / tput;
        if (rTput > rRtt) {
            throughputImprovement_ += std::fabs(tput - lastSmoothedThroughput_);
            if (throughputImprovement_ >= activeConfig_->significantThroughputChange())
                decision = QVRateControlDecisionIncrease;
        } else if (rRtt > rTput) {
            rttDegredation_ += std::fabs(rtt - lastSmoothedRoundTripTime_);
            if (rttDegredation_ >= activeConfig_->significantRttChange()) decision = QVRateControlDecisionDecrease;
        }
    }
    if (activeConfig_->shouldOverrideDecision(decision)) decision = activeConfig_->overriddenDecisionForDecision(decision);
    if (decision != QVRateControlDecisionHold) throughputImprovement_ = rttDegredation_ = 0;
    lastSmoothedRoundTripTime_ = rtt;
    lastSmoothedThroughput_ = tput;
    previousRttSamples_[sampleIndex_] = rtt;
    previousThroughputSamples_[sampleIndex_] = tput;
    if (++sampleIndex_ == kWindow) {
        enoughSamplesForRegressionAnalysis_ = true;
        sampleIndex_ = 0;
    }
    return decision;
}

double QVRegressionAnalysis::updatedMeteredThroughputForDecisionCurrentMeteredThroughput(
    QVRateControlDecision decision, double current) {
    if (decision != QVRateControlDecisionDecrease && decision != QVRateControlDecisionIncrease) return current;
    const auto source = dataSource();
    const double minimum = source ? static_cast<double>(source->minThroughput()) : 0.0;
    const double maximum = source ? static_cast<double>(source->maxThroughput()) : 0.0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (decision == QVRateControlDecisionIncrease) {
        double result = current + activeConfig_->additiveIncrease();
        // A maximum of 0 is not set yet and bounds nothing.
        if (maximum > 0 && result >= maximum) {
            result = maximum;
            if (activeConfig_->implementsMaxThroughputReached()) activeConfig_->maxThroughputReached();
        }
        return result;
    }
    double result = std::max(minimum, current * activeConfig_->multiplicativeDecrease());
    if (result == minimum && activeConfig_->implementsMinThroughputReached()) activeConfig_->minThroughputReached();
    return result;
}

double QVRegressionAnalysis::initialMeteredThroughputForRateControlInterface(QVRateControlInterface interface) {
    return interface == QVRateControlInterfaceUsb ? usbConfig_->initialThroughput() : wifiConfig_->initialThroughput();
}

void QVRegressionAnalysis::rateControlInterfaceDidChange(QVRateControlInterface interface) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interface == QVRateControlInterfaceNetwork) {
        activeConfig_ = wifiConfig_.get();
    } else if (interface == QVRateControlInterfaceUsb) {
        activeConfig_ = usbConfig_.get();
        usbConfig_->enableQuickstart();
    }
}

bool QVRegressionAnalysis::usbConfigActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeConfig_ == usbConfig_.get();
}

double QVRegressionAnalysis::throughputImprovement() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return throughputImprovement_;
}

double QVRegressionAnalysis::rttDegredation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rttDegredation_;
}
