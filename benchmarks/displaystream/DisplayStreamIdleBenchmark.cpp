// What a still screen costs: both capture engines running on a capture source that delivers
// nothing, with a compressor receiving their empty frames (planned by the real scheduler, or by
// one that plans nothing, which leaves the engine's own cost). The serial-queue worker (a 16 ms
// timer) is the baseline for the frame-ring engine (a tick every 500 us). Reported as the share
// of one core the whole process used while the engine ran ("core_percent"), and the process's
// context switches per second ("switches_per_s"): on a loaded machine the second is the steadier
// figure, each switch being one thread woken to do the engine's work.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/TileScheduler.h>
#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/QVDisplayStreamWorker.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>
#include <thread>

namespace {

constexpr uint64_t kW = 1920, kH = 1080;
constexpr auto kWindow = std::chrono::milliseconds(500);

uint64_t linkRate(void*) {
    return 12'000'000;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double processContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw + usage.ru_nivcsw);
}

// Plans nothing: what is left is the capture engine's own cost and the hand-over to the codec.
class IdleScheduler : public Codec::TileScheduler {
public:
    using TileScheduler::TileScheduler;
    std::vector<Codec::TileInfo> scheduleTiles(QVFrameDiff*, uint32_t, Codec::Coord) override { return {}; }
};

struct Rig {
    explicit Rig(bool planning) {
        Platform::Display::DisplayStream::setFactory(factory->factory());
        frame = Codec::Frame::create(QVDimensionMake(kW, kH));
        auto estimator = std::make_shared<Codec::TileEstimator>();
        scheduler = planning ? std::make_shared<Codec::TileScheduler>(frame->size(), estimator)
                             : std::make_shared<IdleScheduler>(frame->size(), estimator);
        scheduler->setBytesPerSecondCallback(linkRate, nullptr);
        queue = QVBoundedQueue_New(256);
        compressor = std::make_shared<Codec::Compressor>(
            frame->size(), Codec::CompressorSubsystems{estimator, scheduler, nullptr, nullptr}, queue, 1);
    }
    ~Rig() {
        compressor.reset();
        QVBoundedQueue_Free(queue);
        Platform::Display::DisplayStream::setFactory({});
    }
    std::shared_ptr<Platform::Display::FakeDisplayStreamFactory> factory =
        std::make_shared<Platform::Display::FakeDisplayStreamFactory>();
    std::shared_ptr<Codec::Frame> frame;
    std::shared_ptr<Codec::TileScheduler> scheduler;
    QVBoundedQueue* queue = nullptr;
    std::shared_ptr<Codec::Compressor> compressor;
};

QVCaptureScreen screen() {
    return QVCaptureScreen{1, Platform::makeRect(0, 0, double(kW), double(kH)), 1};
}

// Runs the engine for the window each iteration and reports the process's share of one core.
template <class Start>
void measureIdle(benchmark::State& state, Start&& start) {
    Rig rig(state.range(0) != 0);
    auto stop = start(rig);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past start-up
    double cpu = 0, wall = 0, switches = 0;
    for (auto _ : state) {
        const double switches0 = processContextSwitches();
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        cpu += processCpuSeconds() - cpu0;
        switches += processContextSwitches() - switches0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    stop();
    state.counters["core_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["switches_per_s"] = wall > 0 ? switches / wall : 0;
}

void BM_IdleFrameRingEngine(benchmark::State& state) {
    std::unique_ptr<DravelDisplayStreamLinux> engine;
    measureIdle(state, [&](Rig& rig) {
        DravelDisplayStreamImpl settings;
        settings.agreedWidth = kW;
        settings.agreedHeight = kH;
        settings.frame = rig.frame;
        settings.compressor = rig.compressor;
        settings.screen = screen();
        settings.sourceRect = Platform::makeRect(0, 0, double(kW), double(kH));
        settings.computeMode = 1;
        engine = std::make_unique<DravelDisplayStreamLinux>(settings);
        engine->start();
        return [&] { engine.reset(); };
    });
}

void BM_IdleSerialQueueWorker(benchmark::State& state) {
    std::shared_ptr<QVDisplayStreamWorker> worker;
    measureIdle(state, [&](Rig& rig) {
        QVDisplayStreamWorker::displayStreamInitialization();
        worker = QVDisplayStreamWorker::initWithSizeOnScreenWithSourceRectDestColorGamutDestComputeMode(
            {double(kW), double(kH)}, screen(), Platform::makeRect(0, 0, double(kW), double(kH)), 0, 1);
        worker->setFrame(rig.frame);
        worker->setCompressor(rig.compressor);
        worker->start();
        return [&] {
            worker->stop();
            worker.reset();
        };
    });
}

// The floor: a bare thread waking at the empty-frame interval and doing nothing else. On a
// loaded virtual machine a wake-up alone costs a measurable share of a core.
void BM_IdleBareWakeups(benchmark::State& state) {
    std::atomic<bool> stopping{false};
    std::thread sleeper([&] {
        while (!stopping.load(std::memory_order_relaxed)) std::this_thread::sleep_for(QVDisplayStreamWorker::kFrameTickInterval);
    });
    measureIdle(state, [&](Rig&) {
        return [&] {
            stopping = true;
            sleeper.join();
        };
    });
}

}  // namespace

BENCHMARK(BM_IdleBareWakeups)->Arg(0)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: 1 with the codec's real planning of each empty frame, 0 without.
BENCHMARK(BM_IdleSerialQueueWorker)->Arg(1)->Arg(0)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleFrameRingEngine)->Arg(1)->Arg(0)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
