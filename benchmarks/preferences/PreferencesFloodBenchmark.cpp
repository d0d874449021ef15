// The main loop under a flood of preference sets from a paired tablet. The Mac's preferences
// service and the tablet each have one end of a loopback lane on channel 7; the tablet sends set
// messages as fast as its lane takes them, for five seconds. Meanwhile a probe makes a round trip
// every 100 ms on another channel (its own lane) whose server answers from the main loop, and a
// sampler reads the main thread's CPU time at every 100 ms.
// Floods:
//   bomb        60,000 characters under ever new keys (the same text: one copy on the wire)
//   many keys   300 keys of 40 characters in each message, ever new keys
//   one key     a 30,000-character value under one key, ever changing
//   idle        no flood: the probe's baseline
// Counters:
//   probe_worst_ms   the slowest round trip; probe_median_ms the median one
//   main_busy_worst_ms  the most CPU time the main thread took in any one second
//   sets_offered_per_s  set messages the tablet's lane accepted per second (most are dropped unread)
//   held_kB          what the preferences hold at the end
#include "../support/MainLoopProbe.h"

#include <QVTestSupport/LoopbackChannelPair.h>

#include <Preferences/QVPreferencesService.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using Clock = std::chrono::steady_clock;

constexpr auto kFlood = std::chrono::seconds(5);
constexpr uint8_t kProbeChannel = QVChannelAnalytics;

enum class Flood { Idle, Bomb, ManyKeys, OneKey };

// The n-th set message of a flood.
Value floodMessage(Flood flood, uint64_t n) {
    static const std::string bomb(60000, 'b');
    switch (flood) {
    case Flood::Bomb: return Value(Dictionary{{"bomb" + std::to_string(n), Value(bomb)}});
    case Flood::ManyKeys: {
        Dictionary keys;
        for (int i = 0; i < 300; ++i)
            keys.emplace("k" + std::to_string(n) + "-" + std::to_string(i), Value(std::string(40, char('a' + i % 26))));
        return Value(std::move(keys));
    }
    case Flood::OneKey: return Value(Dictionary{{"preferredPenModel", Value(std::string(30000, char('a' + n % 26)))}});
    case Flood::Idle: break;
    }
    return Value(Dictionary{});
}

void measureFlood(benchmark::State& state, Flood flood) {
    // The defaults live in a folder of their own.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-prefs-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    Platform::UserDefaults::resetStandardForTesting();

    for (auto _ : state) {
        qv_test::ChannelPair prefs(QVChannelPreferences);
        qv_test::ChannelPair probe(kProbeChannel);
        auto mac = QVService::serverServiceWithChannel<QVPreferencesService>(prefs.serverChannel);
        auto tablet = QVService::clientServiceWithChannel<qv_test::RawPeer>(prefs.clientChannel);
        auto echo = QVService::serverServiceWithChannel<qv_bench::EchoService>(probe.serverChannel);
        auto prober = QVService::clientServiceWithChannel<qv_bench::ProbeClient>(probe.clientChannel);
        prefs.connect();
        probe.connect();
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(200));

        // Precomputed payloads: the tablet's CPU is not what is measured.
        std::vector<std::vector<uint8_t>> payloads;
        for (uint64_t n = 0; flood != Flood::Idle && n < 64; ++n) {
            auto data = QVWriteData::writeDataWithPropertyList(floodMessage(flood, n));
            payloads.emplace_back(data->bytes(), data->bytes() + data->length());
        }
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> sent{0};
        std::thread flooder([&] {
            for (uint64_t n = 0; !stop && !payloads.empty(); ++n) {
                tablet->streamWaitUntilSendQueueHoldsAtMost(64, std::chrono::milliseconds(100));
                if (tablet->streamSendMessageTypeError(QVWriteData::writeDataWithData(payloads[n % payloads.size()]),
                                                       QVPreferencesMessageTypeSet))
                    ++sent;
            }
        });
        const auto figures = qv_bench::probeMainLoop({prober.get()}, kFlood);
        stop = true;
        flooder.join();
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(200));

        qv_bench::reportProbe(state, figures);
        state.counters["sets_offered_per_s"] = double(sent) / figures.seconds;
        state.counters["held_kB"] = double(mac->storedBytes()) / 1024.0;
        mac->removeObjectForKey("preferredPenModel");
        prefs.disconnect();
        probe.disconnect();
    }
    Platform::UserDefaults::resetStandardForTesting();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

BENCHMARK_CAPTURE(measureFlood, Idle, Flood::Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, BombFlood, Flood::Bomb)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, ManyKeysFlood, Flood::ManyKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(measureFlood, OneKeyFlood, Flood::OneKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
