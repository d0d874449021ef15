#include "QVRunTimeEstimator.h"

#include <Platform/Base/Hot.h>

#include <CorvexKit/QVRunTimeAverage.h>

#include <cmath>

QVRunTimeEstimator::QVRunTimeEstimator() = default;

QV_HOT QVRunTimeEstimator::RTTStep QVRunTimeEstimator::stepPulseTimestamp(double timestamp, double now) {
    RTTStep step;
    step.sample = now - timestamp;
    // The timestamp comes back from the peer: a sample that is not a positive finite time
    // would poison every later average.
    if (!std::isfinite(step.sample) || step.sample <= 0) return step;
    step.accepted = true;

    double rtt = RTT();
    step.jumped = rtt > 0 && step.sample > kRTTJumpFactor * rtt;
    lastRTT_.store(step.sample, std::memory_order_relaxed);
    rtt = QVRunTimeAverage(step.sample, rtt, kRTTGain);
    rtt_.store(rtt, std::memory_order_relaxed);
    signalRTT_.store(QVRunTimeAverage(step.sample, signalRTT(), kSignalRTTGain), std::memory_order_relaxed);

    // The first echo has no predecessor: its interval is unknown, not "since 2001".
    double prev = prevTimestamp_.load(std::memory_order_relaxed);
    pulseInterval_.store(prev > 0 ? timestamp - prev : 0, std::memory_order_relaxed);
    prevTimestamp_.store(timestamp, std::memory_order_relaxed);
    step.high = rtt > kHighRTT;
    return step;
}

QV_HOT bool QVRunTimeEstimator::stepDeliveredBytes(double bytes) {
    double interval = pulseInterval();
    if (!std::isfinite(interval) || interval <= 0 || !std::isfinite(bytes)) return false;
    double sample = bytes / interval;
    lastThroughput_.store(sample, std::memory_order_relaxed);
    throughput_.store(QVRunTimeAverage(sample, throughput(), kThroughputGain), std::memory_order_relaxed);
    return true;
}

QV_HOT void QVRunTimeEstimator::adoptPeerValues(double rtt, double throughput, double signalRTT) {
    if (std::isfinite(rtt)) setRTT(rtt);
    if (std::isfinite(throughput)) setThroughput(throughput);
    if (std::isfinite(signalRTT)) setSignalRTT(signalRTT);
}

QVNetworkQuality QVRunTimeEstimator::networkQuality() const {
    return QVNetworkQuality{RTT(), throughput(), lastRTT(), lastThroughput(), signalRTT()};
}
