// Gesture replay latency on the Mac side, in microseconds, for a 120 Hz two-finger pan stream:
//   PanEngineToPost  pan records (begin, 240 moves of 3 points, end) handed to the rendering engine
//                    at 120 Hz on the main thread, through the trackpad pan unit (frame rate 0,
//                    momentum off) to the poster: from the hand-over to each posted scroll
//   PanPostDirect    the same scroll-wheel events posted directly: the poster's own part
// Counters p50_us, p99_us, max_us and events. Target: PanEngineToPost p99 <= 1 ms on one core.
// The process is pinned to one core (QV_INPUT_BENCH_CORE, else the first core it may use).
#include "InputLatency.h"

#include <Event/QVEventRenderingEngine.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVTrackpadGestures.h>
#include <Event/QVTrackpadPanUnit.h>
#include <ReplayTestSupport.h>

#include <Platform/Display/EventPoster.h>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace gesture_bench {

using Clock = std::chrono::steady_clock;
constexpr int kMoves = 240;
constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / 120);

// Stamps each scroll-wheel post against the start the benchmark set.
class StampingPoster final : public Platform::Display::EventPoster {
public:
    bool carries(Platform::SyntheticEventType) const override { return true; }
    bool post(const Platform::SyntheticEvent& event) override {
        if (event.type == Platform::SyntheticEventType::ScrollWheel && start != Clock::time_point{})
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return true;
    }
    std::optional<Platform::Point> pointerLocation() override { return std::nullopt; }
    uint32_t pressedButtons() override { return 0; }
    bool isKeyDown(uint16_t) override { return false; }
    uint64_t modifierFlags() override { return 0; }
    void hideCursor() override {}
    void showCursor() override {}
    void pause(std::chrono::microseconds) override {}

    Clock::time_point start{};
    std::vector<double> samples;
};

QVEventStruct panRecord(uint8_t type, const QVScreenSelection& selection, double x) {
    QVEventStruct e{};
    e.header.type = type;
    // Normalised x for an event point x points right of the centre.
    const double perUnit = selection.displayEventPointFromNormalizedPoint({1, 0}).x -
                           selection.displayEventPointFromNormalizedPoint({0, 0}).x;
    e.payload.pan.location = {static_cast<float>(x / perUnit), 0};
    e.info.velocity = {0.5f, 0};
    return e;
}

void PanEngineToPost(benchmark::State& state) {
    input_bench::pinProcessToCore(input_bench::benchCore());
    event_test::ReplayScene scene;
    auto poster = std::make_shared<StampingPoster>();
    QVMacEventCenter::sharedCenter().setEventPoster(poster);
    auto service = std::make_shared<QVEventService>();
    auto engine = QVEventRenderingEngine::engine();
    auto unit = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVTrackpadPanUnit>(scene.selection);
    unit->setFrameRate(0);
    unit->setDisableMomentumScrolling(true);
    engine->setRenderingUnits({unit});
    poster->samples.reserve(kMoves + 8);
    for (auto _ : state) {
        poster->samples.clear();
        auto next = Clock::now();
        const auto begin = panRecord(QVEventPanBeginType, *scene.selection, -360);
        engine->eventServiceDidReceiveEvent(*service, &begin);
        poster->samples.clear();
        for (int k = 1; k <= kMoves; ++k) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
            const auto move = panRecord(QVEventPanMovedType, *scene.selection, -360 + 3.0 * k);
            poster->start = Clock::now();
            engine->eventServiceDidReceiveEvent(*service, &move);
        }
        poster->start = {};
        const auto end = panRecord(QVEventPanEndedType, *scene.selection, -360 + 3.0 * kMoves);
        engine->eventServiceDidReceiveEvent(*service, &end);
    }
    input_bench::report(state, poster->samples);
    QVMacEventCenter::sharedCenter().setEventPoster(nullptr);
}

void PanPostDirect(benchmark::State& state) {
    input_bench::pinProcessToCore(input_bench::benchCore());
    auto poster = std::make_shared<StampingPoster>();
    QVMacEventCenter::sharedCenter().setEventPoster(poster);
    auto& tap = QVMacEventCenter::sharedCenter().HIDTap();
    poster->samples.reserve(kMoves + 8);
    for (auto _ : state) {
        poster->samples.clear();
        auto next = Clock::now();
        for (int k = 1; k <= kMoves; ++k) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
            poster->start = Clock::now();
            const auto scroll = QVCreateScrollWheelChanged(3, 0);
            tap.postCGEvent(&scroll);
        }
        poster->start = {};
    }
    input_bench::report(state, poster->samples);
    QVMacEventCenter::sharedCenter().setEventPoster(nullptr);
}

BENCHMARK(PanEngineToPost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PanPostDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace gesture_bench
