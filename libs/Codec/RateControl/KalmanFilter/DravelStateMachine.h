#pragma once
// The rate-control state machine: a DravelStateCore stepped once per sampling period, either by a
// worker thread of its own (production) or by the caller through runCycle() (manual runner, for
// simulated time). The worker steps only while measurements come: with none new it sleeps until
// one arrives, since such a step would change nothing. Made, started and destroyed on one thread (the main thread); the meter thread
// calls updateMeasurement(), getState(), setThroughputBounds() and isRunning(). The lock guards
// only the shared values; the worker holds it to copy them and to publish, never while filtering
// or sleeping. Destroying the machine stops it and joins the worker, which takes at most one
// period plus one step (a stop wakes the sleeping worker at once).
#include "DravelStateCore.h"
#include "DravelStateInfo.h"

#include <Platform/Base/Clock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class DravelStateMachine {
public:
    enum class Runner { Thread, Manual };
    using Parameters = DravelStateCore::Parameters;

    // Period 1.0 ms, initial throughput 512,000, thresholds 10,240 and 0.005, link speed 0.
    DravelStateMachine();
    DravelStateMachine(double samplingPeriodMs, double initialThroughput, double throughputThresh,
                       double latencyThresh, double linkSpeed, Runner runner = Runner::Thread,
                       std::shared_ptr<Platform::Clock> clock = nullptr);
    ~DravelStateMachine();
    DravelStateMachine(const DravelStateMachine&) = delete;
    DravelStateMachine& operator=(const DravelStateMachine&) = delete;

    // Starts the worker (manual runner: only marks the machine running). No effect when running.
    void start();
    // Asks the worker to end and joins it. Never call it on the worker.
    void stop();
    bool isRunning() const { return running_.load(); }

    // Only while running and not stopping: the newest measurement (seconds for the latency).
    void updateMeasurement(uint64_t frameNumber, double throughput, double latency);
    // Only while running and not stopping: copies the published state into info, else leaves it.
    void getState(DravelStateInfo* info);
    // Bounds the target is kept in from the next cycle on; a max of 0 bounds nothing.
    void setThroughputBounds(double minThroughput, double maxThroughput);

    // Manual runner: one cycle at monotonic time now (seconds); true when a measurement was
    // processed. Does nothing unless running.
    bool runCycle(double now);

    const Parameters& parameters() const { return parameters_; }
    Runner runner() const { return runner_; }

    // Cycles the worker has run (diagnostics).
    uint64_t workerCycles() const { return workerCycles_.load(); }
    // Debug dump of one cycle's named values (DravelStateCore::values()).
    static void printState(uint64_t frameNumber, int32_t state, const std::map<std::string, double>& values,
                           std::ostream& out = std::cout);
    // Running statistics: online_mean adds value to sum and returns sum / count; online_variance
    // adds (value − mean)² to sum and returns 0 for fewer than two samples, else sum / (count − 1).
    static double online_mean(double value, double& sum, uint64_t& count);
    static double online_variance(double value, double mean, double& sum, uint64_t& count);
    static bool test_online_mean(bool run, std::ostream& out = std::cout);
    static bool test_online_variance(bool run, std::ostream& out = std::cout);

private:
    class Waker;
    void runLoop();
    // Copies the shared values, steps the core at now and publishes; true when processed.
    bool cycle(double now);
    bool getParameters(DravelStateInput& input);
    void setState(const DravelStateStep& step);
    double seconds(Platform::Clock::TimePoint t) const;

    const Parameters parameters_;
    const Runner runner_;
    const std::shared_ptr<Platform::Clock> clock_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};

    std::mutex mutex_;  // guards the shared values below
    DravelStateInfo stateInfo_;
    uint64_t frameNumber_ = 0;
    double meteredThroughput_;
    double measuredThroughput_ = 0;
    double measuredLatency_ = 0;
    double minThroughput_ = 0;
    double maxThroughput_ = 0;

    // Owned by whoever runs the cycles (the worker, or the manual caller).
    DravelStateCore core_;
    bool loggedRebuild_ = false;

    std::mutex sleepMutex_;  // also guards measurementPending_
    std::condition_variable sleepCondition_;
    bool measurementPending_ = true;  // a measurement came after the last cycle began
    std::atomic<uint64_t> workerCycles_{0};
    std::unique_ptr<Waker> waker_;
    std::thread thread_;
};
