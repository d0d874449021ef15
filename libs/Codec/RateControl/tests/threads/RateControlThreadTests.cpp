#include <RateControl/DravelStateMachine.h>
#include <RateControl/QVRateControl.h>

#include <Platform/Base/Clock.h>
#include <QVTestSupport/TempFolder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr double kPeriodMs = 1000.0 / 180.0;
const auto kPeriod = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(kPeriodMs));
}  // namespace

TEST(DravelStateMachineThread, ProcessesOnTheInjectedClockAndIgnoresWallTimeSteps) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    DravelStateMachine machine(kPeriodMs, 1024000, 15360, 0.0035, 0, DravelStateMachine::Runner::Thread, clock);
    machine.start();
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        // A wall clock stepped back by a day must not stall the cycle.
        clock->setAbsoluteTime(clock->absoluteTime() - 86400);
        machine.updateMeasurement(frame, 900000, 0.02);
        DravelStateInfo info;
        for (int i = 0; i < 2000 && info.frameNumber != frame; ++i) {
            clock->advance(kPeriod);
            std::this_thread::sleep_for(1ms);
            machine.getState(&info);
        }
        EXPECT_EQ(info.frameNumber, frame);
    }
}

TEST(DravelStateMachineThread, WithoutNewMeasurementsTheWorkerSleepsUntilOneArrives) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    DravelStateMachine machine(kPeriodMs, 1024000, 15360, 0.0035, 0, DravelStateMachine::Runner::Thread, clock);
    machine.start();
    for (int i = 0; i < 10000 && machine.workerCycles() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(machine.workerCycles(), 1u);
    // A hundred periods pass with the worker free to run: nothing new, so no cycle.
    for (int i = 0; i < 100; ++i) {
        clock->advance(kPeriod);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(machine.workerCycles(), 1u);
    // A measurement wakes it, and it is processed at once.
    machine.updateMeasurement(1, 900000, 0.02);
    DravelStateInfo info;
    // The state is published inside the cycle, and the cycle counted after it.
    for (int i = 0; i < 10000 && (info.frameNumber != 1 || machine.workerCycles() < 2); ++i) {
        std::this_thread::sleep_for(1ms);
        machine.getState(&info);
    }
    EXPECT_EQ(info.frameNumber, 1u);
    EXPECT_EQ(machine.workerCycles(), 2u);
}

TEST(DravelStateMachineThread, StopWakesTheSleepingWorker) {
    // Virtual time never moves: only the stop itself can end the period's sleep.
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto machine = std::make_unique<DravelStateMachine>(kPeriodMs, 1024000, 15360, 0.0035, 0,
                                                        DravelStateMachine::Runner::Thread, clock);
    machine->start();
    EXPECT_TRUE(machine->isRunning());
    std::this_thread::sleep_for(20ms);
    auto stopped = std::async(std::launch::async, [&] { machine.reset(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST(QVRateControlThreads, MeterDecidesWhileTheMainThreadSwapsEverything) {
    TempFolder folder;
    auto interface = std::make_shared<std::atomic<uint64_t>>(QVRateControlInterfaceNetwork);
    QVRateControl::Options options;
    options.interfaceProbe = [interface] { return static_cast<QVRateControlInterface>(interface->load()); };
    options.kalman.wirelessLink = std::make_shared<Platform::Net::FixedWirelessLink>(144);
    auto control = QVRateControl::create(options);
    control->setRateControlMode(0);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> badRate{false};
    std::thread meter([&] {
        const auto start = std::chrono::steady_clock::now();
        uint64_t i = 0;
        while (!done.load()) {
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double rate = control->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
                now, 800000000 + now, 0.02, 0.02 + (i % 7) * 0.001, 900000, 850000 + (i % 11) * 1000);
            if (!std::isfinite(rate) || rate < 0) badRate.store(true);
            ++i;
            calls.store(i);
        }
    });
    const QVRateControlMode modes[] = {0, 1, 3, 1, 0};
    for (int round = 0; round < 20; ++round) {
        control->setRateControlMode(modes[round % 5]);
        interface->store(round % 2);
        control->primaryInterfaceChanged();
        control->setMaxThroughput(round % 3 ? 104857600 : 0);
        auto recorder = std::make_shared<QVRateControlRecorder>(folder.path());
        control->setRecorder(recorder);
        std::this_thread::sleep_for(3ms);
        control->setRecorder(nullptr);
        recorder->flush();
        control->setMeteredThroughput(2000000);
    }
    done.store(true);
    meter.join();
    EXPECT_FALSE(badRate.load());
    EXPECT_GT(calls.load(), 20u);
}
