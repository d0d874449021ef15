#pragma once
// Rate-control mode 1: additive increase, multiplicative decrease on the smoothed round-trip time
// and throughput, deciding only while the last ten samples of both are strongly correlated.
// Made, re-configured and destroyed on the main thread; decisions on the meter thread; a lock of
// its own makes the two meet safely.
#include "QVRegressionAnalysisConfig.h"
#include "QVRegressionAnalysisUsbConfig.h"
#include "QVRegressionAnalysisWifiConfig.h"

#include <RateControl/QVRateControlAlgorithm.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

class QVRegressionAnalysis final : public QVRateControlAlgorithm {
public:
    static constexpr double kDecisionInterval = 0.1;  // seconds
    static constexpr size_t kWindow = 10;
    static constexpr float kCorrelationThreshold = 0.5f;  // r² must be above this

    explicit QVRegressionAnalysis(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource);

    QVRateControlDecision controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        double smoothedRtt, double rawRtt, double smoothedThroughput, double rawThroughput) override;
    double updatedMeteredThroughputForDecisionCurrentMeteredThroughput(QVRateControlDecision decision,
                                                                        double currentMeteredThroughput) override;
    double decisionInterval() const override { return kDecisionInterval; }
    double initialMeteredThroughputForRateControlInterface(QVRateControlInterface interface) override;
    void rateControlInterfaceDidChange(QVRateControlInterface interface) override;

    // The correlation test over one full window (round-trip times in ms, throughputs in KiB/s):
    // r in single precision, and r² (single precision) strictly above 0.5. A zero deviation gives
    // r = NaN and no decision.
    static bool correlationAllowsDecision(const std::array<double, kWindow>& rtt,
                                          const std::array<double, kWindow>& throughput);

    std::shared_ptr<QVRegressionAnalysisUsbConfig> usbConfig() const { return usbConfig_; }
    bool usbConfigActive() const;
    double throughputImprovement() const;
    double rttDegredation() const;

private:
    bool canMakeWindowDecisionBasedOnPreviousSamples() const;

    const std::shared_ptr<QVRegressionAnalysisUsbConfig> usbConfig_;
    const std::shared_ptr<QVRegressionAnalysisWifiConfig> wifiConfig_;

    mutable std::mutex mutex_;  // guards everything below
    QVRegressionAnalysisConfig* activeConfig_;
    double lastSmoothedRoundTripTime_ = 0;  // ms
    double lastSmoothedThroughput_ = 0;     // KiB/s
    double throughputImprovement_ = 0;
    double rttDegredation_ = 0;
    bool enoughSamplesForRegressionAnalysis_ = false;
    size_t sampleIndex_ = 0;
    std::array<double, kWindow> previousRttSamples_{};
    std::array<double, kWindow> previousThroughputSamples_{};
};
