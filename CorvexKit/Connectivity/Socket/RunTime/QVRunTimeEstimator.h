#pragma once
// Round-trip and throughput estimators of one lane, stepped with pulse echoes and delivered byte
// counts. Reads no clock: the caller passes the times. Stepped on the lane's receive thread;
// every value is a whole atomic 64-bit load/store, so any thread may read (a reader may combine
// values of different pulses).
#include <CorvexKit/QVNetworkQuality.h>

#include <atomic>

class QVRunTimeEstimator {
public:
    static constexpr double kRTTGain = 0.1;
    static constexpr double kSignalRTTGain = 0.01;
    static constexpr double kThroughputGain = 0.1;
    static constexpr double kHighRTT = 0.1;        // seconds
    static constexpr double kRTTJumpFactor = 100;

    QVRunTimeEstimator();

    // What one echoed pulse timestamp did to the estimates.
    struct RTTStep {
        bool accepted = false;  // false: the sample was not a positive finite time; nothing changed
        double sample = 0;      // seconds
        bool jumped = false;    // the sample exceeded 100 x the previous RTT (still used)
        bool high = false;      // the smoothed RTT is above 0.1 s
    };
    // timestamp: the echoed send time of a pulse; now: the current time on the same clock.
    RTTStep stepPulseTimestamp(double timestamp, double now);

    // A count of bytes the peer confirmed since the previous pulse back. Ignored (false) while no
    // positive finite pulse interval is known.
    bool stepDeliveredBytes(double bytes);

    // Client side: shows the server's measurements. Non-finite values are ignored.
    void adoptPeerValues(double rtt, double throughput, double signalRTT);

    QVNetworkQuality networkQuality() const;

    double RTT() const { return rtt_.load(std::memory_order_relaxed); }
    double lastRTT() const { return lastRTT_.load(std::memory_order_relaxed); }
    double signalRTT() const { return signalRTT_.load(std::memory_order_relaxed); }
    double throughput() const { return throughput_.load(std::memory_order_relaxed); }
    double lastThroughput() const { return lastThroughput_.load(std::memory_order_relaxed); }
    double pulseInterval() const { return pulseInterval_.load(std::memory_order_relaxed); }
    void setRTT(double v) { rtt_.store(v, std::memory_order_relaxed); }
    void setLastRTT(double v) { lastRTT_.store(v, std::memory_order_relaxed); }
    void setSignalRTT(double v) { signalRTT_.store(v, std::memory_order_relaxed); }
    void setThroughput(double v) { throughput_.store(v, std::memory_order_relaxed); }
    void setLastThroughput(double v) { lastThroughput_.store(v, std::memory_order_relaxed); }
    void setPulseInterval(double v) { pulseInterval_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<double> rtt_{0.01};
    // No sample until the first echo: a made-up value would pass for the path's lowest latency.
    std::atomic<double> lastRTT_{0};
    std::atomic<double> throughput_{512000};
    std::atomic<double> lastThroughput_{512000};
    std::atomic<double> signalRTT_{0.03};
    std::atomic<double> pulseInterval_{0};
    std::atomic<double> prevTimestamp_{0};
};
