// The Mac's main loop under a flood of input moves, in milliseconds:
//   MainLoopUnderFlood/<poster>
//                  the runtime tablet (a process of its own) sends 100,000 pen drags and a pen-up
//                  on channel 5 over loopback as fast as it takes them (commands of 500 records,
//                  fed from a thread of their own); the Mac renders them through the event
//                  service, the engine and the pen unit into a poster (0 the recording poster,
//                  1 XTest on a private 1280 x 800 Xvfb). A probe thread posts a task to the main
//                  queue every 10 ms; each sample is the time until it ran.
// Counters: probe_max_ms (the worst stall), probe_p99_ms, received (records the Mac's service
// took: the tablet gives up its oldest when more than 1,023 wait for an ack), rendered (pen
// records that reached the units after moves folded), flood_s (from the first command to the
// pen-up's rendering). Target: probe_max_ms <= 100. QV_INPUT_FLOOD_COUNT sets the number of drags.
#include "TabletLink.h"

#include <ReplayTestSupport.h>

#include <QVTestSupport/MainLoopWait.h>

#include <CorvexFoundation/QVStringUtils.h>
#include <Event/QVPenUnit.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Display = Platform::Display;
using Clock = std::chrono::steady_clock;

std::string floodHexOf(const QVEventStruct& e) {
    return CorvexFoundation::hexString({reinterpret_cast<const uint8_t*>(&e), sizeof e});
}

// Counts the pen records that reach the units and notes when the pen-up did.
class FloodCountingUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {1, 2, 3}; }
    void renderEvent(const QVEventStruct* e) override {
        ++rendered;
        if (e->header.type == QVEventStokeEnd) upAt = Clock::now();
    }
    long rendered = 0;
    Clock::time_point upAt{};
};

// Posts a stamped task to the main queue every 10 ms; the main thread notes how long each waited.
class MainLoopProbe {
public:
    MainLoopProbe() {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const auto posted = Clock::now();
                Platform::RunLoop::main().post([this, posted] {
                    const auto ran = Clock::now();
                    std::lock_guard guard(lock_);
                    samples_.push_back({posted, std::chrono::duration<double, std::milli>(ran - posted).count()});
                });
                std::this_thread::sleep_until(posted + std::chrono::milliseconds(10));
            }
        });
    }
    ~MainLoopProbe() { finish(); }
    void finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::pair<Clock::time_point, double>> samples() {
        std::lock_guard guard(lock_);
        return samples_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<Clock::time_point, double>> samples_;
};

long floodLength() {
    const char* text = std::getenv("QV_INPUT_FLOOD_COUNT");
    return text ? std::max(1L, std::atol(text)) : 100000;
}

void MainLoopUnderFlood(benchmark::State& state) {
    const long count = floodLength();
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<Display::EventPoster> xtest;
    if (state.range(0) == 1) {
        server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "1280x800x24");
        if (!server->displayName().empty()) xtest = Display::XTestEventPoster::open(server->displayName());
        if (!xtest) return state.SkipWithError("no XTest poster (Xvfb missing?)");
    }
    // The scene's recording poster, forwarding to XTest when there is one.
    event_test::ReplayScene scene(xtest.get());
    auto counter = std::make_shared<FloodCountingUnit>();
    auto pen = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVPenUnit>(scene.selection);
    pen->setFrontmostAppProvider([] { return QVPenUnit::FrontmostApp{}; });
    pen->setClockRate(0);

    // Not pinned: the Mac side's threads spread as the program's do.
    input_bench::TabletLink<QVEventService> link({counter, pen}, false);
    if (!link.connected) return state.SkipWithError("the tablet did not connect");
    auto& tablet = link.tablet;
    auto& service = link.service;
    // A first stroke opens the pen and proves the datagram path.
    QVEventStruct down{};
    down.header.type = QVEventPenDownType;
    down.info.pen.pressure = 0.5f;
    for (int attempt = 0; attempt < 5 && counter->rendered == 0; ++attempt) {
        tablet->ask(R"({"cmd":"events","drop":false,"events":[{"hex":")" + floodHexOf(down) + R"("}]})");
        runMainLoopUntil([&] { return counter->rendered > 0; }, std::chrono::seconds(2));
    }
    if (counter->rendered == 0) return state.SkipWithError("no datagram arrived");

    // The commands, made before the clock starts.
    std::vector<std::string> commands;
    constexpr long perCommand = 500;
    for (long first = 0; first < count; first += perCommand) {
        std::string line = R"({"cmd":"events","drop":false,"events":[)";
        for (long i = first; i < std::min(count, first + perCommand); ++i) {
            QVEventStruct drag{};
            drag.header.type = QVEventPenDraggedType;
            drag.payload.point = {float(std::sin(double(i) / 100) * 0.8), float(std::cos(double(i) / 100) * 0.8)};
            drag.info.pen.pressure = 0.5f;
            line += (i > first ? "," : "") + std::string(R"({"hex":")") + floodHexOf(drag) + "\"}";
        }
        commands.push_back(line + "]}");
    }
    QVEventStruct up{};
    up.header.type = QVEventStokeEnd;
    commands.push_back(R"({"cmd":"events","drop":false,"events":[{"hex":")" + floodHexOf(up) + R"("}]})");

    for (auto _ : state) {
        counter->rendered = 0;
        counter->upAt = {};
        const uint32_t received = service->dstStreamAck();
        MainLoopProbe probe;
        const auto start = Clock::now();
        // Writing into the tablet's input blocks while it parses: a thread of its own does it.
        std::thread feeder([&] {
            for (const auto& line : commands) tablet->send(line);
        });
        // Reading the tablet's answers keeps its output from filling up and stopping it.
        const bool done = runMainLoopUntil(
            [&] { return tablet->saw("") || counter->upAt != Clock::time_point{}; }, std::chrono::seconds(300));
        feeder.join();
        probe.finish();
        if (!done) return state.SkipWithError("the pen-up did not arrive");
        runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));  // the probe's last tasks
        const auto samples = probe.samples();
        std::vector<double> waits;
        for (const auto& sample : samples) waits.push_back(sample.second);
        std::sort(waits.begin(), waits.end());
        state.counters["probe_max_ms"] = waits.empty() ? 0 : waits.back();
        state.counters["probe_p99_ms"] =
            waits.empty() ? 0 : waits[std::min(waits.size() - 1, size_t(0.99 * double(waits.size())))];
        state.counters["received"] = double(service->dstStreamAck() - received);
        state.counters["rendered"] = double(counter->rendered);
        state.counters["flood_s"] = std::chrono::duration<double>(counter->upAt - start).count();
    }
    // Every command answered: the tablet is idle before it goes.
    tablet->waitFor("\"ok\"", std::chrono::seconds(30));
}

}  // namespace

BENCHMARK(MainLoopUnderFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
