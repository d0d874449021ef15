// Input latency on the Mac side, in microseconds:
//   ServiceToUnit  the runtime tablet (a process of its own) sends a 240 Hz stream of pen-drag
//                  records on channel 5 over loopback; measured from the entry of the event
//                  service's receive hook (stamped by a subclass) to the unit's renderEvent,
//                  through the main-queue hop and the engine
//   EngineDirect   the same records handed to the engine on the main thread: the engine's own part
// Counters p50_us, p99_us, max_us and events. Target: ServiceToUnit p99 <= 1 ms.
// The Mac side's threads are pinned to one core (QV_INPUT_BENCH_CORE, else the first core the
// process may use); the tablet keeps the process's original cores. QV_INPUT_BENCH_COUNT sets the
// stream's length (2,400 records, 10 s).
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Net/NetService.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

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

void report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return state.SkipWithError("no samples");
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
    state.counters["events"] = double(samples.size());
}

int benchCore() {
    if (const char* core = std::getenv("QV_INPUT_BENCH_CORE")) return std::atoi(core);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
    return 0;
}

// Every thread of this process onto one core; threads made later inherit it from their makers.
void pinProcessToCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') sched_setaffinity(pid_t(std::atoi(entry->d_name)), sizeof set, &set);
        closedir(tasks);
    }
}

void ServiceToUnit(benchmark::State& state) {
    const char* countText = std::getenv("QV_INPUT_BENCH_COUNT");
    const long count = countText ? std::max(1L, std::atol(countText)) : 2400;
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    TempFolder config;
    auto delegate = std::make_shared<AcceptingHostDelegate>();
    auto net = QVNetServerInterface::initWithPortServiceName(0, "input-benchmark");
    auto host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
    host->setDelegate(delegate);
    auto service = QVService::serverServiceWithChannel<StampingEventService>(host->channelForNumber(QVChannelEvent));
    auto engine = QVEventRenderingEngine::engine();
    auto unit = std::make_shared<TimingUnit>();
    unit->startOf = [service](uint32_t n) { return service->entryOf(n); };
    engine->setEventService(service);
    engine->setRenderingUnits({unit});
    net->setEnabled(true);
    TabletProcess tablet(QV_RUNTIME_TEST_TABLET, net->listenerSocket()->localPort(), config.path());
    // The tablet runs on the cores it was started with; the Mac side on one of them.
    pinProcessToCore(benchCore());
    if (!tablet.waitFor("\"connected\"") || !runMainLoopUntil([&] { return service->srcStream() != nullptr; }))
        return state.SkipWithError("the tablet did not connect");
    for (auto _ : state) {
        unit->samples.clear();
        unit->samples.reserve(size_t(count));
        tablet.send(R"({"cmd":"events-stream","hz":240,"type":2,"count":)" + std::to_string(count) + "}");
        if (!tablet.waitFor("events-stream-done", std::chrono::seconds(count / 100 + 30)) ||
            !runMainLoopUntil([&] { return unit->samples.size() >= size_t(count); }, std::chrono::seconds(10)))
            return state.SkipWithError("the stream did not arrive");
    }
    report(state, unit->samples);
    tablet.goAway();
    host->disconnect();
    runMainLoopUntil([&] { return !host->isConnected(); }, std::chrono::seconds(5));
    net->stopListener();
    engine->setEventService(nullptr);
    Platform::Net::setNetServiceBackend(std::nullopt);
}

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

}  // namespace

BENCHMARK(ServiceToUnit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineDirect)->Iterations(2400);

BENCHMARK_MAIN();
