// Per-tile cost of the block utilities on the coding path: tile scaling and 8x8 block cuts.

#include "ScreenCorpus.h"

#include <DravelCodec/QVBlockUtils.h>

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

BENCHMARK_CAPTURE(BM_ScaleBlock, down, scaleDown)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK_CAPTURE(BM_ScaleBlock, up, scaleUp)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK(BM_CutBlocksOfPlane);

}  // namespace
