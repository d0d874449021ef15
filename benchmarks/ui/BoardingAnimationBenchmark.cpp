// The onboarding panes' animations on a private Xvfb (1440 × 900, no window manager, no
// compositor), beside the selection glide of ui_benchmark:
//   ConnectBuildIn     the connect pane's fly-in outside a flow, repeated 5 times
//   RadioRing          the discovery pane's radio ring running for 5 s
//   ClosedWindow       20 s after the discovery window was shut down and closed
// Counters: cpu_per_s (program + Xvfb CPU seconds per animated second), frames_per_s (paints of
// the window per second), p50_ms / p99_ms (interval between paints), ticks (CPU clock ticks),
// ring_steps (steps of every radio ring in the time); ClosedWindow also gives quiet_ticks and
// quiet_slices (exact CPU, and times any thread ran, strictly inside its 20 s window).
#include <ServerBoardingUI_v2/QVConnectViewController.h>
#include <ServerBoardingUI_v2/QVDiscoveryViewController.h>
#include <ServerBoardingUI_v2/QVRadioSignalView.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>

#include <Platform/Base/RunLoop.h>

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BoardingBenchDisplay.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

BoardingBenchDisplay& environment() { return boardingBenchDisplay("ui_boarding_benchmark"); }

void runFor(std::chrono::milliseconds duration, const std::function<bool()>& done) {
    Platform::RunLoop::main().runUntil(done, duration);
}

void report(benchmark::State& state, const std::vector<SteadyClock::time_point>& paints, double seconds, double cpu) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < paints.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::milli>(paints[i] - paints[i - 1]).count());
    std::sort(intervals.begin(), intervals.end());
    const auto percentile = [&](double p) {
        return intervals.empty() ? 0.0 : intervals[std::min(intervals.size() - 1, static_cast<std::size_t>(p * intervals.size()))];
    };
    state.counters["cpu_per_s"] = cpu / seconds;
    state.counters["frames_per_s"] = static_cast<double>(paints.size()) / seconds;
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["ticks"] = cpu * static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ConnectBuildIn(benchmark::State& state) {
    auto& e = environment();
    if (!e.ready) return state.SkipWithError("Xvfb did not come up");
    for (auto _ : state) {
        QVSplashWindowController window;
        runFor(300ms, [] { return false; });
        e.counter->paints.clear();
        const double cpu0 = thisProcessCpuSeconds() + processCpuSeconds(e.xvfb);
        const auto start = SteadyClock::now();
        for (int run = 0; run < 5; ++run) {
            auto pane = QVBoardingViewController::make<QVConnectViewController>();
            window.setRootViewController(pane);
            pane->buildInAnimationInit();
            bool done = false;
            pane->buildInAnimation([&] { done = true; });
            runFor(10s, [&] { return done; });
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        report(state, e.counter->paints, seconds, thisProcessCpuSeconds() + processCpuSeconds(e.xvfb) - cpu0);
        window.setRootViewController(nullptr);
    }
}

void RadioRing(benchmark::State& state) {
    auto& e = environment();
    if (!e.ready) return state.SkipWithError("Xvfb did not come up");
    for (auto _ : state) {
        QVSplashWindowController window({650, 400});
        auto pane = QVBoardingViewController::make<QVDiscoveryViewController>();
        window.setRootViewController(pane);
        runFor(300ms, [] { return false; });
        e.counter->paints.clear();
        const double cpu0 = thisProcessCpuSeconds() + processCpuSeconds(e.xvfb);
        const uint64_t steps0 = QVRadioSignalView::stepCount();
        const auto start = SteadyClock::now();
        runFor(5s, [] { return false; });
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        report(state, e.counter->paints, seconds, thisProcessCpuSeconds() + processCpuSeconds(e.xvfb) - cpu0);
        state.counters["ring_steps"] = static_cast<double>(QVRadioSignalView::stepCount() - steps0);
        pane->shutdown();
    }
}

void ClosedWindow(benchmark::State& state) {
    auto& e = environment();
    if (!e.ready) return state.SkipWithError("Xvfb did not come up");
    for (auto _ : state) {
        {
            auto window = std::make_unique<QVSplashWindowController>(Platform::Size{650, 400});
            auto pane = QVBoardingViewController::make<QVDiscoveryViewController>();
            window->setRootViewController(pane);
            runFor(1s, [] { return false; });
            window->shutdown();
            window.reset();
        }
        runFor(500ms, [] { return false; });
        e.counter->paints.clear();
        const double cpu0 = thisProcessCpuSeconds();
        const uint64_t steps0 = QVRadioSignalView::stepCount();
        const auto start = SteadyClock::now();
        // The 20 s window with a second on each side; quiet_ticks counts only what runs inside it.
        auto quiet = observeQuietWindow(1s, 20s);
        runFor(22s, [] { return false; });
        const ThreadsRun inside = quiet.get();
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        report(state, e.counter->paints, seconds, thisProcessCpuSeconds() - cpu0);
        state.counters["ring_steps"] = static_cast<double>(QVRadioSignalView::stepCount() - steps0);
        state.counters["quiet_ticks"] = static_cast<double>(inside.ns) * static_cast<double>(sysconf(_SC_CLK_TCK)) / 1e9;
        state.counters["quiet_slices"] = static_cast<double>(inside.slices);
    }
}

BENCHMARK(ConnectBuildIn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RadioRing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ClosedWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
