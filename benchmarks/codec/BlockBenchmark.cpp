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

void BM_ScaleDownBlock(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    std::vector<uint8_t> out(kTileBytes);
    size_t i = 0;
    for (auto _ : state) {
        QVScaleDownBlock(corpus()[i++ % corpus().size()].bgra.data(), 64, scale, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ScaleUpBlock(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    std::vector<uint8_t> out(kTileBytes);
    size_t i = 0;
    for (auto _ : state) {
        QVScaleUpBlock(corpus()[i++ % corpus().size()].bgra.data(), 0, scale, out.data());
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

BENCHMARK(BM_ScaleDownBlock)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK(BM_ScaleUpBlock)->Arg(2)->Arg(3)->Arg(4)->Arg(8);
BENCHMARK(BM_CutBlocksOfPlane);

}  // namespace
