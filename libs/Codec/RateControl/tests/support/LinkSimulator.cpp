#include "LinkSimulator.h"

#include <Codec/QVMeterCore.h>
#include <CorvexKit/QVRunTimeEstimator.h>
#include <Platform/Net/WirelessLink.h>
#include <RateControl/QVRateControl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <sstream>

namespace RateControlSim {
namespace {

constexpr double kPacketBytes = 1200;
constexpr double kPulseBytes = 40;
constexpr double kPulseInterval = 0.05;
constexpr double kMeterTick = 0.001;             // smooth pacers ask for a decision this often
constexpr double kIdleWait = 0.001;              // a meter without data looks again this much later
constexpr double kStateMachineTick = 1.0 / 180;  // manual runner of the Kalman state machine
constexpr double kBin = 0.1;
constexpr double kConvergence = 5.0;
constexpr double kSettleHold = 1.0;  // how long a reaction must hold, seconds
constexpr double kStartRate = 1024000;  // bytes per second for the anchors
constexpr double kWifiMbps = 54;

QVMeterCore::TimePoint meterTime(double seconds) {
    return QVMeterCore::TimePoint{} +
           std::chrono::duration_cast<QVMeterCore::TimePoint::duration>(std::chrono::duration<double>(seconds));
}

double valueAt(const std::vector<Step>& steps, double t, double otherwise) {
    double v = otherwise;
    for (const Step& s : steps)
        if (s.time <= t) v = s.value;
    return v;
}

// AIMD on the smoothed RTT.
class Aimd {
public:
    static constexpr double kStep = 25000;  // bytes per second added every 0.1 s
    static constexpr double kDecrease = 0.85;
    static constexpr double kMargin = 0.025;
    static constexpr double kWindow = 10;

    double rate = kStartRate;
    void update(double now, double smoothedRtt) {
        if (smoothedRtt > 0) {
            while (!mins_.empty() && mins_.back().second >= smoothedRtt) mins_.pop_back();
            mins_.emplace_back(now, smoothedRtt);
        }
        while (!mins_.empty() && mins_.front().first <= now - kWindow) mins_.pop_front();
        if (now - last_ < 0.1) return;
        last_ = now;
        if (!mins_.empty() && smoothedRtt > mins_.front().second + kMargin) rate *= kDecrease;
        else rate += kStep;
        rate = std::max(rate, 10000.0);
    }

private:
    std::deque<std::pair<double, double>> mins_;
    double last_ = -1;
};

// A compact delay-based controller after the public description of Google Congestion Control
// (draft-ietf-rmcat-gcc-02): groups of packets sent within 5 ms, a scalar Kalman filter of the
// inter-group delay variation, an adaptive overuse threshold, and an increase/hold/decrease rate
// controller on the received rate. Runs at the receiver on per-packet arrival times.
class GccLike {
public:
    double rate = kStartRate;  // bytes per second, as last computed

    void onPacket(double sendTime, double arrivalTime, double bytes) {
        received_.emplace_back(arrivalTime, bytes);
        while (!received_.empty() && received_.front().first < arrivalTime - 0.5) received_.pop_front();
        if (groupStart_ < 0 || sendTime - groupStart_ > 0.005) {
            if (groupStart_ >= 0) closeGroup(arrivalTime);
            groupStart_ = sendTime;
        }
        groupSend_ = sendTime;
        groupArrival_ = arrivalTime;
    }

private:
    void closeGroup(double now) {
        if (prevSend_ >= 0) {
            const double d = ((groupArrival_ - prevArrival_) - (groupSend_ - prevSend_)) * 1000;  // ms
            // Scalar Kalman filter of the delay gradient.
            const double z = d - m_;
            const double alpha = 0.95;
            varV_ = std::max(alpha * varV_ + (1 - alpha) * z * z, 1.0);
            const double k = (e_ + kQ) / (varV_ + e_ + kQ);
            m_ += z * k;
            e_ = (1 - k) * (e_ + kQ);
            detect(now);
        }
        prevSend_ = groupSend_;
        prevArrival_ = groupArrival_;
    }

    void detect(double now) {
        const double dtMs = lastDetect_ < 0 ? 0 : std::min((now - lastDetect_) * 1000, 100.0);
        lastDetect_ = now;
        const double m = m_ * 60;  // the draft scales the estimate by the number of deltas
        const double gain = std::fabs(m) < gamma_ ? 0.00018 : 0.01;
        if (std::fabs(m) - gamma_ < 15) gamma_ = std::clamp(gamma_ + dtMs * gain * (std::fabs(m) - gamma_), 6.0, 600.0);
        int signal = 0;  // 1 overuse, -1 underuse
        if (m > gamma_) {
            overuseTime_ += dtMs;
            if (overuseTime_ >= 10 && m >= prevM_) signal = 1;
        } else {
            overuseTime_ = 0;
            if (m < -gamma_) signal = -1;
        }
        prevM_ = m;
        const double received = receivedRate();
        if (signal == 1) {
            if (state_ != Decrease && received > 0) rate = 0.85 * received;
            state_ = Decrease;
        } else if (signal == -1) {
            state_ = Hold;
        } else {
            if (state_ == Decrease || state_ == Hold) state_ = Increase;
            rate *= std::pow(1.08, dtMs / 1000);
        }
        if (received > 0) rate = std::min(rate, 1.5 * received);
        rate = std::max(rate, 10000.0);
    }

    double receivedRate() const {
        if (received_.size() < 2) return 0;
        double bytes = 0;
        for (const auto& r : received_) bytes += r.second;
        const double span = received_.back().first - received_.front().first;
        return span > 0.1 ? bytes / span : 0;
    }

    static constexpr double kQ = 1e-3;
    enum State { Increase, Hold, Decrease } state_ = Increase;
    double groupStart_ = -1, groupSend_ = 0, groupArrival_ = 0, prevSend_ = -1, prevArrival_ = 0;
    double m_ = 0, e_ = 0.1, varV_ = 1, gamma_ = 12.5, overuseTime_ = 0, prevM_ = 0, lastDetect_ = -1;
    std::deque<std::pair<double, double>> received_;
};

struct Flow {
    Controller controller = Controller::Kalman;
    std::shared_ptr<QVRateControl> control;
    QVRunTimeEstimator estimator;
    Aimd aimd;
    GccLike gcc;
    double gccFeedback = kStartRate;
    double rate = 0;
    std::optional<QVMeterCore> meter;  // rate controls: paces the sender as the meter thread paces tiles
    double holdUntil = -1;             // the meter holds its packet until then (-1: not holding)
    double lastSend = -1;              // anchors: the smooth pacer's credit
    double credit = 0;
    double backlog = 0;  // screen source: bytes waiting to be sent
    double deliveredSincePulse = 0;
    double lastPulseArrival = -1;
};

enum class EventType { Send, MeterTick, MachineTick, Pulse, DataArrival, PulseArrival, Echo, GccFeedback, Frame, Bin };

struct Event {
    double time;
    uint64_t seq;
    EventType type;
    int flow;
    double sendTime = 0, bytes = 0, queueDelay = 0, value = 0;
    bool operator>(const Event& o) const { return time != o.time ? time > o.time : seq > o.seq; }
};

class Simulation {
public:
    Simulation(const Scenario& scenario, Controller controller)
        : s_(scenario), rng_(scenario.seed) {
        for (int i = 0; i < s_.flows; ++i) flows_.push_back(makeFlow(controller));
    }

    Result run() {
        for (int f = 0; f < s_.flows; ++f) {
            schedule({0, 0, EventType::Send, f});
            schedule({0, 0, EventType::MeterTick, f});
            schedule({0, 0, EventType::MachineTick, f});
            schedule({0, 0, EventType::Pulse, f});
            if (s_.source == Source::Screen) schedule({0, 0, EventType::Frame, f});
        }
        schedule({kBin, 0, EventType::Bin, 0});
        csv_ << "time,capacity_bps,queue_ms";
        for (int f = 0; f < s_.flows; ++f) csv_ << ",rate" << f << "_Bps,delivered" << f << "_Bps";
        csv_ << "\n";
        binDelivered_.assign(s_.flows, 0);
        while (!events_.empty() && events_.top().time <= s_.duration) {
            Event e = events_.top();
            events_.pop();
            handle(e);
        }
        return finish();
    }

private:
    std::unique_ptr<Flow> makeFlow(Controller controller) {
        auto owned = std::make_unique<Flow>();
        Flow& flow = *owned;
        flow.controller = controller;
        if (controller == Controller::Kalman || controller == Controller::KalmanWifi ||
            controller == Controller::Regression) {
            QVRateControl::Options options;
            const QVRateControlInterface interface = s_.usb ? QVRateControlInterfaceUsb : QVRateControlInterfaceNetwork;
            options.interfaceProbe = [interface] { return interface; };
            options.kalman.runner = DravelStateMachine::Runner::Manual;
            options.kalman.wirelessLink = std::make_shared<Platform::Net::FixedWirelessLink>(
                controller == Controller::KalmanWifi ? kWifiMbps : 0);
            flow.control = QVRateControl::create(options);
            flow.control->setMaxThroughput(104857600);
            flow.control->setRateControlMode(controller == Controller::Regression ? QVRateControlModeRegression : 0);
            flow.control->primaryInterfaceChanged();
            flow.rate = flow.control->meteredThroughput();
        } else {
            flow.rate = kStartRate;
        }
        // As the datagram lane starts it: the first round trip is taken as it is.
        flow.estimator.setRTT(0);
        return owned;
    }

    void schedule(Event e) {
        e.seq = seq_++;
        events_.push(e);
    }

    double capacityBytes(double t) const { return valueAt(s_.capacity, t, 1e6) / 8; }
    double oneWay(double t) const { return s_.oneWayDelay + valueAt(s_.extraDelay, t, 0); }

    void setRate(Flow& flow, double now, double rate) {
        if (flow.rate < rate && &flow == flows_[0].get()) increases_.push_back(now);
        flow.rate = rate;
    }

    // Puts a packet into the bottleneck: false when the queue or the link drops it.
    void enqueue(int f, double now, double bytes, EventType arrival) {
        const double wait = std::max(0.0, linkFree_ - now);
        if (wait > s_.queueTime) return void(++dropped_);
        if (s_.lossRate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < s_.lossRate)
            return void(++dropped_);
        const double start = std::max(now, linkFree_);
        linkFree_ = start + bytes / capacityBytes(start);
        Event e{linkFree_ + oneWay(now), 0, arrival, f};
        e.sendTime = now;
        e.bytes = bytes;
        e.queueDelay = start - now;
        schedule(e);
    }

    bool hasPacket(const Flow& flow) const { return s_.source == Source::Greedy || flow.backlog >= 1; }
    double packetBytes(const Flow& flow) const {
        return s_.source == Source::Greedy ? kPacketBytes : std::min(kPacketBytes, flow.backlog);
    }
    double takePacket(Flow& flow) {
        const double bytes = packetBytes(flow);
        flow.backlog = std::max(0.0, flow.backlog - bytes);
        ++sent_;
        return bytes;
    }

    // The rate controls' flows: packets go through the meter's pacing core, one per tile, while the
    // interval's budget lasts; then the sender holds until the core's next interval. As on the
    // meter thread, a rate step follows every send and every wake-up of a hold (which wakes
    // whenever the rate control's next decision falls due); a meter with nothing to send waits
    // for data and takes no step. Returns when to send next.
    double meterSend(Flow& flow, int f, double now) {
        if (!flow.meter) flow.meter.emplace(meterTime(now), static_cast<int64_t>(flow.rate));
        if (flow.holdUntil >= 0) {
            rateStep(flow, now);
            if (now < flow.holdUntil) return holdWake(flow, now);
            flow.holdUntil = -1;
        }
        while (hasPacket(flow)) {
            const auto bytes = static_cast<uint64_t>(packetBytes(flow));
            const QVMeterCore::Decision decision =
                flow.meter->step(meterTime(now), bytes, static_cast<int64_t>(flow.rate));
            if (!decision.send) {
                flow.holdUntil = now + std::chrono::duration<double>(decision.sleep).count();
                return holdWake(flow, now);
            }
            enqueue(f, now, takePacket(flow), EventType::DataArrival);
            rateStep(flow, now);
        }
        return now + kIdleWait;
    }

    // A hold wakes when the next decision falls due, or at its end.
    static double holdWake(const Flow& flow, double now) {
        const double due = flow.control->lastDecisionTime() + flow.control->decisionInterval();
        return std::min(flow.holdUntil, std::max(now + 1e-6, due));
    }

    void rateStep(Flow& flow, double now) {
        const QVNetworkQuality q = flow.estimator.networkQuality();
        setRate(flow, now, flow.control->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
                               now, now, q.RTT, q.lastRTT, q.throughput, q.lastThroughput));
    }

    // The anchors keep the smooth pacer their designs assume: credit at the current rate, at most
    // two packets' worth saved up.
    double smoothSend(Flow& flow, int f, double now) {
        if (flow.lastSend >= 0) flow.credit = std::min(flow.credit + flow.rate * (now - flow.lastSend), 2 * kPacketBytes);
        flow.lastSend = now;
        while (flow.credit >= kPacketBytes && hasPacket(flow)) {
            flow.credit -= kPacketBytes;
            enqueue(f, now, takePacket(flow), EventType::DataArrival);
        }
        return now + std::clamp(kPacketBytes / std::max(flow.rate, 1.0), 0.0005, 0.005);
    }

    void handle(const Event& e) {
        Flow& flow = *flows_[static_cast<size_t>(std::max(0, e.flow))];
        const double now = e.time;
        switch (e.type) {
        case EventType::Send:
            schedule({flow.control && s_.pacing == Pacing::Meter ? meterSend(flow, e.flow, now) : smoothSend(flow, e.flow, now),
                      0, EventType::Send, e.flow});
            break;
        case EventType::MeterTick: {
            const QVNetworkQuality q = flow.estimator.networkQuality();
            double rate = flow.rate;
            if (flow.control && s_.pacing == Pacing::Meter) {
                // Decided by the sender's passes.
            } else if (flow.control) {
                rate = flow.control->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
                    now, now, q.RTT, q.lastRTT, q.throughput, q.lastThroughput);
            } else if (flow.controller == Controller::Aimd) {
                flow.aimd.update(now, q.RTT);
                rate = flow.aimd.rate;
            } else {
                rate = flow.gccFeedback;
            }
            setRate(flow, now, rate);
            trackReaction(now);
            schedule({now + kMeterTick, 0, EventType::MeterTick, e.flow});
            break;
        }
        case EventType::MachineTick:
            if (flow.control) flow.control->stepManualRunner(now);
            schedule({now + kStateMachineTick, 0, EventType::MachineTick, e.flow});
            break;
        case EventType::Pulse:
            enqueue(e.flow, now, kPulseBytes, EventType::PulseArrival);
            schedule({now + kPulseInterval, 0, EventType::Pulse, e.flow});
            break;
        case EventType::DataArrival:
            flow.deliveredSincePulse += e.bytes;
            binDelivered_[static_cast<size_t>(e.flow)] += e.bytes;
            if (included(e.sendTime)) delays_.push_back(e.queueDelay);
            if (flow.controller == Controller::GccLike) flow.gcc.onPacket(e.sendTime, now, e.bytes);
            break;
        case EventType::PulseArrival: {
            const double jitter = s_.returnJitter > 0 ? std::uniform_real_distribution<double>(0, s_.returnJitter)(rng_) : 0;
            Event echo{now + s_.oneWayDelay + jitter, 0, EventType::Echo, e.flow};
            echo.sendTime = e.sendTime;
            echo.bytes = flow.deliveredSincePulse;
            flow.deliveredSincePulse = 0;
            schedule(echo);
            if (flow.controller == Controller::GccLike) {
                Event feedback{now + s_.oneWayDelay, 0, EventType::GccFeedback, e.flow};
                feedback.value = flow.gcc.rate;
                schedule(feedback);
            }
            break;
        }
        case EventType::Echo:
            if (flow.estimator.stepPulseTimestamp(e.sendTime, now).accepted) flow.estimator.stepDeliveredBytes(e.bytes);
            break;
        case EventType::GccFeedback: flow.gccFeedback = e.value; break;
        case EventType::Frame: {
            // Screen-like source: seeded changed tiles, encoded within the scheduler's budget.
            std::uniform_int_distribution<int> tiles(0, 80);
            std::exponential_distribution<double> tileBytes(1.0 / 3000);
            const int count = std::uniform_int_distribution<int>(0, 59)(rng_) == 0 ? 600 : tiles(rng_);
            double demand = 0;
            for (int i = 0; i < count; ++i) demand += 200 + tileBytes(rng_);
            const double budget = flow.rate / 60 * 0.7;
            if (flow.backlog < 2 * budget) flow.backlog += std::min(demand, budget);
            schedule({now + 1.0 / 60, 0, EventType::Frame, e.flow});
            break;
        }
        case EventType::Bin: bin(now); break;
        }
    }

    bool included(double t) const {
        for (const Step& c : s_.capacity)
            if (t >= c.time && t < c.time + kConvergence) return false;
        return true;
    }

    // The end of the window in which the reaction to capacity change i is judged.
    double windowEnd(size_t i) const {
        return i + 1 < s_.capacity.size() ? s_.capacity[i + 1].time : s_.duration;
    }

    // Called on every meter tick: keeps, after each drop, the flows' total sending rate and
    // whether the queue is below two base round trips, for judging the reaction at the end.
    void trackReaction(double now) {
        if (reaction_.empty()) reaction_.resize(s_.capacity.size());
        for (size_t i = 1; i < s_.capacity.size(); ++i) {
            const Step& c = s_.capacity[i];
            if (c.value >= s_.capacity[i - 1].value || now < c.time || now >= windowEnd(i)) continue;
            double total = 0;
            for (const auto& f : flows_) total += f->rate;
            const bool drained = std::max(0.0, linkFree_ - now) < 2 * 2 * oneWay(now);
            std::vector<ReactionSample>& samples = reaction_[i];
            if (!samples.empty() && samples.back().time == now) samples.back() = {now, total, drained};
            else samples.push_back({now, total, drained});
        }
    }

    // The reaction to drop i: the first moment after which, for kSettleHold, the mean sending rate
    // is at or below the new capacity and the queue stays drained (probing controllers go above
    // the capacity for moments by design); the window's length when that never comes. The
    // overshoot: the time-weighted mean excess of the rate over the capacity until then.
    std::pair<double, double> reactionTo(size_t i) const {
        const double drop = s_.capacity[i].time, window = windowEnd(i) - drop, capacity = s_.capacity[i].value / 8;
        const std::vector<ReactionSample>& v = reaction_[i];
        const size_t n = v.size();
        if (n < 2) return {0, 0};
        std::vector<double> integral(n, 0), excess(n, 0);  // rate and excess integrated up to sample k
        std::vector<size_t> nextUndrained(n + 1, n);
        for (size_t k = 1; k < n; ++k) {
            const double dt = v[k].time - v[k - 1].time;
            integral[k] = integral[k - 1] + v[k - 1].rate * dt;
            excess[k] = excess[k - 1] + std::max(0.0, v[k - 1].rate - capacity) * dt;
        }
        for (size_t k = n; k-- > 0;) nextUndrained[k] = v[k].drained ? nextUndrained[k + 1] : k;
        size_t end = 0;
        for (size_t k = 0; k < n; ++k) {
            while (end < n && v[end].time < v[k].time + kSettleHold) ++end;
            if (end == n) break;
            const double mean = (integral[end] - integral[k]) / (v[end].time - v[k].time);
            if (nextUndrained[k] >= end && mean <= capacity) {
                const double reaction = std::max(0.0, v[k].time - drop);
                return {reaction, reaction > 0 ? excess[k] / capacity / (v[k].time - v[0].time) : 0};
            }
        }
        return {window, excess[n - 1] / capacity / std::max(1e-9, v[n - 1].time - v[0].time)};
    }

    void bin(double now) {
        const double capacity = capacityBytes(now - kBin / 2);
        double delivered = 0;
        for (double d : binDelivered_) delivered += d;
        const double first = s_.capacity.front().value / 8;
        if (timeToHalf_ < 0 && delivered / kBin >= 0.5 * first) timeToHalf_ = now;
        if (timeTo80_ < 0 && delivered / kBin >= 0.8 * first) timeTo80_ = now;
        if (included(now - kBin)) {
            usedBytes_ += delivered;
            capacityTotal_ += capacity * kBin;
        }
        char row[64];
        snprintf(row, sizeof row, "%.1f,%.0f,%.1f", now, capacity * 8, std::max(0.0, linkFree_ - now) * 1000);
        csv_ << row;
        for (size_t f = 0; f < flows_.size(); ++f) {
            snprintf(row, sizeof row, ",%.0f,%.0f", flows_[f]->rate, binDelivered_[f] / kBin);
            csv_ << row;
            binDelivered_[f] = 0;
        }
        csv_ << "\n";
        schedule({now + kBin, 0, EventType::Bin, 0});
    }

    Result finish() {
        Result r;
        r.utilisation = capacityTotal_ > 0 ? usedBytes_ / capacityTotal_ : 0;
        if (!delays_.empty()) {
            std::vector<double> d = delays_;
            auto at = [&](double q) {
                auto it = d.begin() + static_cast<long>(q * static_cast<double>(d.size() - 1));
                std::nth_element(d.begin(), it, d.end());
                return *it;
            };
            r.delayP50 = at(0.5);
            r.delayP95 = at(0.95);
        }
        r.loss = sent_ ? static_cast<double>(dropped_) / static_cast<double>(sent_) : 0;
        if (reaction_.empty()) reaction_.resize(s_.capacity.size());
        for (size_t i = 1; i < s_.capacity.size(); ++i) {
            if (s_.capacity[i].value >= s_.capacity[i - 1].value) continue;
            const auto [reaction, overshoot] = reactionTo(i);
            r.reactions.push_back(reaction);
            r.worstReaction = std::max(r.worstReaction, reaction);
            r.worstOvershoot = std::max(r.worstOvershoot, overshoot);
        }
        r.timeToHalf = timeToHalf_;
        r.timeTo80 = timeTo80_;
        r.rateIncreaseTimes = increases_;
        r.csv = csv_.str();
        return r;
    }

    const Scenario s_;
    std::mt19937_64 rng_;
    std::vector<std::unique_ptr<Flow>> flows_;
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
    uint64_t seq_ = 0;
    double linkFree_ = 0;
    uint64_t sent_ = 0, dropped_ = 0;
    std::vector<double> binDelivered_;
    std::vector<double> delays_;
    struct ReactionSample {
        double time, rate;
        bool drained;
    };
    std::vector<std::vector<ReactionSample>> reaction_;  // per capacity change
    double timeToHalf_ = -1, timeTo80_ = -1;
    std::vector<double> increases_;
    double usedBytes_ = 0, capacityTotal_ = 0;
    std::ostringstream csv_;
};

}  // namespace

Result simulate(const Scenario& scenario, Controller controller) { return Simulation(scenario, controller).run(); }

Scenario rfc8867VariableCapacity(double scale) {
    Scenario s;
    s.name = scale == 1 ? "rfc8867_5.1" : "rfc8867_5.1_x" + std::to_string(static_cast<int>(scale));
    s.duration = 100;
    s.capacity = {{0, 1e6 * scale}, {40, 2.5e6 * scale}, {60, 0.6e6 * scale}, {80, 1e6 * scale}};
    return s;
}

Scenario rfc8867TwoFlows(double scale) {
    Scenario s;
    s.name = scale == 1 ? "rfc8867_5.2" : "rfc8867_5.2_x" + std::to_string(static_cast<int>(scale));
    s.duration = 125;
    s.flows = 2;
    s.capacity = {{0, 4e6 * scale}, {25, 2e6 * scale}, {50, 3.5e6 * scale}, {75, 1e6 * scale}, {100, 2e6 * scale}};
    return s;
}

Scenario fourTimesDrop() {
    Scenario s;
    s.name = "drop_4x";
    s.duration = 40;
    s.capacity = {{0, 20e6}, {20, 5e6}};
    return s;
}

Scenario baseDelayStep() {
    Scenario s;
    s.name = "delay_step_30ms";
    s.duration = 60;
    s.capacity = {{0, 10e6}};
    s.extraDelay = {{20, 0.03}};
    return s;
}

namespace {

// A jitter-free link of one capacity (bits per second) for duration seconds.
Scenario flatLink(std::string name, double bitsPerSecond, double oneWayDelay, double duration) {
    Scenario s;
    s.name = std::move(name);
    s.duration = duration;
    s.capacity = {{0, bitsPerSecond}};
    s.oneWayDelay = oneWayDelay;
    s.returnJitter = 0;
    return s;
}

}  // namespace

Scenario flatJitterFree() { return flatLink("flat_50Mbit_30ms", 50e6, 0.015, 40); }

Scenario usbLike() {
    Scenario s = flatLink("usb_200Mbit_1ms", 200e6, 0.0005, 30);
    s.usb = true;
    return s;
}

Scenario flatFastLan() { return flatLink("lan_800Mbit_1ms", 800e6, 0.0005, 20); }

const char* controllerName(Controller controller) {
    switch (controller) {
    case Controller::Kalman: return "Kalman";
    case Controller::KalmanWifi: return "KalmanWifi";
    case Controller::Regression: return "Regression";
    case Controller::Aimd: return "AIMD";
    case Controller::GccLike: return "GCC-like";
    }
    return "?";
}

}  // namespace RateControlSim
