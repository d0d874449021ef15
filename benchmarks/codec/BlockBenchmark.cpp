// Per-tile cost of the block utilities on the coding path: tile scaling and 8x8 block cuts; the
// inverse transform of every kernel level side by side.

#include "ScreenCorpus.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVQTables.h>

#include "QVCodecKernels.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace CodecBench;

const std::vector<CorpusTile>& corpus() {
    static const std::vector<CorpusTile> tiles = makeScreenCorpus();
    return tiles;
}

void scaleDown(const uint8_t* src, int32_t scale, uint8_t* dst) {
    QVScaleDownBlock(src, 64, scale, dst);
}

void scaleUp(const uint8_t* src, int32_t scale, uint8_t* dst) {
    QVScaleUpBlock(src, 0, scale, dst);
}

// One tile scaled per iteration; the scale is the argument.
void BM_ScaleBlock(benchmark::State& state, void (*scaler)(const uint8_t*, int32_t, uint8_t*)) {
    const int32_t scale = int32_t(state.range(0));
    std::vector<uint8_t> out(kTileBytes);
    size_t i = 0;
    for (auto _ : state) {
        scaler(corpus()[i++ % corpus().size()].bgra.data(), scale, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// All 64 8x8 blocks of one 64x64 plane, as the plane coder cuts them.
void BM_CutBlocksOfPlane(benchmark::State& state) {
    uint8_t block[64];
    size_t i = 0;
    for (auto _ : state) {
        const uint8_t* plane = corpus()[i++ % corpus().size()].bgra.data();
        int uniform = 0;
        for (int by = 0; by < 8; ++by)
            for (int bx = 0; bx < 8; ++bx) uniform += QVCutBlock(bx, by, 8, 64, 1, plane, block);
        benchmark::DoNotOptimize(uniform);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The 64 blocks of one plane through one level's inverse transform (0 portable, 1 SSE2, 2 AVX2):
// the luma plane of the screen corpus's tiles, transformed and quantised with steps of 4.
void BM_InverseDCT(benchmark::State& state) {
    const QVCodecKernels& kernels = QVCodecKernelsFor(QVSIMDLevel(state.range(0)));
    if (kernels.level != QVSIMDLevel(state.range(0))) {
        state.SkipWithError("level not available on this CPU");
        return;
    }
    int16_t steps[64];
    float forward[64];
    QVGenerateFlatQTable(4, steps);
    QVPrepareForwardQTable(steps, forward);
    std::vector<int16_t> blocks;
    for (size_t t = 0; t < 16; ++t) {
        const auto& bgra = corpus()[t % corpus().size()].bgra;
        for (int b = 0; b < 64; ++b) {
            uint8_t samples[64];
            for (int i = 0; i < 64; ++i) samples[i] = bgra[size_t((b / 8 * 8 + i / 8) * 64 + b % 8 * 8 + i % 8) * 4 + 1];
            int16_t coefficients[64];
            QVDCTReference(samples, coefficients);
            QVQuantizeReference(coefficients, forward);
            blocks.insert(blocks.end(), coefficients, coefficients + 64);
        }
    }
    uint8_t out[64];
    size_t plane = 0;
    for (auto _ : state) {
        const int16_t* first = blocks.data() + (plane++ % 16) * 64 * 64;
        for (int b = 0; b < 64; ++b) kernels.inverseDCT(first + b * 64, steps, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    state.SetLabel(QVSIMDLevelName(kernels.level));
}

BENCHMARK_CAPTURE(BM_ScaleBlock, down, scaleDown)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK_CAPTURE(BM_ScaleBlock, up, scaleUp)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK(BM_CutBlocksOfPlane);
BENCHMARK(BM_InverseDCT)->Arg(0)->Arg(1);

}  // namespace
