// Icons: one uncached request's work on the Mac (GIO lookup, Qt drawing from the icon theme, PNG)
// for a PNG and an SVG theme icon, beside libpng encoding the same 128 × 128 pixels; p99 per
// request is reported (target ≤ 15 ms). Qt's pixmap cache is emptied before each request.
//
// Transfer: 8 MiB from one data transfer service to the other over a loopback stream lane, into a
// fresh file each time ("overwrite:1": onto the same file), beside the lane carrying the same
// bytes as plain 1,300-byte messages; goodput after the provider's
// fixed 0.33 s pause is reported (target ≥ 0.8 × the plain lane), and the process's CPU time per
// MiB moved ("cpu_ms_per_MiB"), the steadier figure on a loaded machine. Each first runs once
// untimed, reported apart as first use; the timed iterations are the steady state.
//
// The sending side plays the tablet, another device. With QV_TRANSFER_SENDER_CORES and
// QV_TRANSFER_RECEIVER_CORES set (taskset lists, e.g. "6" and "7") each side's threads run on
// its own cores, in both benchmarks alike: the sender's lane threads, the provider's sender queue
// and the plain benchmark's sending thread on the first; the receiver's lane threads, its
// service's queue and the main thread (which takes completions and the receiver's posts) on the
// second.
#include <DataTransfer/QVDataTransferDataProvider.h>
#include <DataTransfer/QVDataTransferService.h>
#include <DravelCodec/QVImageHelpers.h>
#include <IconService/QVMacIconLookup.h>

#include "../support/CoreList.h"
#include "FileIconTestTheme.h"

#include <QVTestSupport/LoopbackChannelPair.h>

#include <QGuiApplication>
#include <QPixmapCache>

#include <benchmark/benchmark.h>

#include <CorvexKit/QVStreamSocketRunTime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

enum class Side { Sender, Receiver };

// Moves the calling thread (and the threads it starts from now on) to the side's cores, when
// both sides have cores of their own.
void runOnSideCores(Side side) {
    static const auto sender = coresFromTaskSetList(std::getenv("QV_TRANSFER_SENDER_CORES"));
    static const auto receiver = coresFromTaskSetList(std::getenv("QV_TRANSFER_RECEIVER_CORES"));
    if (!sender || !receiver) return;
    const cpu_set_t& cores = side == Side::Sender ? *sender : *receiver;
    if (pthread_setaffinity_np(pthread_self(), sizeof cores, &cores) != 0)
        std::fprintf(stderr, "QV_TRANSFER_*_CORES: not applied\n");
}

// A loopback pair whose server (the sending tablet) and client (the receiving Mac) run on their
// sides' cores; the calling thread is left on the receiver's.
struct SplitChannelPair : qv_test::ChannelPair {
    SplitChannelPair()
        : qv_test::ChannelPair(QVChannelDataTransfer, [](QVPeerRole role) {
              runOnSideCores(role == QVPeerRoleServer ? Side::Sender : Side::Receiver);
          }) {}
};

constexpr size_t kTransferBytes = size_t(8) << 20;
FileIconTestTheme* gTheme = nullptr;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(p * double(samples.size())))];
}

void reportLatency(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

void iconRequest(benchmark::State& state, const std::filesystem::path& path) {
    QVMacIconLookup lookup;
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QPixmapCache::clear();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto png = lookup.pngIconDataForPathWithPixelSize(path.string(), 128, 128);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!png) state.SkipWithError("no icon");
        else bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    reportLatency(state, ms);
    state.counters["png_bytes"] = double(bytes);
}

void BM_IconRequestPNGThemeIcon(benchmark::State& state) { iconRequest(state, gTheme->desktopApp()); }
void BM_IconRequestSVGThemeIcon(benchmark::State& state) { iconRequest(state, gTheme->desktopVector()); }

// Baseline: libpng alone on the same pixels (the PNG theme icon, as BGRA rows).
void BM_LibpngEncodeSamePixels(benchmark::State& state) {
    const QImage image = gTheme->appIcon().convertToFormat(QImage::Format_ARGB32);
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto png = QVPngDataForBuffer(image.constBits(), 128, 128, int32_t(image.bytesPerLine()));
        bytes = png ? png->size() : 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(png);
    }
    reportLatency(state, ms);
    state.counters["png_bytes"] = double(bytes);
}

void BM_Transfer8MiB(benchmark::State& state) {
    SplitChannelPair pair;
    runOnSideCores(Side::Sender);  // the provider's sender queue starts here
    auto server = QVService::serverServiceWithChannel<QVDataTransferService>(pair.serverChannel);
    runOnSideCores(Side::Receiver);
    auto client = QVService::clientServiceWithChannel<QVDataTransferService>(pair.clientChannel);
    auto provider = std::make_shared<QVDataTransferDataProvider>();
    std::vector<uint8_t> bytes(kTransferBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    provider->setDataForIdentifier(std::move(bytes), "bench");
    server->registerDataProviderForIdentifier(provider, "bench");
    pair.connect();
    TempFolder dir;
    // A received file usually lands under a name of its own: each transfer gets a fresh one and
    // the previous file is removed untimed. With "overwrite" every transfer replaces the same
    // file, which on ext4 adds the old file's removal and the early allocation of the new file's
    // blocks that a rename onto an existing file triggers.
    const bool overwrite = state.range(0) != 0;
    int run = 0;
    std::filesystem::path previous;
    // Seconds of one transfer, or nothing when it failed (reported on the state).
    const auto transfer = [&]() -> std::optional<double> {
        bool done = false;
        std::string failure;
        if (!overwrite && !previous.empty()) std::filesystem::remove(previous);
        previous = dir.path() / (overwrite ? std::string("out") : "out-" + std::to_string(run++));
        const auto start = std::chrono::steady_clock::now();
        client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
            "bench", previous, nullptr,
            [&](const std::optional<QVDataTransferError>& error, const std::string&) {
                done = true;
                if (error) failure = error->descriptionText();
            });
        Platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10));
        if (!done || !failure.empty()) {
            state.SkipWithError(done ? failure.c_str() : "transfer timed out");
            return std::nullopt;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double pause = std::chrono::duration<double>(QVDataTransferPauseAfterFirstChunk).count();
    // First use (buffers and pool classes touched for the first time) apart from the steady state.
    const auto first = transfer();
    if (!first) return;
    state.counters["first_use_goodput_after_pause_MBps"] = double(kTransferBytes) / (*first - pause) / 1e6;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto elapsed = transfer();
        if (!elapsed) break;
        seconds += *elapsed - pause;
        cpu += processCpuSeconds() - cpu0;
        state.SetIterationTime(*elapsed);
    }
    state.counters["goodput_after_pause_MBps"] = double(kTransferBytes) * double(state.iterations()) / seconds / 1e6;
    state.counters["cpu_ms_per_MiB"] = 1e3 * cpu / (double(kTransferBytes >> 20) * double(state.iterations()));
}

// Baseline: the same bytes as plain 1,300-byte stream messages, timed until the last arrives.
// The main loop is woken once, when the whole has come (as the transfer's completion wakes it),
// not for every message.
class CountingReceiver : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t) override {
        const uint64_t before = received.fetch_add(message.length());
        if (before < kTransferBytes && before + message.length() >= kTransferBytes) Platform::RunLoop::main().post([] {});
    }
    std::atomic<uint64_t> received{0};
};

void BM_PlainMessages8MiB(benchmark::State& state) {
    SplitChannelPair pair;
    auto sender = QVService::serverServiceWithChannel<qv_test::RawPeer>(pair.serverChannel);
    auto receiver = QVService::clientServiceWithChannel<CountingReceiver>(pair.clientChannel);
    pair.connect();
    std::vector<uint8_t> bytes(kTransferBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    // Sent from a thread of its own, as the provider sends from its queue while the main thread
    // waits for the end.
    const auto send = [&] {
        receiver->received = 0;
        const auto start = std::chrono::steady_clock::now();
        std::thread sending([&] {
            runOnSideCores(Side::Sender);
            for (size_t offset = 0; offset < bytes.size(); offset += QVDataTransferChunkLength) {
                const size_t length = std::min(QVDataTransferChunkLength, bytes.size() - offset);
                // The same wait for a full send queue as the provider's.
                while (!sender->streamSendMessageTypeError(
                    QVWriteData::writeDataWithBytesLength(bytes.data() + offset, length), 4))
                    sender->streamWaitUntilSendQueueHoldsAtMost(QVStreamSocketRunTime::queueCapacity / 2,
                                                                std::chrono::milliseconds(10));
            }
        });
        Platform::RunLoop::main().runUntil([&] { return receiver->received.load() >= kTransferBytes; },
                                           std::chrono::seconds(60));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sending.join();
        return elapsed;
    };
    state.counters["first_use_goodput_MBps"] = double(kTransferBytes) / send() / 1e6;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const double elapsed = send();
        seconds += elapsed;
        cpu += processCpuSeconds() - cpu0;
        state.SetIterationTime(elapsed);
    }
    state.counters["goodput_MBps"] = double(kTransferBytes) * double(state.iterations()) / seconds / 1e6;
    state.counters["cpu_ms_per_MiB"] = 1e3 * cpu / (double(kTransferBytes >> 20) * double(state.iterations()));
}

BENCHMARK(BM_IconRequestPNGThemeIcon)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconRequestSVGThemeIcon)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngEncodeSamePixels)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer8MiB)->ArgName("overwrite")->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMessages8MiB)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    QGuiApplication app(argc, argv);
    FileIconTestTheme theme;
    gTheme = &theme;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
