// Every link scenario for every controller in one run, on the same seeded simulator: the Kalman
// filter (with and without a Wi-Fi link speed), the regression analysis, and two anchors (AIMD and
// a delay-based controller after Google Congestion Control, which is fed per-packet arrival times
// and so sees more than the others). The counters are the quality figures; the time is the cost
// of simulating the scenario. Reaction: from a capacity drop until the rate stays at or below the
// new capacity and the queue below two base round trips; overshoot: the mean excess over the new
// capacity meanwhile; t50_s / t80_s: when the delivered rate first reached half / 80 % of the
// starting capacity. The Kalman filter runs once more per scenario with a smooth pacer
// in place of the meter's interval bursts. With QV_RATECONTROL_TRACE_DIR set, each run also
// leaves its CSV trace and a PNG of it there.
#include "LinkSimulator.h"
#include "TracePlot.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace RateControlSim;

namespace {

void runScenario(benchmark::State& state, const Scenario& scenario, Controller controller) {
    Result result;
    for (auto _ : state) {
        result = simulate(scenario, controller);
        benchmark::DoNotOptimize(result.csv.data());
    }
    state.counters["util_pct"] = result.utilisation * 100;
    state.counters["delay_p50_ms"] = result.delayP50 * 1000;
    state.counters["delay_p95_ms"] = result.delayP95 * 1000;
    state.counters["loss_pct"] = result.loss * 100;
    state.counters["worst_reaction_s"] = result.worstReaction;
    state.counters["overshoot_pct"] = result.worstOvershoot * 100;
    // -1: never reached.
    state.counters["t50_s"] = result.timeToHalf;
    state.counters["t80_s"] = result.timeTo80;
    if (const char* dir = std::getenv("QV_RATECONTROL_TRACE_DIR")) {
        const std::string base = std::string(dir) + "/" + scenario.name + "_" + controllerName(controller);
        std::ofstream(base + ".csv") << result.csv;
        writeTracePng(result.csv, base + ".png");
    }
}

const bool registered = [] {
    // The screen-like source is limited by what the frames change, so its utilisation is not a target.
    Scenario screen = rfc8867VariableCapacity(10);
    screen.name += "_screen";
    screen.source = Source::Screen;
    const std::vector<Scenario> scenarios{rfc8867VariableCapacity(1), rfc8867VariableCapacity(10),
                                          rfc8867TwoFlows(1),         rfc8867TwoFlows(10),
                                          fourTimesDrop(),            baseDelayStep(),
                                          flatJitterFree(),           usbLike(),
                                          flatFastLan(),              screen};
    for (const Scenario& scenario : scenarios) {
        for (Controller c : {Controller::Kalman, Controller::KalmanWifi, Controller::Regression, Controller::Aimd,
                             Controller::GccLike}) {
            const std::string name = "RateControl/" + scenario.name + "/" + controllerName(c);
            benchmark::RegisterBenchmark(name.c_str(), [scenario, c](benchmark::State& state) {
                runScenario(state, scenario, c);
            })->Iterations(1)->Unit(benchmark::kMillisecond);
        }
        // The Kalman filter once more with a smooth pacer: what the meter's interval bursts cost.
        Scenario smooth = scenario;
        smooth.pacing = Pacing::Smooth;
        smooth.name += "_smoothpacing";
        benchmark::RegisterBenchmark(("RateControl/" + smooth.name + "/Kalman").c_str(), [smooth](benchmark::State& state) {
            runScenario(state, smooth, Controller::Kalman);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
