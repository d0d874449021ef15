// Per-frame change detection: the CPU back end and the OpenCL back end (PoCL's CPU device, all
// cores) against a plain tracker that memcmp's each 64 x 64 tile row by row, at 1080p and 2160p,
// on a static screen and on a screen where a small area changes every frame (typing).
#include <DravelGPU/CPUComputeEngine.h>
#include <DravelGPU/OpenCLComputeEngine.h>
#include <DravelGPU/QVCLDevice.h>
#include <DravelGPU/QVTileDiff.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum Scenario { kStatic = 0, kTyping = 1 };

// A desktop-like frame: flat panels, gradients and text-like speckle, rows padded as captured
// buffers are.
struct Frames {
    uint64_t width, height;
    size_t stride;
    std::vector<uint8_t> a, b;  // b differs from a in one 24 x 16 area (a glyph or two)

    Frames(uint64_t w, uint64_t h) : width(w), height(h), stride(size_t(w) * 4 + 64), a(stride * h), b() {
        uint64_t state = 0x1234567;
        for (uint64_t y = 0; y < h; ++y) {
            for (uint64_t x = 0; x < w; ++x) {
                uint8_t* p = a.data() + y * stride + x * 4;
                const bool panel = (x / 400 + y / 300) % 2 == 0;
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const bool speckle = (state >> 60) == 0 && (y % 20) < 12;
                p[0] = panel ? 0xF0 : uint8_t(x * 255 / w);
                p[1] = panel ? 0xF0 : uint8_t(y * 255 / h);
                p[2] = speckle ? 0x10 : 0xE0;
                p[3] = 0xFF;
            }
        }
        b = a;
        for (uint64_t y = h / 2; y < h / 2 + 16; ++y)
            for (uint64_t x = w / 3; x < w / 3 + 24; ++x) b[y * stride + x * 4 + 1] ^= 0x5A;
    }
    const uint8_t* frame(Scenario scenario, int64_t i) const {
        return scenario == kTyping && (i & 1) ? b.data() : a.data();
    }
};

const Frames& frames(int64_t width) {
    static const Frames fullHD(1920, 1080);
    static const Frames ultraHD(3840, 2160);
    return width == 1920 ? fullHD : ultraHD;
}

// The baseline: a copy of the last frame, compared tile by tile with memcmp per tile row; a
// differing tile is marked and copied into the copy.
class MemcmpTileTracker {
public:
    MemcmpTileTracker(uint64_t width, uint64_t height)
        : width_(width), height_(height), tilesX_((width + 63) / 64), tilesY_((height + 63) / 64),
          previous_(size_t(width) * height * 4, 0), dirty_(tilesX_ * tilesY_, 0) {}

    size_t track(const uint8_t* frame, size_t stride) {
        size_t changed = 0;
        const size_t previousStride = size_t(width_) * 4;
        for (uint64_t ty = 0; ty < tilesY_; ++ty) {
            const uint64_t y0 = ty * 64, y1 = std::min(y0 + 64, height_);
            for (uint64_t tx = 0; tx < tilesX_; ++tx) {
                const uint64_t x0 = tx * 64;
                const size_t bytes = size_t(std::min<uint64_t>(64, width_ - x0)) * 4;
                bool differs = false;
                for (uint64_t y = y0; y < y1 && !differs; ++y)
                    differs = std::memcmp(frame + y * stride + x0 * 4, previous_.data() + y * previousStride + x0 * 4,
                                          bytes) != 0;
                dirty_[ty * tilesX_ + tx] = differs;
                if (!differs) continue;
                ++changed;
                for (uint64_t y = y0; y < y1; ++y)
                    std::memcpy(previous_.data() + y * previousStride + x0 * 4, frame + y * stride + x0 * 4, bytes);
            }
        }
        return changed;
    }

private:
    uint64_t width_, height_, tilesX_, tilesY_;
    std::vector<uint8_t> previous_;
    std::vector<uint8_t> dirty_;
};

void setCounters(benchmark::State& state, const Frames& f) {
    state.SetItemsProcessed(state.iterations());  // frames
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.width * f.height * 4));
}

// One frame in the capture engine's order.
void runEngine(ComputeEngine::GPUComputeEngine& engine, const Frames& f, const uint8_t* pixels) {
    engine.setCurrentFrame({pixels, f.width, f.height, f.stride});
    engine.setDiffKernelArguments();
    engine.runDiffKernel();
    if (engine.dirtyRectFound()) {
        engine.copyDirtyRectToHostBuffer();
        engine.waitForCommandQueue();
        benchmark::DoNotOptimize(engine.hostOutputImagePtr()[0]);
    }
    engine.resetDeviceBuffers();
}

void BM_DiffCPUBackEnd(benchmark::State& state) {
    const Frames& f = frames(state.range(0));
    const auto scenario = Scenario(state.range(1));
    ComputeEngine::CPUComputeEngine engine(f.width, f.height, nullptr);
    runEngine(engine, f, f.a.data());
    int64_t i = 0;
    for (auto _ : state) runEngine(engine, f, f.frame(scenario, ++i));
    setCounters(state, f);
    state.SetLabel(QVTileDiffVariant());
}

void BM_DiffOpenCL(benchmark::State& state) {
    QVCLDevice cpu{};
    if (QVCLDeviceCPU(&cpu) != 0) {
        state.SkipWithError("no OpenCL CPU device");
        return;
    }
    const Frames& f = frames(state.range(0));
    const auto scenario = Scenario(state.range(1));
    ComputeEngine::OpenCLComputeEngine engine(nullptr, f.width, f.height, CAPTURE_KERNEL_DIR, nullptr, false);
    if (!engine.isReady()) {
        state.SkipWithError("OpenCL engine not ready");
        return;
    }
    runEngine(engine, f, f.a.data());
    int64_t i = 0;
    for (auto _ : state) runEngine(engine, f, f.frame(scenario, ++i));
    setCounters(state, f);
    state.SetLabel(engine.chosenDevice() ? engine.chosenDevice()->clDeviceName() : "");
}

void BM_DiffMemcmpTracker(benchmark::State& state) {
    const Frames& f = frames(state.range(0));
    const auto scenario = Scenario(state.range(1));
    MemcmpTileTracker tracker(f.width, f.height);
    tracker.track(f.a.data(), f.stride);
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tracker.track(f.frame(scenario, ++i), f.stride));
    setCounters(state, f);
}

// The reference the CPU back end is checked against, for scale.
void BM_DiffScalarReference(benchmark::State& state) {
    const Frames& f = frames(state.range(0));
    const auto scenario = Scenario(state.range(1));
    std::vector<uint32_t> results(size_t((f.width + 63) / 64 * ((f.height + 63) / 64)));
    int64_t i = 0;
    for (auto _ : state) {
        std::fill(results.begin(), results.end(), 0u);
        QVTileDiffScalar({f.frame(scenario, ++i), f.stride, f.a.data(), f.stride, f.width, f.height}, results.data());
        benchmark::DoNotOptimize(results.data());
    }
    setCounters(state, f);
}

void sizesAndScenarios(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "typing"});
    for (int64_t width : {1920, 3840})
        for (int64_t scenario : {kStatic, kTyping}) b->Args({width, scenario});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DiffCPUBackEnd)->Apply(sizesAndScenarios);
BENCHMARK(BM_DiffOpenCL)->Apply(sizesAndScenarios)->UseRealTime();
BENCHMARK(BM_DiffMemcmpTracker)->Apply(sizesAndScenarios);
BENCHMARK(BM_DiffScalarReference)->Apply(sizesAndScenarios);

}  // namespace
