// What a paired hostile peer's messages cost on the service channels, one benchmark per channel:
//   3  runtime init with 3,000 entries that name nothing here
//   4  launchUrl: calls as fast as the lane takes them
//   6  compute-mode, engine-version and resize storms
//   7  preference sets of 30,000 characters under one key, and under ever new keys
//   9  state syncs naming 3,000 protocols that do not exist
//   10 timekeeper totals of 1e308 and ever larger ones
// Messages are handed to each service as the connectivity library hands them over (the
// benchmark's thread plays the receive thread), in bursts of 100, and the main loop runs after
// each burst. Counters:
//   cpu_ms_per_msg   CPU time of the whole process per message (receive side, main loop,
//                    writers, the loopback lane and the peer's side of it)
//   log_per_1k_msgs  log lines per 1,000 messages; log_per_s the same per second of flood
//   flood_rss_MB     resident memory grown by 10,000 messages delivered before the main loop
//                    runs; flood_drain_ms the CPU time the main loop then spends on them
#include <QVTestSupport/LoopbackChannelPair.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVConnectivityService.h>
#include <CorvexKit/QVConnectivityTimekeeper.h>
#include <Preferences/QVPreferencesService.h>
#include <RPC/QVMacAppDelegateMsgProtocol.h>
#include <RPC/QVRPCService.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <StateSystem/QVStateService.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

constexpr size_t kBurst = 100;
constexpr size_t kFlood = 10000;
constexpr int kBursts = 50;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Runs the main loop until everything posted to it so far has run.
void drainMain() {
    bool done = false;
    Platform::RunLoop::main().post([&] { done = true; });
    Platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(120));
}

size_t takeLogLines() {
    const size_t lines = QVCrashReporterLogLines().size();
    QVCrashReporterLogClear();
    return lines;
}

// The received form of a property list, as the lane hands it over.
std::shared_ptr<QVReadData> received(const Value& plist) {
    return QVReadData::readDataWithWriteData(*QVWriteData::writeDataWithPropertyList(plist));
}

// Delivers message i of the run.
using Deliver = std::function<void(size_t i)>;

void measure(benchmark::State& state, const Deliver& deliver) {
    drainMain();
    takeLogLines();
    size_t sent = 0;
    size_t lines = 0;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t k = 0; k < kBurst; ++k) deliver(sent++);
        drainMain();
        lines += takeLogLines();
    }
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.SetItemsProcessed(int64_t(sent));
    state.counters["cpu_ms_per_msg"] = cpu * 1e3 / double(sent);
    state.counters["log_per_1k_msgs"] = double(lines) * 1000.0 / double(sent);
    state.counters["log_per_s"] = double(lines) / wall;

    // A flood that is all in before the main loop gets to any of it.
    const long rss0 = residentKilobytes();
    for (size_t k = 0; k < kFlood; ++k) deliver(sent++);
    const long rss1 = residentKilobytes();
    const double drain0 = processCpuSeconds();
    drainMain();
    state.counters["flood_rss_MB"] = double(rss1 - rss0) / 1024.0;
    state.counters["flood_drain_ms"] = (processCpuSeconds() - drain0) * 1e3;
    takeLogLines();
}

// The tablet's side of a lane: takes every message and reads none.
class Sink : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData&, uint8_t) override {}
};

void BM_Channel3RuntimeInitWithUnknownEntries(benchmark::State& state) {
    qv_test::ChannelPair pair(3);
    auto tree = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    auto service = QVRuntimeService::serverServiceWithChannelSystem(pair.serverChannel, tree);
    auto sink = QVService::clientServiceWithChannel<Sink>(pair.clientChannel);
    pair.connect();
    Dictionary unknown;
    for (int i = 0; i < 3000; ++i) unknown.emplace("u" + std::to_string(i), Value(int64_t(i)));
    const Value init(Dictionary{{"RuntimeServiceVersion", Value(uint64_t(1))}, {"G", Value(std::move(unknown))}});
    const auto bytes = QVWriteData::writeDataWithPropertyList(init);
    if (!bytes) return state.SkipWithError("the init does not fit one message");
    measure(state, [&](size_t) {
        service->streamDidReceiveMessageType(*QVReadData::readDataWithWriteData(*bytes), QVRuntimeServiceMessageTypeInit);
    });
    pair.disconnect();
}
BENCHMARK(BM_Channel3RuntimeInitWithUnknownEntries)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

class OpeningDelegate : public QVMacAppDelegateMsgProtocol {
public:
    void launchUrl(const std::string& url) override { QVOpenWebURL(url); }
};

void BM_Channel4LaunchUrlFlood(benchmark::State& state) {
    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    qv_test::ChannelPair pair(QVChannelRPC);
    auto service = QVService::serverServiceWithChannel<QVRPCService>(pair.serverChannel);
    service->registerObjectForNameWithProtocol(std::make_shared<OpeningDelegate>(), QVMacAppDelegateRegisteredName,
                                               QVMacAppDelegateMsgProtocolTable);
    auto sink = QVService::clientServiceWithChannel<Sink>(pair.clientChannel);
    pair.connect();
    measure(state, [&](size_t i) {
        const Value call(Array{Value("U" + std::to_string(i)), Value("MacAppDelegate"), Value("launchUrl:"),
                               Value("v@:@"), Value("https://example.com/" + std::to_string(i))});
        service->streamDidReceiveMessageType(*received(call), QVRPCMessageTypeCall);
    });
    state.counters["urls_opened"] = double(workspace->openedURLs().size());
    pair.disconnect();
    Platform::Workspace::setBackend(nullptr);
}
BENCHMARK(BM_Channel4LaunchUrlFlood)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

struct StandInDriver : QVChannelDriver {
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override { return nullptr; }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    bool isConnected() const override { return true; }
};

void BM_Channel6SettingStorm(benchmark::State& state) {
    auto factory = std::make_shared<Platform::Display::FakeDisplayStreamFactory>();
    auto backend = std::make_shared<Platform::Display::FakeDisplayBackend>();
    Platform::Display::DisplayStream::setFactory(factory->factory());
    Platform::Display::setBackend(backend);
    Platform::Display::DisplayDescription display;
    display.name = "BENCH-1";
    display.frame = Platform::makeRect(0, 0, 1440, 900);
    display.isMain = true;
    backend->setDisplays({display});
    auto channel = QVChannel::channelWithNumberNameDriver(QVChannelVideo, "video", std::make_shared<StandInDriver>());
    QVVideoEncoderService::Options options;
    options.codecConfigPath = std::filesystem::path(QV_CODEC_RESOURCE_DIR) / "qtables.json";
    size_t handshakes = 0;
    options.streamSend = [&](const std::shared_ptr<QVWriteData>&, uint8_t type, QVError*) {
        handshakes += type == 1;
        return true;
    };
    options.meter.send = [](const std::shared_ptr<QVWriteData>&, QVError*) { return true; };
    {
        auto service = QVService::serverServiceWithChannel<QVVideoEncoderService>(channel, options);
        service->setScreenSelection(QVScreenSelection::zoom100SelectionForClientSizeScreen(
            Platform::Size{1280, 800}, Platform::Screen::screens().at(0)));
        service->setClientDisplaySize(QVDisplaySizeMake(1280, 800, 2));
        // The storm's stdout lines go to /dev/null here; their count is what matters.
        std::fflush(stdout);
        const int saved = dup(1);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        auto payload = [](uint8_t type, size_t i) {
            Dictionary message;
            if (type == 4) message.emplace("computeMode", Value(int64_t(i % 4)));
            else if (type == 5) message.emplace("engineVersion", Value(int64_t(i % 3)));
            else message = Dictionary{{"size", Value("{" + std::to_string(1000 + i % 200) + ", 700}")}, {"scale", Value(1.0)}};
            return QVReadData::readDataWithWriteData(*QVWriteData::writeDataWithPropertyList(Value(std::move(message))));
        };
        measure(state, [&](size_t i) {
            const uint8_t type = uint8_t(3 + i % 3);
            std::shared_ptr<QVReadData> one[] = {payload(type, i)};
            service->channelStreamDidReceiveMessagesType(*channel, one, type);
        });
        state.counters["restarts_per_1k_msgs"] = double(handshakes) * 1000.0 / double(kBursts * kBurst + kFlood);
        std::fflush(stdout);
        if (null) dup2(saved, 1);
        close(saved);
        service->stop();
        drainMain();
    }
    Platform::Display::DisplayStream::setFactory({});
    Platform::Display::setBackend(nullptr);
}
BENCHMARK(BM_Channel6SettingStorm)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

void preferenceSets(benchmark::State& state, bool newKeys) {
    Platform::UserDefaults::resetStandardForTesting();
    auto channel = QVChannel::channelWithNumberNameDriver(QVChannelPreferences, "prefs", std::make_shared<StandInDriver>());
    auto service = QVService::serverServiceWithChannel<QVPreferencesService>(channel);
    measure(state, [&](size_t i) {
        const std::string key = newKeys ? "key" + std::to_string(i) : "preferredPenModel";
        const Value set(Dictionary{{key, Value(std::string(30000, char('a' + i % 26)))}});
        std::shared_ptr<QVReadData> one[] = {received(set)};
        service->streamDidReceiveMessagesType(one, QVPreferencesMessageTypeSet);
    });
    Platform::UserDefaults::standard().removeObjectForKey("QVPreferencesService");
    Platform::UserDefaults::standard().synchronize();
}

void BM_Channel7LargeSetsOneKey(benchmark::State& state) {
    preferenceSets(state, false);
}
BENCHMARK(BM_Channel7LargeSetsOneKey)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

void BM_Channel7LargeSetsNewKeys(benchmark::State& state) {
    preferenceSets(state, true);
}
BENCHMARK(BM_Channel7LargeSetsNewKeys)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

void BM_Channel9SyncWithUnknownProtocols(benchmark::State& state) {
    qv_test::ChannelPair pair(QVChannelState);
    auto service = QVService::serverServiceWithChannel<QVStateService>(pair.serverChannel);
    auto sink = QVService::clientServiceWithChannel<Sink>(pair.clientChannel);
    pair.connect();
    Dictionary updates;
    for (int i = 0; i < 3000; ++i) updates.emplace("P" + std::to_string(i), Value(Dictionary{}));
    const auto bytes = QVWriteData::writeDataWithPropertyList(Value(Dictionary{{"u", Value(std::move(updates))}}));
    if (!bytes) return state.SkipWithError("the sync does not fit one message");
    measure(state, [&](size_t) {
        service->streamDidReceiveMessageType(*QVReadData::readDataWithWriteData(*bytes), QVStateServiceMessageTypeSync);
    });
    pair.disconnect();
}
BENCHMARK(BM_Channel9SyncWithUnknownProtocols)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

void BM_Channel10ImplausibleTotals(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / ("qv-servicecost-" + std::to_string(getpid()) + ".plist");
    Platform::UserDefaults defaults(file, {});
    QVConnectivityTimekeeper timekeeper(defaults);
    auto channel = QVChannel::channelWithNumberNameDriver(QVChannelConnectivity, "connectivity", std::make_shared<StandInDriver>());
    auto service = QVService::serviceWithChannelRole<QVConnectivityService>(channel, QVPeerRoleServer);
    service->setUserDefaults(defaults);
    service->setTimekeeper(timekeeper);
    measure(state, [&](size_t i) {
        const double total = i % 2 ? 1e308 : double(i) * 1e3;
        const Value message(Dictionary{{"ConnectedTime", Value(total)}});
        service->streamDidReceiveMessageType(*received(message), QVConnectivityService::TimekeeperMessage);
    });
    state.counters["stored_total"] = timekeeper.totalConnectedTime();
    std::error_code error;
    std::filesystem::remove(file, error);
}
BENCHMARK(BM_Channel10ImplausibleTotals)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

}  // namespace
