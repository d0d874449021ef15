#pragma once
// A rate-control algorithm owned by QVRateControl. The decision calls come from the meter thread,
// construction, the interface change and destruction from the main thread; each algorithm makes
// those two meet safely. It holds its data source weakly.
#include <RateControl/QVRateControlAlgorithmDataSource.h>
#include <RateControl/QVRateControlDelegate.h>
#include <RateControl/QVRateControlTypes.h>

#include <memory>

class QVRateControlAlgorithm : public QVRateControlDelegate {
public:
    // Smoothed and last round-trip time (seconds), smoothed and last throughput (bytes per second).
    virtual QVRateControlDecision controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        double smoothedRtt, double rawRtt, double smoothedThroughput, double rawThroughput) = 0;
    virtual double updatedMeteredThroughputForDecisionCurrentMeteredThroughput(QVRateControlDecision decision,
                                                                                double currentMeteredThroughput) = 0;
    // The least time between two decisions, seconds.
    virtual double decisionInterval() const = 0;

    std::shared_ptr<QVRateControlAlgorithmDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource) {
        dataSource_ = std::move(dataSource);
    }

    // Simulated time: runs whatever the algorithm would run on a thread of its own, once, at
    // monotonic time now (seconds). Nothing to do for algorithms without a thread.
    virtual void stepManualRunner(double now) { (void)now; }

protected:
    explicit QVRateControlAlgorithm(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource)
        : dataSource_(std::move(dataSource)) {}

private:
    std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource_;
};
