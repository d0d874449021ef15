#pragma once
// The meter's congestion control: owns one rate-control algorithm chosen by the mode, lets it
// decide at most once per its decision interval, keeps the metered throughput, restarts the rate
// when the primary interface changes, and hands every decision to an optional recorder.
//
// Threads: the meter thread calls the decision; the main thread sets the mode, the bounds and the
// recorder and reports interface changes: create() starts observing the host's primary-interface
// notice (posted on the main queue by any host), which calls primaryInterfaceChanged(); the
// observation ends with the object. One short lock is shared by the decision and by every
// swap of the algorithm, the metered throughput or the recorder; a replaced algorithm (and its
// state-machine thread) is released outside that lock, on the main thread. Once setRecorder()
// returns, no decision is still recording into the previous recorder.
// Held by std::shared_ptr (the algorithm holds it weakly as its data source): make it with create().
#include <RateControl/QVRateControlAlgorithm.h>
#include <RateControl/QVRateControlAlgorithmDataSource.h>
#include <RateControl/QVRateControlRecorder.h>
#include <RateControl/QVRateControlTypes.h>
#include <RateControl/QVKalmanFilter.h>

#include <Platform/Base/NotificationCenter.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QVRateControl final : public QVRateControlAlgorithmDataSource,
                            public std::enable_shared_from_this<QVRateControl> {
public:
    struct Options {
        // Which interface carries the connection; the video service compares the host's primary
        // interface with the USB interface. Default: no interface, which counts as the network.
        // Called on the thread that reports the change (the main thread).
        std::function<QVRateControlInterface()> interfaceProbe;
        // How Kalman-filter algorithms run their state machine and learn the Wi-Fi link speed.
        QVKalmanFilter::Options kalman;
    };

    static std::shared_ptr<QVRateControl> create(Options options);
    static std::shared_ptr<QVRateControl> create() { return create(Options()); }
    ~QVRateControl() override;

    // Stores the mode and replaces the algorithm: regression for mode 1 (the metered throughput
    // is kept), else a Kalman filter, followed at once by primaryInterfaceChanged().
    void setRateControlMode(QVRateControlMode mode);
    QVRateControlMode rateControlMode() const { return rateControlMode_.load(); }

    // The decision, at monotonic time now (seconds; the gate) and wall time (seconds since 2001;
    // the recorder only). Returns the metered throughput after the call. A call before the
    // algorithm's interval has passed, with no algorithm, or with a value that is negative or not
    // finite takes no decision and returns the current rate.
    double controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(double now, double wallTime,
                                                                              double smoothedRtt, double rawRtt,
                                                                              double smoothedThroughput,
                                                                              double rawThroughput);
    // The same with both times read from the shared clock.
    double controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(double smoothedRtt, double rawRtt,
                                                                              double smoothedThroughput,
                                                                              double rawThroughput);

    // The interface switch: tells the algorithm the interface and restarts the metered throughput
    // from the algorithm's starting rate for it.
    void primaryInterfaceChanged();
    // Replaces the interface probe; returns once no call of the previous probe is running, so its
    // owner may go away afterwards. None: every interface counts as the network.
    void setInterfaceProbe(std::function<QVRateControlInterface()> probe);

    // Simulated time: steps the algorithm's state machine once (manual runner).
    void stepManualRunner(double now);

    double meteredThroughput() const;
    void setMeteredThroughput(double throughput);
    int64_t minThroughput() const override { return minThroughput_.load(); }
    void setMinThroughput(int64_t value) { minThroughput_.store(value); }
    int64_t maxThroughput() const override { return maxThroughput_.load(); }
    void setMaxThroughput(int64_t value) { maxThroughput_.store(value); }
    std::shared_ptr<QVRateControlRecorder> recorder() const;
    void setRecorder(std::shared_ptr<QVRateControlRecorder> recorder);
    // The least time between two decisions of the current algorithm, seconds; 0 with none.
    double decisionInterval() const;
    // Monotonic seconds of the last decision; -infinity before the first.
    double lastDecisionTime() const;
    std::shared_ptr<QVRateControlAlgorithm> algorithm() const;

private:
    explicit QVRateControl(Options options);
    bool hasEnoughTimeElapsedSinceLastDecision(double now) const;

    QVRateControlInterface probeInterface();

    const Options options_;
    std::mutex probeMutex_;  // held while the probe runs
    std::function<QVRateControlInterface()> interfaceProbe_;
    std::unique_ptr<Platform::NotificationObservation> interfaceObservation_;
    std::atomic<QVRateControlMode> rateControlMode_{0};
    std::atomic<int64_t> minThroughput_{0};
    std::atomic<int64_t> maxThroughput_{0};

    mutable std::mutex mutex_;  // the decision's lock; guards everything below
    std::shared_ptr<QVRateControlAlgorithm> algorithm_;
    std::shared_ptr<QVRateControlRecorder> recorder_;
    double meteredThroughput_ = 0;
    double lastDecisionTime_;
};
