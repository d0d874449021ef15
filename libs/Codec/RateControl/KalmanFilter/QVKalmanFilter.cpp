#include "QVKalmanFilter.h"

#include <algorithm>
#include <cmath>

QVKalmanFilter::QVKalmanFilter(std::weak_ptr<QVRateControlAlgorithmDataSource> dataSource, Options options)
    : QVRateControlAlgorithm(std::move(dataSource)),
      options_{options.runner, options.clock ? options.clock : Platform::Clock::shared(),
               options.wirelessLink ? options.wirelessLink : Platform::Net::WirelessLink::system()},
      usbConfig_(std::make_shared<QVKalmanFilterUsbConfig>()),
      wifiConfig_(std::make_shared<QVKalmanFilterWifiConfig>()),
      activeConfig_(wifiConfig_.get()) {
    dravelStateMachine_ = makeStateMachine(*activeConfig_, getWifiLinkSpeed());
}

QVKalmanFilter::~QVKalmanFilter() = default;

std::unique_ptr<DravelStateMachine> QVKalmanFilter::makeStateMachine(const QVKalmanFilterConfig& config,
                                                                     double linkSpeed) const {
    auto machine = std::make_unique<DravelStateMachine>(
        kFilterSamplingRate * 1000.0, config.initialThroughput(), config.significantThroughputChange() * 1024.0,
        config.significantRttChange() / 1000.0, linkSpeed, options_.runner, options_.clock);
    machine->start();
    return machine;
}

QVRateControlDecision QVKalmanFilter::decisionForState(int32_t state) {
    switch (state) {
    // A drift cut is adopted in the cycle that made it: the next cycle restarts the deviation and
    // usually publishes "no change", so a hold here would keep the cut from the meter for good.
    case DravelStateDecrease:
    case DravelStateDecreaseDrift: return QVRateControlDecisionDecrease;
    case DravelStateIncrease: return QVRateControlDecisionIncrease;
    default: return QVRateControlDecisionHold;
    }
}

double QVKalmanFilter::getWifiLinkSpeed() const {
    const double mbps = options_.wirelessLink->transmitRateMbps();
    if (!std::isfinite(mbps) || mbps <= 0) return 0;
    return mbps * 0.125 * 1000 * 1000 * 0.5;
}

QVRateControlDecision QVKalmanFilter::controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
    double, double rawRtt, double, double rawThroughput) {
    QVRateControlDecision decision = QVRateControlDecisionHold;
    const auto source = dataSource();
    std::lock_guard<std::mutex> lock(mutex_);
    if (dravelStateMachine_ && dravelStateMachine_->isRunning()) {
        if (source) {
            dravelStateMachine_->setThroughputBounds(static_cast<double>(source->minThroughput()),
                                                     static_cast<double>(source->maxThroughput()));
        }
        dravelStateMachine_->updateMeasurement(frameNumber_, rawThroughput, rawRtt);
        dravelStateMachine_->getState(&dravelStateInfo_);
        throughputEstimate_ = dravelStateInfo_.meteredThroughput;
        decision = decisionForState(dravelStateInfo_.state);
    }
    ++frameNumber_;
    return decision;
}

double QVKalmanFilter::updatedMeteredThroughputForDecisionCurrentMeteredThroughput(QVRateControlDecision decision,
                                                                                    double current) {
    if (decision != QVRateControlDecisionDecrease && decision != QVRateControlDecisionIncrease) return current;
    const auto source = dataSource();
    const double minimum = source ? static_cast<double>(source->minThroughput()) : 0.0;
    const double maximum = source ? static_cast<double>(source->maxThroughput()) : 0.0;
    std::lock_guard<std::mutex> lock(mutex_);
    double result = throughputEstimate_;
    // Both bounds apply to both decisions; a maximum of 0 is not set yet and bounds nothing.
    if (maximum > 0 && result >= maximum) {
        result = maximum;
        if (decision == QVRateControlDecisionIncrease && activeConfig_->implementsMaxThroughputReached())
            activeConfig_->maxThroughputReached();
    }
    if (result <= minimum) {
        result = minimum;
        if (decision == QVRateControlDecisionDecrease && activeConfig_->implementsMinThroughputReached())
            activeConfig_->minThroughputReached();
    }
    return result;
}

double QVKalmanFilter::initialMeteredThroughputForRateControlInterface(QVRateControlInterface interface) {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface == QVRateControlInterfaceUsb ? usbConfig_->initialThroughput() : wifiConfig_->initialThroughput();
}

void QVKalmanFilter::rateControlInterfaceDidChange(QVRateControlInterface interface) {
    if (interface != QVRateControlInterfaceUsb && interface != QVRateControlInterfaceNetwork) return;
    const bool usb = interface == QVRateControlInterfaceUsb;
    QVKalmanFilterConfig& config = usb ? static_cast<QVKalmanFilterConfig&>(*usbConfig_) : *wifiConfig_;
    auto replacement = makeStateMachine(config, usb ? 0.0 : getWifiLinkSpeed());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        activeConfig_ = &config;
        if (usb) usbConfig_->enableQuickstart();
        std::swap(dravelStateMachine_, replacement);
    }
    // The old machine is stopped and joined here, outside the lock the meter thread takes.
}

void QVKalmanFilter::stepManualRunner(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dravelStateMachine_) dravelStateMachine_->runCycle(now);
}

DravelStateMachine::Parameters QVKalmanFilter::stateMachineParameters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dravelStateMachine_ ? dravelStateMachine_->parameters() : DravelStateMachine::Parameters{};
}

bool QVKalmanFilter::usbConfigActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeConfig_ == usbConfig_.get();
}

uint64_t QVKalmanFilter::frameNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameNumber_;
}

double QVKalmanFilter::throughputEstimate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return throughputEstimate_;
}
