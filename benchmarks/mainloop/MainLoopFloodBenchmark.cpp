// The program's window while a paired tablet floods one channel. The Mac is a server-role host on
// the network interface (loopback) with the program's services on their channels; the tablet is a
// client-role host of the connectivity library, paired by a delegate that allows it. The process
// runs as the program does: Qt's loop on a private Xvfb hosts the main run loop. For five seconds
// the tablet sends as fast as its lane takes them (at most 16 messages queued):
//   Preferences    channel 7: sets of 300 ever new keys of 40 characters
//   Icons          channel 13: icon requests for ever new paths (the Mac draws each icon)
//   Input          channel 5: mouse moves, 32 per call, through the tablet's event service
//   Runtime        channel 3: diffs of every entry of the global tree the tablet owns, Booleans
//                  flipped in every other one
//   RuntimeToggle  channel 3: diffs flipping G.drawing.hideCursorEnabled
//   State          channel 9: syncs of 3,000 protocols that do not exist
//   Arrangement    channel 14: moves of the virtual display, left and right in turn
//   VideoBurst     channel 6: client-init, resize and setting messages of a few hundred bytes
//                  whose property lists expand exponentially
//   Connect        no flood: the tablet connects and disconnects five times
//   Idle           no flood: the probe's baseline
// Meanwhile a window probe (WindowProbe.h) times every 20 ms how long the program's window waits
// for a repaint: window_worst_ms, window_median_ms, window_over_100ms, window_lost. Targets: at
// most 100 ms for every flood, at most 50 ms for Connect. Also messages_offered_per_s, what the
// tablet's lane accepted per second.
#include "WindowProbe.h"


#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/ExpandingPlist.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/QVTestNetClientInterface.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Codec/QVVideoEncoderService.h>
#include <Codec/QVVideoServiceMessage.h>
#include <Event/QVEventService.h>
#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>
#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelServiceRequest.h>
#include <Preferences/QVPreferencesService.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenArrangement/QVScreenArrangementManager.h>
#include <StateSystem/QVStateService.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXDisplayConfig.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Device/JXRuntimeManager.h>
#include <Platform/Device/JXStateStore.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Net/NetService.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using namespace std::chrono_literals;

constexpr auto kFlood = 5s;
constexpr uint64_t kQueued = 16;

enum class Flood { Idle, Preferences, Icons, Input, Runtime, RuntimeToggle, State, Arrangement, VideoBurst, Connect };
constexpr int kConnects = 5;

uint8_t channelOf(Flood flood) {
    switch (flood) {
    case Flood::Preferences: return QVChannelPreferences;
    case Flood::Icons: return QVChannelIcon;
    case Flood::Input: return QVChannelEvent;
    case Flood::Runtime:
    case Flood::RuntimeToggle: return 3;
    case Flood::State: return QVChannelState;
    case Flood::Arrangement: return QVChannelNexel;
    case Flood::VideoBurst: return 6;
    case Flood::Idle:
    case Flood::Connect: break;
    }
    return 0;
}

// The tablet's side of a stream channel: sends what it is given and reads nothing.
class Sender : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData&, uint8_t) override {}
};

// Takes the tablet's events on the main queue, as the program's input observers do.
class EventSink : public QVEventServiceObserver {
public:
    bool respondsToSelector(QVEventServiceSelector selector) const override {
        return selector == QVEventServiceSelector::didReceiveEvent;
    }
    void eventServiceDidReceiveEvent(QVEventService&, const QVEventStruct*) override { ++received; }
    uint64_t received = 0;
};

// Runs a display-device operation to its end; false when it failed.
bool runOperation(const std::function<void(JXRuntimeManager::Completion)>& operation) {
    std::atomic<int> done{0};
    operation([&](const JXResult& result) { done = result.isSuccess() ? 1 : -1; });
    runMainLoopUntil([&] { return done != 0; }, 60s);
    return done == 1;
}

// The in-process display framework with the virtual display (1366 × 1024) on beside two
// monitors, so that every move reconfigures.
struct Displays {
    bool start() {
        std::vector<Platform::Display::DisplayDescription> monitors(2);
        monitors[0].name = "FIRST";
        monitors[0].frame = Platform::makeRect(1920, 0, 1440, 900);
        monitors[0].isMain = true;
        monitors[1].name = "LEFT";
        monitors[1].frame = Platform::makeRect(0, 0, 1920, 1080);
        fake->setDisplays(monitors);
        Platform::Display::setBackend(fake);
        Platform::Screen::refresh();
        JXSetStateStore(store);
        Platform::Workspace::setBackend(workspace);
        if (!device.plug(2) || !runOperation(JXRuntimeManager::validateDevice) ||
            !runOperation(JXRuntimeManager::workspaceSetup))
            return false;
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
        return runOperation([&](auto completion) { JXRuntimeManager::enableDisplayWithConfigCompletion(config, std::move(completion)); });
    }
    ~Displays() {
        if (JXDisplay::isDeviceDisplayEnabled()) runOperation(JXRuntimeManager::disableDisplay);
        Platform::Workspace::setBackend(nullptr);
    }
    std::shared_ptr<Platform::Display::FakeDisplayBackend> fake = std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<JXMemoryStateStore> store =
        std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
    JXDeviceSimulator device{store};
    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
};

void flipBooleans(Dictionary& entries) {
    for (auto& [identifier, value] : entries) {
        if (auto* inner = value.dictionary()) flipBooleans(*inner);
        else if (value.isBoolean()) value = Value(!*value.boolValue());
    }
}

// The n-th message of a stream flood, encoded.
std::shared_ptr<QVWriteData> floodMessage(Flood flood, uint64_t n) {
    switch (flood) {
    case Flood::Preferences: {
        Dictionary keys;
        for (int i = 0; i < 300; ++i)
            keys.emplace("k" + std::to_string(n) + "-" + std::to_string(i), Value(std::string(40, char('a' + i % 26))));
        return QVWriteData::writeDataWithPropertyList(Value(std::move(keys)));
    }
    case Flood::Icons:
        return QVWriteData::writeDataWithPropertyList(
            Value(Dictionary{{"path", Value("/usr/share/doc/file-" + std::to_string(n) + ".txt")},
                             {"version", Value(std::to_string(n))}}));
    case Flood::Runtime: {
        // Every entry the tablet owns, so every one is applied.
        auto own = networkPlistRepresentationForPropertyTruth(*XRGlobal::globalSystem(), 1).value_or(Dictionary{});
        if (n % 2) flipBooleans(own);
        return QVWriteData::writeDataWithPropertyList(
            Value(Dictionary{{"RuntimeServiceVersion", Value(uint64_t(1))}, {"G", Value(std::move(own))}}));
    }
    case Flood::RuntimeToggle:
        return QVWriteData::writeDataWithPropertyList(Value(Dictionary{
            {"RuntimeServiceVersion", Value(uint64_t(1))},
            {"G", Value(Dictionary{{"drawing", Value(Dictionary{{"hideCursorEnabled", Value(n % 2 == 1)}})}})}}));
    case Flood::VideoBurst: {
        const auto payload = qv_test::expandingPlistPayload(19);
        return QVWriteData::writeDataWithBytesLength(payload.data(), payload.size());
    }
    case Flood::State: {
        Dictionary updates;
        for (int i = 0; i < 3000; ++i) updates.emplace("P" + std::to_string(n % 7) + "-" + std::to_string(i), Value(Dictionary{}));
        return QVWriteData::writeDataWithPropertyList(Value(Dictionary{{"u", Value(std::move(updates))}}));
    }
    case Flood::Arrangement:
        return QVWriteData::writeDataWithPropertyList(
            Value(Dictionary{{"direction", Value(uint64_t(n % 2))}, {"alignment", Value(uint64_t(1))}}));
    case Flood::Input:
    case Flood::Idle:
    case Flood::Connect: break;
    }
    return nullptr;
}

uint8_t messageType(Flood flood, uint64_t n) {
    switch (flood) {
    case Flood::Preferences: return QVPreferencesMessageTypeSet;
    case Flood::Icons: return QVIconServiceMessageTypeRequest;
    case Flood::Runtime:
    case Flood::RuntimeToggle: return QVRuntimeServiceMessageTypeSync;
    case Flood::State: return QVStateServiceMessageTypeSync;
    case Flood::Arrangement: return QVNexelMessageTypeMoveScreen;
    case Flood::VideoBurst: {
        static const uint8_t types[] = {QVVideoServiceClientInit, QVVideoServiceClientResize,
                                        QVVideoServiceClientSetComputeMode, QVVideoServiceClientSetEngineVersion};
        return types[n % 4];
    }
    case Flood::Input:
    case Flood::Idle:
    case Flood::Connect: break;
    }
    return 0;
}

void measureFlood(benchmark::State& state, Flood flood) {
    auto& probe = qv_bench::WindowProbe::shared();
    if (!probe.ready()) return state.SkipWithError("no window on a private X server");
    // Stored settings live in folders of their own.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-mainloop-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    Platform::UserDefaults::resetStandardForTesting();
    Displays displays;
    if (!displays.start()) return state.SkipWithError("the virtual display did not come up");

    for (auto _ : state) {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        auto net = QVNetServerInterface::initWithPortServiceName(0, "MainLoop-bench");
        if (!net) return state.SkipWithError("no listener");
        auto mac = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        auto delegate = std::make_shared<AcceptingHostDelegate>();
        mac->setDelegate(delegate);
        auto tabletInterface = std::make_shared<QVTestNetClientInterface>();
        auto tablet = QVHost::hostWithInterfacesRole({tabletInterface}, QVPeerRoleClient);

        // The Mac's services, as the program makes them.
        auto preferences = QVService::serverServiceWithChannel<QVPreferencesService>(mac->channelForNumber(QVChannelPreferences));
        auto icons = QVIconService::serverServiceWithChannelIconLookup(mac->channelForNumber(QVChannelIcon),
                                                                       std::make_shared<QVMacIconLookup>());
        auto events = QVService::serverServiceWithChannel<QVEventService>(mac->channelForNumber(QVChannelEvent));
        auto sink = std::make_shared<EventSink>();
        events->addObserverForIncomingEventType(sink, QVEventMouseMovedType);
        auto runtime = QVRuntimeService::serverServiceWithChannelSystem(mac->channelForNumber(3), XRGlobal::globalSystem());
        auto stateService = QVService::serverServiceWithChannel<QVStateService>(mac->channelForNumber(QVChannelState));
        auto nexel = QVService::serverServiceWithChannel<QVNexelService>(mac->channelForNumber(QVChannelNexel));
        QVScreenArrangementEnvironment environment;
        environment.selectionScreen = [] { return std::shared_ptr<Platform::Screen>(); };
        environment.setSelectedScreen = [](const std::shared_ptr<Platform::Screen>&) {};
        auto arrangement = QVScreenArrangementManager::managerWithEnvironment(std::move(environment));
        nexel->addObserver(arrangement);
        QVVideoEncoderService::Options videoOptions;
        videoOptions.codecConfigPath = QV_CODEC_TABLES;
        auto video = QVService::serverServiceWithChannel<QVVideoEncoderService>(mac->channelForNumber(6), videoOptions);

        // The tablet's side of the flooded channel.
        std::shared_ptr<Sender> sender;
        std::shared_ptr<QVEventService> tabletEvents;
        if (flood == Flood::Input)
            tabletEvents = QVService::clientServiceWithChannel<QVEventService>(tablet->channelForNumber(QVChannelEvent));
        else if (channelOf(flood))
            sender = QVService::clientServiceWithChannel<Sender>(tablet->channelForNumber(channelOf(flood)));

        net->setEnabled(true);
        tabletInterface->setEnabled(true);
        const auto connected = [&] { return mac->isConnected() && tablet->isConnected(); };
        const auto disconnected = [&] { return !mac->isConnected() && !tablet->isConnected(); };
        const uint16_t port = net->listenerSocket()->localPort();
        if (flood != Flood::Connect) {
            if (!tabletInterface->connectToPort(port) || !qv_bench::runQtUntil(connected, 20s))
                return state.SkipWithError("the tablet did not connect");
            qv_bench::runQtUntil([] { return false; }, 500ms);  // the connection's own first exchanges
        }

        std::vector<std::shared_ptr<QVWriteData>> payloads;
        for (uint64_t n = 0; sender && n < 64; ++n) payloads.push_back(floodMessage(flood, n));
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> sent{0};
        std::thread flooder([&] {
            if (tabletEvents) {
                std::vector<QVEventStruct> moves(32);
                for (uint64_t n = 0; !stop; ++n) {
                    for (size_t i = 0; i < moves.size(); ++i) {
                        moves[i] = QVEventStruct{};
                        moves[i].header.type = QVEventMouseMovedType;
                        moves[i].payload.point = {float((n * 32 + i) % 1000), float(n % 700)};
                    }
                    if (tabletEvents->sendEventsCount(moves.data(), uint32_t(moves.size()))) sent += moves.size();
                    else std::this_thread::sleep_for(1ms);
                }
                return;
            }
            for (uint64_t n = 0; !stop && sender; ++n) {
                sender->streamWaitUntilSendQueueHoldsAtMost(kQueued, 100ms);
                // A fresh copy: a write data is consumed by its send.
                const auto& payload = payloads[n % payloads.size()];
                if (sender->streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength(payload->bytes(), payload->length()),
                                                       messageType(flood, n)))
                    ++sent;
            }
        });
        probe.start();
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        const char* failure = nullptr;
        if (flood == Flood::Connect) {
            // A fresh tablet each time, as a tablet that comes back is a new connection.
            for (int i = 0; i < kConnects && ok; ++i) {
                auto againInterface = std::make_shared<QVTestNetClientInterface>();
                auto again = QVHost::hostWithInterfacesRole({againInterface}, QVPeerRoleClient);
                againInterface->setEnabled(true);
                const auto up = [&] { return mac->isConnected() && again->isConnected(); };
                if (!againInterface->connectToPort(port) || !qv_bench::runQtUntil(up, 20s)) failure = "the tablet did not connect again";
                qv_bench::runQtUntil([] { return false; }, 500ms);
                again->disconnect();
                if (!qv_bench::runQtUntil([&] { return !mac->isConnected() && !again->isConnected(); }, 10s) && !failure)
                    failure = "the tablet did not disconnect";
                againInterface->setEnabled(false);
                qv_bench::runQtUntil([] { return false; }, 200ms);
                ok = !failure;
            }
        } else {
            qv_bench::runQtUntil([] { return false; }, kFlood);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto figures = probe.stop();
        stop = true;
        flooder.join();
        if (failure) return state.SkipWithError(failure);
        state.counters["window_worst_ms"] = figures.worst();
        state.counters["window_median_ms"] = figures.median();
        state.counters["window_over_100ms"] = double(figures.over(100));
        state.counters["window_lost"] = double(figures.lost);
        state.counters["messages_offered_per_s"] = double(sent) / seconds;

        // Whatever the flood left queued runs before the connection goes (a receive thread that
        // waits for the main loop would hold up the disconnect).
        qv_bench::runQtUntil([] { return false; }, 1s);
        tablet->disconnect();
        mac->disconnect();
        qv_bench::runQtUntil(disconnected, 10s);
        tabletInterface->setEnabled(false);
        net->stopListener();
        Platform::Net::setNetServiceBackend(std::nullopt);
    }
    Platform::UserDefaults::resetStandardForTesting();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

BENCHMARK_CAPTURE(measureFlood, Idle, Flood::Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Preferences, Flood::Preferences)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Icons, Flood::Icons)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Input, Flood::Input)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Runtime, Flood::Runtime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, RuntimeToggle, Flood::RuntimeToggle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, State, Flood::State)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Arrangement, Flood::Arrangement)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, VideoBurst, Flood::VideoBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, Connect, Flood::Connect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
