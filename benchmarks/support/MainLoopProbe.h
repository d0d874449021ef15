#pragma once
// The main loop's responsiveness while something floods it. A probe makes a round trip every
// 100 ms on a channel of its own whose server answers from the main loop, and a sampler reads the
// main thread's CPU time every 100 ms. The caller runs the flood on threads of its own around
// probeMainLoop, which runs the main loop on the calling (main) thread; more than one prober may
// probe at once (each on a lane of its own choosing).
// Counters (reportProbe):
//   probe_worst_ms      the first prober's slowest round trip; probe_median_ms the median one
//   probes_lost         its probes without an answer within a second
//   main_delay_worst_ms the longest a task posted to the main loop every 10 ms waited to run
//   main_busy_worst_ms  the most CPU time the main thread took in any one second
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/RunLoop.h>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv_bench {

inline constexpr auto kProbeEvery = std::chrono::milliseconds(100);

// Answers each probe from the main loop.
class EchoService : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        std::vector<uint8_t> payload(message.bytes(), message.bytes() + message.length());
        std::weak_ptr<QVService> weak = shared_from_this();
        Platform::RunLoop::main().post([weak, payload = std::move(payload), type] {
            if (auto self = weak.lock()) self->streamSendMessageTypeError(QVWriteData::writeDataWithData(payload), type);
        });
    }
};

// Sends probes and times their answers.
class ProbeClient : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData&, uint8_t) override {
        std::lock_guard guard(lock_);
        ++answers_;
        answered_.notify_all();
    }
    // The round trip of one probe; none when no answer came within a second.
    std::optional<double> roundTripMs() {
        uint64_t before;
        {
            std::lock_guard guard(lock_);
            before = answers_;
        }
        const auto start = std::chrono::steady_clock::now();
        const uint8_t payload[16] = {1};
        if (!streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength(payload, sizeof payload), 1)) return std::nullopt;
        std::unique_lock guard(lock_);
        if (!answered_.wait_for(guard, std::chrono::seconds(1), [&] { return answers_ > before; })) return std::nullopt;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::mutex lock_;
    std::condition_variable answered_;
    uint64_t answers_ = 0;
};

struct ProbeFigures {
    std::vector<double> trips;  // sorted
    size_t lost = 0;
};

struct LoopFigures {
    std::vector<ProbeFigures> probes;  // one per prober, in the order given
    std::vector<double> busyPerSecond;
    double delayWorstMs = 0;  // the longest a task posted to the main loop waited to run
    double seconds = 0;       // the main loop's run
};

inline double threadCpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Runs the main loop (on the calling thread) while each prober probes for `duration` on a thread
// of its own, until the last probe is answered or lost.
inline LoopFigures probeMainLoop(const std::vector<ProbeClient*>& probers, std::chrono::nanoseconds duration) {
    LoopFigures figures;
    figures.probes.resize(probers.size());
    std::atomic<size_t> probing{probers.size()};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < probers.size(); ++i)
        threads.emplace_back([&, i] {
            ProbeFigures& mine = figures.probes[i];
            for (const auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end;) {
                std::this_thread::sleep_for(kProbeEvery);
                if (auto trip = probers[i]->roundTripMs()) mine.trips.push_back(*trip);
                else ++mine.lost;
            }
            std::sort(mine.trips.begin(), mine.trips.end());
            --probing;
            Platform::RunLoop::main().post([] {});
        });
    clockid_t mainClock;
    pthread_getcpuclockid(pthread_self(), &mainClock);
    std::atomic<bool> sampled{false};
    std::thread sampler([&] {
        double last = threadCpuMs(mainClock);
        std::vector<double> window;  // main-thread CPU in each 100 ms, the last ten
        while (!sampled) {
            std::this_thread::sleep_for(kProbeEvery);
            const double now = threadCpuMs(mainClock);
            window.push_back(now - last);
            last = now;
            if (window.size() > 10) window.erase(window.begin());
            if (window.size() == 10) {
                double sum = 0;
                for (double w : window) sum += w;
                figures.busyPerSecond.push_back(sum);
            }
        }
    });
    // A task posted every 10 ms, timed from its post to its run: the main loop's own delay,
    // without any lane or receive thread.
    std::atomic<bool> ticked{false};
    // Shared with the posted tasks, which may run after this returns.
    const auto delayWorstNs = std::make_shared<std::atomic<int64_t>>(0);
    std::thread ticker([&] {
        while (!ticked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto posted = std::chrono::steady_clock::now();
            Platform::RunLoop::main().post([delayWorstNs, posted] {
                const int64_t waited = (std::chrono::steady_clock::now() - posted).count();
                int64_t worst = delayWorstNs->load();
                while (waited > worst && !delayWorstNs->compare_exchange_weak(worst, waited)) {}
            });
        }
    });
    const auto start = std::chrono::steady_clock::now();
    Platform::RunLoop::main().runUntil([&] { return probing.load() == 0; }, 2 * duration + std::chrono::seconds(2));
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sampled = true;
    ticked = true;
    for (auto& thread : threads) thread.join();
    sampler.join();
    ticker.join();
    figures.delayWorstMs = double(delayWorstNs->load()) * 1e-6;
    return figures;
}

// The counters of the first prober as probe_*, of a second one as <second>_worst_ms and
// <second>_median_ms, and main_busy_worst_ms.
inline void reportProbe(benchmark::State& state, const LoopFigures& figures, const char* second = nullptr) {
    const auto worst = [](const ProbeFigures& p) { return p.trips.empty() ? -1 : p.trips.back(); };
    const auto median = [](const ProbeFigures& p) { return p.trips.empty() ? -1 : p.trips[p.trips.size() / 2]; };
    if (!figures.probes.empty()) {
        state.counters["probe_worst_ms"] = worst(figures.probes[0]);
        state.counters["probe_median_ms"] = median(figures.probes[0]);
        state.counters["probes_lost"] = double(figures.probes[0].lost);
    }
    if (second && figures.probes.size() > 1) {
        state.counters[std::string(second) + "_worst_ms"] = worst(figures.probes[1]);
        state.counters[std::string(second) + "_median_ms"] = median(figures.probes[1]);
    }
    state.counters["main_delay_worst_ms"] = figures.delayWorstMs;
    state.counters["main_busy_worst_ms"] =
        figures.busyPerSecond.empty() ? -1 : *std::max_element(figures.busyPerSecond.begin(), figures.busyPerSecond.end());
}

}  // namespace qv_bench
