// Input latency on the Mac side, in microseconds:
//   ServiceToUnit  the runtime tablet (a process of its own) sends a 240 Hz stream of pen-drag
//                  records on channel 5 over loopback; measured from the entry of the event
//                  service's receive hook (stamped by a subclass) to the unit's renderEvent,
//                  through the main-queue hop and the engine
//   EngineDirect   the same records handed to the engine on the main thread: the engine's own part
//   ReceivedToPosted/<poster>/<hz>
//                  the same stream through the engine and the pen unit into a poster (0 the
//                  recording poster, 1 XTest on a private 1280 x 800 Xvfb), the pen clock off (0)
//                  or at 240 Hz: from the receive hook's entry to the return of the poster's post;
//                  with the clock on, tick_p99_us is the part spent from the unit's entry to the
//                  post's return (the wait for the tick)
//   PostedDirectly/<poster>  the same drag events posted straight to that poster
// Counters p50_us, p99_us, max_us and events. Targets: ServiceToUnit p99 <= 1 ms, and
// ReceivedToPosted p99 <= 1 ms with the clock off.
// The Mac side's threads are pinned to one core (QV_INPUT_BENCH_CORE, else the first core the
// process may use); the tablet keeps the process's original cores. QV_INPUT_BENCH_COUNT sets the
// stream's length (2,400 records, 10 s).
#include "InputLatency.h"
#include "TabletLink.h"

#include <ReplayTestSupport.h>

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVPenUnit.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <Platform/Net/NetService.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using input_bench::benchCore;
using input_bench::pinProcessToCore;
using input_bench::report;
using input_bench::TabletLink;

using Clock = std::chrono::steady_clock;

// Stamps the entry of the receive hook for each events message: the time goes with the sender's
// ack (one past the message's last record).
class StampingEventService : public QVEventService {
public:
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        const auto entry = Clock::now();
        if (type == QVEventServiceEvents) {
            std::lock_guard guard(lock_);
            for (const auto& m : messages) {
                if (m->length() < 4 + sizeof(QVEventStruct)) continue;
                uint32_t first;
                std::memcpy(&first, m->bytes(), 4);
                const uint64_t end = uint64_t(first) + (m->length() - 4) / sizeof(QVEventStruct) - 1;
                if (stamps_.empty() || end > stamps_.back().first) stamps_.emplace_back(end, entry);
            }
        }
        QVEventService::dgramDidReceiveMessagesType(messages, type);
    }
    // The entry time of the first message that carried record n.
    Clock::time_point entryOf(uint32_t n) {
        std::lock_guard guard(lock_);
        while (!stamps_.empty() && stamps_.front().first <= n) stamps_.pop_front();
        return stamps_.empty() ? Clock::time_point{} : stamps_.front().second;
    }
    const char* className() const override { return "StampingEventService"; }

private:
    std::mutex lock_;
    std::deque<std::pair<uint64_t, Clock::time_point>> stamps_;
};

// Takes pen drags; each sample is now minus the start its source gives for the record.
class TimingUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {QVEventPenDraggedType}; }
    void renderEvent(const QVEventStruct* e) override {
        const auto now = Clock::now();
        const auto start = startOf(e->header.sequenceIndex);
        if (start != Clock::time_point{}) samples.push_back(std::chrono::duration<double, std::micro>(now - start).count());
    }
    std::function<Clock::time_point(uint32_t)> startOf;
    std::vector<double> samples;
};

void EngineDirect(benchmark::State& state) {
    pinProcessToCore(benchCore());
    auto service = std::make_shared<QVEventService>();
    auto engine = QVEventRenderingEngine::engine();
    auto unit = std::make_shared<TimingUnit>();
    Clock::time_point start;
    unit->startOf = [&start](uint32_t) { return start; };
    engine->setRenderingUnits({unit});
    QVEventStruct e{};
    e.header.type = QVEventPenDraggedType;
    e.info.pen.pressure = 0.5f;
    unit->samples.reserve(1 << 20);
    for (auto _ : state) {
        ++e.header.sequenceIndex;
        start = Clock::now();
        engine->eventServiceDidReceiveEvent(*service, &e);
    }
    report(state, unit->samples);
}


namespace Display = Platform::Display;

// Forwards to the poster under test and stamps the return of each posted drag.
class TimingPoster final : public Display::EventPoster {
public:
    explicit TimingPoster(std::shared_ptr<Display::EventPoster> inner) : inner_(std::move(inner)) {}
    bool carries(Platform::SyntheticEventType type) const override { return inner_->carries(type); }
    bool post(const Platform::SyntheticEvent& event) override {
        const bool posted = inner_->post(event);
        if (event.type == Platform::SyntheticEventType::LeftMouseDragged && onDrag) onDrag(event, Clock::now());
        return posted;
    }
    std::optional<Platform::Point> pointerLocation() override { return inner_->pointerLocation(); }
    uint32_t pressedButtons() override { return inner_->pressedButtons(); }
    bool isKeyDown(uint16_t code) override { return inner_->isKeyDown(code); }
    uint64_t modifierFlags() override { return inner_->modifierFlags(); }
    void hideCursor() override { inner_->hideCursor(); }
    void showCursor() override { inner_->showCursor(); }
    void pause(std::chrono::microseconds duration) override { inner_->pause(duration); }

    std::function<void(const Platform::SyntheticEvent&, Clock::time_point)> onDrag;

private:
    std::shared_ptr<Display::EventPoster> inner_;
};

// Notes the number and time of each drag record as the engine reaches the pen unit, under the
// location the unit will post it at (the stream's points differ from one record to the next), so
// a posted drag finds its record even when the pen queue dropped others.
class EntryUnit : public QVWicketEventRenderUnit {
public:
    using Key = std::pair<long, long>;
    static Key keyOf(Platform::Point p) { return {std::lround(p.x * 1000), std::lround(p.y * 1000)}; }
    std::vector<uint8_t> compatibleEventTypes() const override { return {QVEventPenDraggedType}; }
    void renderEvent(const QVEventStruct* e) override {
        const auto selection = screenSelection();
        if (!selection) return;
        const Platform::Point at = selection->displayEventPointFromNormalizedPoint(
            {double(e->payload.point.x), double(e->payload.point.y)});
        entries[keyOf(at)] = {e->header.sequenceIndex, Clock::now()};
    }
    // The record posted at the location; taken out.
    std::optional<std::pair<uint32_t, Clock::time_point>> take(Platform::Point at) {
        const auto it = entries.find(keyOf(at));
        if (it == entries.end()) return std::nullopt;
        const auto found = it->second;
        entries.erase(it);
        return found;
    }
    std::map<Key, std::pair<uint32_t, Clock::time_point>> entries;
};

// The replay units' 1280 x 800 scene, and for XTest a private X server of that size; the posting
// center posts into the poster under test (through the timing poster) for the object's life.
struct PosterScene {
    explicit PosterScene(int kind) {
        if (kind == 1) {
            server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "1280x800x24");
            if (!server->displayName().empty()) inner = Display::XTestEventPoster::open(server->displayName());
        } else {
            inner = std::make_shared<Display::RecordingEventPoster>();
        }
        if (inner) timing = std::make_shared<TimingPoster>(inner);
        QVMacEventCenter::sharedCenter().setEventPoster(timing);
    }
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    event_test::ReplayScene replay;
    std::shared_ptr<Display::EventPoster> inner;
    std::shared_ptr<TimingPoster> timing;
};

long streamLength() {
    const char* countText = std::getenv("QV_INPUT_BENCH_COUNT");
    return countText ? std::max(1L, std::atol(countText)) : 2400;
}

void ServiceToUnit(benchmark::State& state) {
    const long count = streamLength();
    auto unit = std::make_shared<TimingUnit>();
    TabletLink<StampingEventService> link({unit});
    unit->startOf = [service = link.service](uint32_t n) { return service->entryOf(n); };
    if (!link.connected) return state.SkipWithError("the tablet did not connect");
    for (auto _ : state) {
        unit->samples.clear();
        unit->samples.reserve(size_t(count));
        if (!link.stream(count, [&] { return unit->samples.size() >= size_t(count); }))
            return state.SkipWithError("the stream did not arrive");
    }
    report(state, unit->samples);
}

void ReceivedToPosted(benchmark::State& state) {
    const int64_t hz = state.range(1);
    const long count = streamLength();
    PosterScene scene(int(state.range(0)));
    if (!scene.timing) return state.SkipWithError("no poster (Xvfb missing?)");
    auto entry = QVWicketEventRenderUnit::renderUnitWithScreenSelection<EntryUnit>(scene.replay.selection);
    auto pen = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVPenUnit>(scene.replay.selection);
    pen->setFrontmostAppProvider([] { return QVPenUnit::FrontmostApp{}; });
    pen->setClockRate(hz);
    TabletLink<StampingEventService> link({entry, pen});
    std::vector<double> samples, tickWaits;
    scene.timing->onDrag = [&](const Platform::SyntheticEvent& event, Clock::time_point posted) {
        const auto found = entry->take(event.location);
        if (!found) return;
        const auto [n, unitEntry] = *found;
        const auto received = link.service->entryOf(n);
        if (received != Clock::time_point{})
            samples.push_back(std::chrono::duration<double, std::micro>(posted - received).count());
        tickWaits.push_back(std::chrono::duration<double, std::micro>(posted - unitEntry).count());
    };
    if (!link.connected) return state.SkipWithError("the tablet did not connect");
    for (auto _ : state) {
        samples.clear();
        tickWaits.clear();
        samples.reserve(size_t(count));
        // With the clock on, the pen queue may drop drags it cannot keep: most must arrive.
        if (!link.stream(count, [&] { return samples.size() >= size_t(count) * 9 / 10; }))
            return state.SkipWithError("the stream did not arrive");
        runMainLoopUntil([&] { return samples.size() >= size_t(count); }, std::chrono::seconds(1));
    }
    report(state, samples);
    if (hz > 0 && !tickWaits.empty()) {
        std::sort(tickWaits.begin(), tickWaits.end());
        state.counters["tick_p99_us"] = tickWaits[std::min(tickWaits.size() - 1, size_t(0.99 * double(tickWaits.size())))];
    }
    pen->setClockRate(0);
    scene.timing->onDrag = nullptr;
}

void PostedDirectly(benchmark::State& state) {
    PosterScene scene(int(state.range(0)));
    if (!scene.timing) return state.SkipWithError("no poster (Xvfb missing?)");
    pinProcessToCore(benchCore());
    std::vector<double> samples;
    samples.reserve(1 << 16);
    Clock::time_point start;
    scene.timing->onDrag = [&](const Platform::SyntheticEvent&, Clock::time_point posted) {
        samples.push_back(std::chrono::duration<double, std::micro>(posted - start).count());
    };
    Platform::SyntheticEvent drag = QVMacEventTap::copyTabletEventWithTypeLocationMouseButtonPressureFlags(
        Platform::SyntheticEventType::LeftMouseDragged, {520, 300}, 0, 0.5, 0);
    int step = 0;
    for (auto _ : state) {
        drag.location = {520.0 + std::sin(++step * 0.01) * 256, 300.0 + std::cos(step * 0.01) * 160};
        start = Clock::now();
        QVMacEventCenter::sharedCenter().HIDTap().postCGEvent(&drag);
    }
    report(state, samples);
}

}  // namespace

BENCHMARK(ServiceToUnit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineDirect)->Iterations(2400);
BENCHMARK(ReceivedToPosted)->Args({0, 0})->Args({0, 240})->Args({1, 0})->Args({1, 240})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PostedDirectly)->Arg(0)->Arg(1)->Iterations(2400);

BENCHMARK_MAIN();
