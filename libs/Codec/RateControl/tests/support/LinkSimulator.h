#pragma once
// A discrete-event, single-threaded, seeded link simulator for the rate controls. Each flow has a
// sender paced at its controller's rate (by the meter's own pacing core for the rate controls, by a
// smooth pacer for the anchors; fed by a greedy or a screen-like source), a pulse every
// 0.05 s measured by the connectivity library's own QVRunTimeEstimator, and shares one bottleneck:
// a capacity trace, a drop-tail queue sized in time, a one-way delay (with optional lasting steps)
// optional random loss, and a small seeded jitter on the pulses' way back. Results: utilisation and queueing delay after convergence (5 s after
// every capacity change left out), loss, reaction to capacity drops, and a CSV trace per 100 ms.
#include <cstdint>
#include <string>
#include <vector>

namespace RateControlSim {

enum class Controller {
    Kalman,      // QVRateControl mode 0 over the network, no Wi-Fi link
    KalmanWifi,  // the same with a Wi-Fi link speed (54 Mbit/s nominal)
    Regression,  // QVRateControl mode 1 over the network
    Aimd,        // a fixed step every 0.1 s, ×0.85 once the smoothed RTT is 25 ms above its 10 s minimum
    GccLike,     // delay-gradient control on per-packet arrival times (receiver side)
};
enum class Source { Greedy, Screen };
// How the rate controls' senders pace: in bursts of one meter interval's budget (the meter's own
// core, as the meter thread sends), or smoothly packet by packet (the anchors' pacer).
enum class Pacing { Meter, Smooth };

struct Step {
    double time;   // seconds
    double value;  // bits per second for capacity, seconds for extra one-way delay
};

struct Scenario {
    std::string name;
    double duration = 100;
    std::vector<Step> capacity;    // must start at time 0
    std::vector<Step> extraDelay;  // lasting additions to the one-way delay
    double oneWayDelay = 0.05;
    double queueTime = 0.3;  // the drop-tail queue holds this much time at the current capacity
    double lossRate = 0;
    double returnJitter = 0.002;  // seconds, uniform on the pulses' way back (keeps data in order)
    int flows = 1;
    Source source = Source::Greedy;
    Pacing pacing = Pacing::Meter;
    bool usb = false;  // the rate controls see the USB interface (else the network)
    uint64_t seed = 1;
};

struct Result {
    double utilisation = 0;     // delivered / capacity after convergence
    double delayP50 = 0;        // queueing delay of delivered data packets after convergence, seconds
    double delayP95 = 0;
    double loss = 0;            // dropped / sent data packets
    // Reaction to each lowered capacity: from the drop until the sending rate (its mean over the
    // next second) stays at or below the new capacity and the queue stays below two base round
    // trips' worth for a second, seconds (the time to the next change when that never happens).
    double worstReaction = 0;
    std::vector<double> reactions;
    // Time-weighted mean excess of the sending rate over the lowered capacity while reacting, as
    // a fraction of that capacity; the worst over the drops.
    double worstOvershoot = 0;
    // When the delivered rate (100 ms bins) first reached half and 80 % of the first capacity,
    // seconds; -1 when never.
    double timeToHalf = -1;
    double timeTo80 = -1;
    std::vector<double> rateIncreaseTimes;  // when flow 0's adopted rate went up
    std::string csv;
};

Result simulate(const Scenario& scenario, Controller controller);

// Scenarios of RFC 8867: §5.1 (one flow: 1 → 2.5 → 0.6 → 1 Mbit/s at 0/40/60/80 s) and §5.2 (two
// flows: 4 → 2 → 3.5 → 1 → 2 Mbit/s every 25 s), capacities times scale; a 4× drop; a lasting
// +30 ms base-delay step; a flat jitter-free 50 Mbit/s link with a 30 ms round trip; a USB-like
// 200 Mbit/s link with a 1 ms round trip, which the rate controls see as USB; a LAN-like
// 800 Mbit/s network link with a 1 ms round trip (its half is 50 MB/s).
Scenario rfc8867VariableCapacity(double scale);
Scenario rfc8867TwoFlows(double scale);
Scenario fourTimesDrop();
Scenario baseDelayStep();
Scenario flatJitterFree();
Scenario usbLike();
Scenario flatFastLan();

const char* controllerName(Controller controller);

}  // namespace RateControlSim
