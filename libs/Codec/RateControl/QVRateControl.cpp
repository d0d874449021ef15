#include "QVRateControl.h"

#include <RateControl/QVRegressionAnalysis.h>

#include <CorvexKit/QVHost.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace {
bool usable(double value) { return std::isfinite(value) && value >= 0; }
}  // namespace

std::shared_ptr<QVRateControl> QVRateControl::create(Options options) {
    auto control = std::shared_ptr<QVRateControl>(new QVRateControl(std::move(options)));
    std::weak_ptr<QVRateControl> weak = control;
    control->interfaceObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        QVHostPrimaryInterfaceDidChangeNotification, nullptr, [weak](const Platform::Notification&) {
            if (auto self = weak.lock()) self->primaryInterfaceChanged();
        });
    return control;
}

QVRateControl::QVRateControl(Options options)
    : options_(std::move(options)),
      interfaceProbe_(options_.interfaceProbe),
      lastDecisionTime_(-std::numeric_limits<double>::infinity()) {}

QVRateControl::~QVRateControl() = default;

void QVRateControl::setRateControlMode(QVRateControlMode mode) {
    std::shared_ptr<QVRateControlAlgorithm> replacement;
    if (mode == QVRateControlModeRegression) replacement = std::make_shared<QVRegressionAnalysis>(weak_from_this());
    else replacement = std::make_shared<QVKalmanFilter>(weak_from_this(), options_.kalman);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rateControlMode_.store(mode);
        std::swap(algorithm_, replacement);
    }
    // The previous algorithm (and its state machine's thread) ends here, outside the lock.
    replacement.reset();
    if (mode != QVRateControlModeRegression) primaryInterfaceChanged();
}

bool QVRateControl::hasEnoughTimeElapsedSinceLastDecision(double now) const {
    const double elapsed = now - lastDecisionTime_;
    return !std::isnan(elapsed) && elapsed >= algorithm_->decisionInterval();
}

double QVRateControl::controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
    double now, double wallTime, double smoothedRtt, double rawRtt, double smoothedThroughput, double rawThroughput) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One NaN would poison the algorithms' state for good.
    if (!algorithm_ || !usable(smoothedRtt) || !usable(rawRtt) || !usable(smoothedThroughput) ||
        !usable(rawThroughput) || !hasEnoughTimeElapsedSinceLastDecision(now)) {
        return meteredThroughput_;
    }
    const QVRateControlDecision decision = algorithm_->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        smoothedRtt, rawRtt, smoothedThroughput, rawThroughput);
    double updated = algorithm_->updatedMeteredThroughputForDecisionCurrentMeteredThroughput(decision, meteredThroughput_);
    if (!usable(updated)) updated = meteredThroughput_;
    if (recorder_) {
        recorder_->recordTimeRttRawRttSmoothedThroughputRawThroughputDecisionPreviousThroughputUpdatedThroughput(
            wallTime, smoothedRtt, rawRtt, smoothedThroughput, rawThroughput, decision, meteredThroughput_, updated);
    }
    meteredThroughput_ = updated;
    lastDecisionTime_ = now;
    return meteredThroughput_;
}

double QVRateControl::controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(double smoothedRtt,
                                                                                       double rawRtt,
                                                                                       double smoothedThroughput,
                                                                                       double rawThroughput) {
    const auto clock = Platform::Clock::shared();
    const double now = std::chrono::duration<double>(clock->now().time_since_epoch()).count();
    return controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        now, clock->absoluteTime(), smoothedRtt, rawRtt, smoothedThroughput, rawThroughput);
}

QVRateControlInterface QVRateControl::probeInterface() {
    std::lock_guard<std::mutex> lock(probeMutex_);
    return interfaceProbe_ ? interfaceProbe_() : QVRateControlInterfaceNetwork;
}

void QVRateControl::setInterfaceProbe(std::function<QVRateControlInterface()> probe) {
    std::function<QVRateControlInterface()> previous;
    {
        std::lock_guard<std::mutex> lock(probeMutex_);
        previous = std::exchange(interfaceProbe_, std::move(probe));
    }
}

void QVRateControl::primaryInterfaceChanged() {
    const QVRateControlInterface interface = probeInterface();
    // Only the main thread replaces the algorithm, so this reference keeps it alive and it is
    // never released on the meter thread.
    const auto current = algorithm();
    if (!current) return;
    current->rateControlInterfaceDidChange(interface);
    const double initial = current->initialMeteredThroughputForRateControlInterface(interface);
    std::lock_guard<std::mutex> lock(mutex_);
    if (algorithm_ == current && usable(initial)) meteredThroughput_ = initial;
}

void QVRateControl::stepManualRunner(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (algorithm_) algorithm_->stepManualRunner(now);
}

double QVRateControl::meteredThroughput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meteredThroughput_;
}

void QVRateControl::setMeteredThroughput(double throughput) {
    if (!usable(throughput)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    meteredThroughput_ = throughput;
}

std::shared_ptr<QVRateControlRecorder> QVRateControl::recorder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorder_;
}

void QVRateControl::setRecorder(std::shared_ptr<QVRateControlRecorder> recorder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(recorder_, recorder);
    }
    // A detached recorder's writer thread is joined here if this was its last owner.
}

double QVRateControl::decisionInterval() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return algorithm_ ? algorithm_->decisionInterval() : 0.0;
}

double QVRateControl::lastDecisionTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDecisionTime_;
}

std::shared_ptr<QVRateControlAlgorithm> QVRateControl::algorithm() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return algorithm_;
}
