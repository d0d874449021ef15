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
#include <QVTestSupport/LoopbackChannelPair.h>

#include <Preferences/QVPreferencesService.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using Clock = std::chrono::steady_clock;

constexpr auto kFlood = std::chrono::seconds(5);
constexpr auto kProbeEvery = std::chrono::milliseconds(100);
constexpr uint8_t kProbeChannel = QVChannelAnalytics;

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
        const auto start = Clock::now();
        const uint8_t payload[16] = {1};
        if (!streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength(payload, sizeof payload), 1)) return std::nullopt;
        std::unique_lock guard(lock_);
        if (!answered_.wait_for(guard, std::chrono::seconds(1), [&] { return answers_ > before; })) return std::nullopt;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

private:
    std::mutex lock_;
    std::condition_variable answered_;
    uint64_t answers_ = 0;
};

double threadCpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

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
        auto echo = QVService::serverServiceWithChannel<EchoService>(probe.serverChannel);
        auto prober = QVService::clientServiceWithChannel<ProbeClient>(probe.clientChannel);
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
        std::vector<double> trips;
        size_t lost = 0;
        std::atomic<bool> probed{false};
        std::thread prober_thread([&] {
            for (const auto end = Clock::now() + kFlood; Clock::now() < end;) {
                std::this_thread::sleep_for(kProbeEvery);
                if (auto trip = prober->roundTripMs()) trips.push_back(*trip);
                else ++lost;
            }
            probed = true;
            Platform::RunLoop::main().post([] {});
        });
        clockid_t mainClock;
        pthread_getcpuclockid(pthread_self(), &mainClock);
        std::vector<double> busyPerSecond;
        std::thread sampler([&] {
            double last = threadCpuMs(mainClock);
            std::vector<double> window;  // main-thread CPU in each 100 ms, the last ten
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const double now = threadCpuMs(mainClock);
                window.push_back(now - last);
                last = now;
                if (window.size() > 10) window.erase(window.begin());
                if (window.size() == 10) {
                    double sum = 0;
                    for (double w : window) sum += w;
                    busyPerSecond.push_back(sum);
                }
            }
        });
        // The main loop runs until the last probe is answered.
        const auto start = Clock::now();
        Platform::RunLoop::main().runUntil([&] { return probed.load(); }, 2 * kFlood);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        flooder.join();
        prober_thread.join();
        sampler.join();
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(200));

        std::sort(trips.begin(), trips.end());
        state.counters["probe_worst_ms"] = trips.empty() ? -1 : trips.back();
        state.counters["probe_median_ms"] = trips.empty() ? -1 : trips[trips.size() / 2];
        state.counters["probes_lost"] = double(lost);
        state.counters["main_busy_worst_ms"] =
            busyPerSecond.empty() ? -1 : *std::max_element(busyPerSecond.begin(), busyPerSecond.end());
        state.counters["sets_offered_per_s"] = double(sent) / seconds;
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
