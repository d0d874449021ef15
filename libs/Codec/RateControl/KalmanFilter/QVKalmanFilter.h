#pragma once
// The default rate-control algorithm: hands each raw measurement to a DravelStateMachine and turns
// the state it published into a decision; the new rate is the machine's target inside the data
// source's bounds. One machine per interface, replaced on every interface change.
// Made, re-configured and destroyed on the main thread; decisions on the meter thread. A short
// lock covers the machine pointer and configurations; a replaced machine is stopped and joined
// after that lock is released, by the thread that replaced it.
#include "DravelStateInfo.h"
#include "DravelStateMachine.h"
#include "QVKalmanFilterConfig.h"
#include "QVKalmanFilterUsbConfig.h"
#include "QVKalmanFilterWifiConfig.h"

#include <Platform/Base/Clock.h>
#include <Platform/Net/WirelessLink.h>
#include <RateControl/QVRateControlAlgorithm.h>

#include <memory>
#include <mutex>

class QVKalmanFilter final : public QVRateControlAlgorithm {
public:
    struct Options {
        DravelStateMachine::Runner runner = DravelStateMachine::Runner::Thread;
        std::shared_ptr<Platform::Clock> clock;                    // default: the shared clock
        std::shared_ptr<Platform::Net::WirelessLink> wirelessLink;  // default: the system's
    };

    static constexpr double kFilterSamplingRate = 1.0 / 180.0;  // seconds

    QVKalmanFilter(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource, Options options);
    explicit QVKalmanFilter(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource)
        : QVKalmanFilter(std::move(dataSource), Options()) {}
    ~QVKalmanFilter() override;

    QVRateControlDecision controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        double smoothedRtt, double rawRtt, double smoothedThroughput, double rawThroughput) override;
    double updatedMeteredThroughputForDecisionCurrentMeteredThroughput(QVRateControlDecision decision,
                                                                        double currentMeteredThroughput) override;
    double decisionInterval() const override { return kFilterSamplingRate; }
    double initialMeteredThroughputForRateControlInterface(QVRateControlInterface interface) override;
    void rateControlInterfaceDidChange(QVRateControlInterface interface) override;
    void stepManualRunner(double now) override;

    // 2 (decrease) and 3 (decrease-drift) → 0, 1 (increase) → 1, anything else (no change) → 2 (hold).
    static QVRateControlDecision decisionForState(int32_t state);

    // Half the Wi-Fi link's nominal byte rate; 0 without a wireless link.
    double getWifiLinkSpeed() const;

    // Introspection, for the video service's diagnostics and tests.
    DravelStateMachine::Parameters stateMachineParameters() const;
    bool usbConfigActive() const;
    uint64_t frameNumber() const;
    double throughputEstimate() const;
    std::shared_ptr<QVKalmanFilterUsbConfig> usbConfig() const { return usbConfig_; }

private:
    std::unique_ptr<DravelStateMachine> makeStateMachine(const QVKalmanFilterConfig& config, double linkSpeed) const;

    const Options options_;
    const std::shared_ptr<QVKalmanFilterUsbConfig> usbConfig_;
    const std::shared_ptr<QVKalmanFilterWifiConfig> wifiConfig_;

    mutable std::mutex mutex_;  // guards everything below
    QVKalmanFilterConfig* activeConfig_;
    std::unique_ptr<DravelStateMachine> dravelStateMachine_;
    DravelStateInfo dravelStateInfo_;
    uint64_t frameNumber_ = 0;
    double throughputEstimate_ = 0;
};
