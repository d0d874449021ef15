#include "DravelStateMachine.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>

#include <chrono>
#include <cmath>
#include <exception>

// Wakes the sleeping worker when a virtual clock moves or the shared clock is replaced.
class DravelStateMachine::Waker final : public Platform::ClockListener {
public:
    explicit Waker(DravelStateMachine& machine) : machine_(machine) { Platform::ClockListener::add(this); }
    ~Waker() override { Platform::ClockListener::remove(this); }
    void clockDidChange() override {
        std::lock_guard<std::mutex> lock(machine_.sleepMutex_);
        machine_.sleepCondition_.notify_all();
    }

private:
    DravelStateMachine& machine_;
};

DravelStateMachine::DravelStateMachine() : DravelStateMachine(1.0, 512000, 10240, 0.005, 0) {}

DravelStateMachine::DravelStateMachine(double samplingPeriodMs, double initialThroughput, double throughputThresh,
                                       double latencyThresh, double linkSpeed, Runner runner,
                                       std::shared_ptr<Platform::Clock> clock)
    : parameters_{samplingPeriodMs, initialThroughput, throughputThresh, latencyThresh, linkSpeed},
      runner_(runner),
      clock_(clock ? std::move(clock) : Platform::Clock::shared()),
      stateInfo_{0, initialThroughput, DravelStateNoChange},
      meteredThroughput_(initialThroughput),
      core_(parameters_) {}

DravelStateMachine::~DravelStateMachine() { stop(); }

void DravelStateMachine::start() {
    if (running_.load()) return;
    stopRequested_.store(false);
    running_.store(true);
    if (runner_ == Runner::Thread) {
        waker_ = std::make_unique<Waker>(*this);
        thread_ = std::thread([this] { runLoop(); });
    }
}

void DravelStateMachine::stop() {
    if (running_.load()) {
        running_.store(false);
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            stopRequested_.store(true);
        }
        sleepCondition_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    waker_.reset();
}

void DravelStateMachine::updateMeasurement(uint64_t frameNumber, double throughput, double latency) {
    if (!running_.load() || stopRequested_.load()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        frameNumber_ = frameNumber;
        measuredThroughput_ = throughput;
        measuredLatency_ = latency;
    } catch (const std::exception&) {
        std::cout << "DravelStateMachine::updateMeasurement() exception caught trying to obtain lock when updating "
                     "parameters!"
                  << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        measurementPending_ = true;
    }
    sleepCondition_.notify_all();
}

void DravelStateMachine::getState(DravelStateInfo* info) {
    if (!info || !running_.load() || stopRequested_.load()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        *info = stateInfo_;
    } catch (const std::exception&) {
        std::cout << "DravelStateMachine::getState() exception caught trying to obtain lock when grabbing parameters!"
                  << std::endl;
    }
}

void DravelStateMachine::setThroughputBounds(double minThroughput, double maxThroughput) {
    std::lock_guard<std::mutex> lock(mutex_);
    minThroughput_ = minThroughput;
    maxThroughput_ = maxThroughput;
}

bool DravelStateMachine::getParameters(DravelStateInput& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    input = DravelStateInput{frameNumber_,        meteredThroughput_, measuredThroughput_,
                             measuredLatency_,    minThroughput_,     maxThroughput_};
    return true;
}

void DravelStateMachine::setState(const DravelStateStep& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    meteredThroughput_ = step.info.meteredThroughput;
    // A measurement that arrived while the cycle computed is not processed.
    frameNumber_ = step.info.frameNumber;
    stateInfo_ = step.info;
}

bool DravelStateMachine::cycle(double now) {
    DravelStateInput input;
    getParameters(input);
    const DravelStateStep step = core_.step(now, input);
    if (!step.processed) return false;
    if (step.filterRebuilt && !loggedRebuild_) {
        loggedRebuild_ = true;
        QVLogError("DravelStateMachine: filter state not finite, rebuilt for %f B/s", step.info.meteredThroughput);
    }
    setState(step);
    return true;
}

bool DravelStateMachine::runCycle(double now) {
    if (runner_ != Runner::Manual || !running_.load()) return false;
    return cycle(now);
}

double DravelStateMachine::seconds(Platform::Clock::TimePoint t) const {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void DravelStateMachine::runLoop() {
    Platform::setCurrentThreadName("DravelStateMachine");
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(parameters_.samplingPeriodMs));
    while (running_.load() && !stopRequested_.load()) {
        const auto start = clock_->now();
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            measurementPending_ = false;
        }
        cycle(seconds(start));
        workerCycles_.fetch_add(1);
        // Sleep for the rest of the period on the monotonic clock; a stop wakes the sleep at once.
        const auto deadline = start + period;
        std::unique_lock<std::mutex> lock(sleepMutex_);
        while (!stopRequested_.load() && clock_->now() < deadline) clock_->wait(sleepCondition_, lock, deadline);
        // A cycle without a new measurement changes nothing: with none waiting, the worker sleeps
        // until one arrives, so an idle stream costs no wake-ups.
        while (!stopRequested_.load() && !measurementPending_) clock_->wait(sleepCondition_, lock, std::nullopt);
    }
}

void DravelStateMachine::printState(uint64_t frameNumber, int32_t state, const std::map<std::string, double>& values,
                                    std::ostream& out) {
    auto value = [&](const char* name) {
        auto it = values.find(name);
        return it == values.end() ? 0.0 : it->second;
    };
    const std::string stars(99, '*');
    const char* prefix = "* DravelStateMachine: ";
    auto line = [&](const char* label, double v, const char* unit) {
        out << prefix << label << ": " << v << unit << "\n";
    };
    auto ms = [&](const char* label, const char* name) { line(label, value(name) * 1000.0, " ms."); };
    auto kbs = [&](const char* label, const char* name) { line(label, value(name) / 1024.0, " KB/s."); };
    auto kb = [&](const char* label, const char* name) { line(label, value(name) / 1024.0, " KB."); };
    auto group = [&] { out << "*\n"; };

    out << "\n" << stars << "\n";
    out << prefix << "current frame number : " << frameNumber << ".\n";
    group();
    ms("last measured latency", "lastMeasuredLatency");
    ms("last smoothed latency", "lastSmoothedLatency");
    ms("curr measured latency", "measuredLatency");
    ms("curr smoothed latency", "smoothedLatency");
    ms("curr average latency", "meanLatency");
    group();
    kbs("last measured through", "lastMeasuredThroughput");
    kbs("last smoothed through", "lastSmoothedThroughput");
    kbs("curr measured through", "measuredThroughput");
    kbs("curr smoothed through", "smoothedThroughput");
    group();
    ms("latency improvement thresh", "latencyImprovementThresh");
    kb("through improvement thresh", "throughputImprovementThresh");
    ms("latency degredation thresh", "latencyDegredationThresh");
    kb("through degredation thresh", "throughputDegredationThresh");
    group();
    ms("latency deviation", "latencyDeviation");
    ms("latency minimum", "minLatency");
    group();
    ms("latency delta", "latencyDelta");
    kbs("through delta", "throughputDelta");
    ms("latency improvement", "latencyImprovement");
    kbs("through improvement", "throughputImprovement");
    ms("latency degredation", "latencyDegredation");
    kbs("through degredation", "throughputDegredation");
    group();
    kbs("m throughput", "meteredThroughput");
    line("elapsed time", value("loopElapsedTime"), " ms.");
    line("remaini time", value("remainingTime"), " ms.");
    group();
    const double change = value("modifyBandwidthBy") / 1024.0;
    switch (state) {
    case DravelStateIncrease: out << prefix << "curr decision: increase bandwidth by: " << change << " KB/s.\n"; break;
    case DravelStateDecrease: out << prefix << "curr decision: decrease bandwidth by: " << change << " KB/s.\n"; break;
    case DravelStateDecreaseDrift:
        out << prefix << "curr decision: decrease-drift bandwidth by: " << change << " KB/s.\n";
        break;
    default: out << prefix << "curr decision: no bandwidth change.\n"; break;
    }
    out << stars << "\n\n";
}

double DravelStateMachine::online_mean(double value, double& sum, uint64_t& count) {
    sum += value;
    ++count;
    return sum / static_cast<double>(count);
}

double DravelStateMachine::online_variance(double value, double mean, double& sum, uint64_t& count) {
    sum += (value - mean) * (value - mean);
    ++count;
    return count < 2 ? 0.0 : sum / static_cast<double>(count - 1);
}

namespace {
constexpr double kSelfTestFirst = 1.35, kSelfTestStep = 0.53, kSelfTestMean = 3.735;
constexpr int kSelfTestValues = 10;

bool selfTest(bool run, std::ostream& out, const char* name, long expectedWholePart,
              double (*statistic)(double value, double& sum, uint64_t& count)) {
    if (!run) return true;
    out << name << "(): Now performing self test\n";
    double sum = 0, result = 0;
    uint64_t count = 0;
    for (int i = 0; i < kSelfTestValues; ++i) {
        result = statistic(kSelfTestFirst + kSelfTestStep * i, sum, count);
        out << name << "(): " << result << "\n";
    }
    const bool passed = static_cast<long>(result) == expectedWholePart;
    out << name << "(): TEST " << (passed ? "PASSED" : "FAILED") << "\n";
    return passed;
}
}  // namespace

bool DravelStateMachine::test_online_mean(bool run, std::ostream& out) {
    return selfTest(run, out, "test_online_mean", 3,
                    [](double v, double& sum, uint64_t& count) { return online_mean(v, sum, count); });
}

bool DravelStateMachine::test_online_variance(bool run, std::ostream& out) {
    return selfTest(run, out, "test_online_variance", 2, [](double v, double& sum, uint64_t& count) {
        return online_variance(v, kSelfTestMean, sum, count);
    });
}
