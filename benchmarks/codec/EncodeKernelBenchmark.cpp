// The tile encoder's steps on the screen corpus, one core: whole tiles, the Huffman block coder
// beside its plain reference on the same quantised blocks, and the quantiser per kernel level.

#include "CodecSetUp.h"
#include "ScreenCorpus.h"

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>

#include <benchmark/benchmark.h>

#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace CodecBench;

constexpr QVQualityState kStates = 5;  // 0-3 full size, 4 the first down-scaled state

// The quantised luma blocks of every corpus tile at one state, natural order, with the uniform
// flags the plane coder passes.
struct QuantisedPlane {
    std::vector<int16_t> blocks;  // 64 per block
    std::vector<uint8_t> uniform;
};

struct Corpus {
    bool ready = false;
    std::vector<CorpusTile> tiles;
    std::vector<std::vector<QuantisedPlane>> planesByState;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        if (!setUpCodecTables()) return out;
        QVTileCoderSetLogHandler(nullptr);
        out.tiles = makeScreenCorpus();
        out.planesByState.resize(kStates);
        std::vector<uint8_t> y(4096), co(4096), cg(4096);
        for (QVQualityState state = 0; state < kStates; ++state) {
            const QVQualityTuple quality = QVQQualityTupleFromQualityState(state);
            const float* forward = QVQTables().forwardLuma[quality.qtable];
            for (const CorpusTile& tile : out.tiles) {
                QVBgraToYCoCgConversion(tile.bgra.data(), y.data(), co.data(), cg.data(), 4096);
                QuantisedPlane plane;
                for (int by = 0; by < 8; ++by)
                    for (int bx = 0; bx < 8; ++bx) {
                        alignas(16) int16_t block[64];
                        const bool uniform = QVCutBlockWidenedPortable(bx, by, 64, y.data(), block);
                        if (!uniform) {
                            QVDCTInPlacePortable(block);
                            QVQuantizeReference(block, forward);
                        }
                        plane.blocks.insert(plane.blocks.end(), block, block + 64);
                        plane.uniform.push_back(uniform);
                    }
                out.planesByState[state].push_back(std::move(plane));
            }
        }
        out.ready = true;
        return out;
    }();
    return c;
}

// Whole tiles through QVEncodeTileI at the process's kernel level. Argument: quality state.
void BM_EncodeTile(benchmark::State& state) {
    if (!corpus().ready) return;
    const auto& tiles = corpus().tiles;
    const QVQualityTuple quality = QVQQualityTupleFromQualityState(QVQualityState(state.range(0)));
    auto record = std::make_unique<QVTileI>();
    size_t i = 0;
    for (auto _ : state) {
        QVCreateTileI(0, 0, tiles[i++ % tiles.size()].bgra.data(), 1, false, record.get());
        QVCompressedTile* encoded = QVEncodeTileI(record.get(), quality);
        benchmark::DoNotOptimize(encoded);
        QVCompressedTileFree(encoded);
    }
    state.SetLabel(QVSIMDLevelName(QVKernels().level));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// One tile's 64 quantised luma blocks into a bit stream. Arguments: quality state, coder (0 the
// plain reference walk, 1 the mask-driven coder).
void BM_HuffmanEncodeTile(benchmark::State& state) {
    if (!corpus().ready) return;
    const auto& planes = corpus().planesByState[size_t(state.range(0))];
    const bool fast = state.range(1) != 0;
    std::vector<uint8_t> out(QVTileMaxEncodedStream);
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const QuantisedPlane& plane = planes[i++ % planes.size()];
        QVBitWriter writer(out.data(), out.size());
        int32_t dc = 0;
        for (size_t b = 0; b < plane.uniform.size(); ++b) {
            const int16_t* block = plane.blocks.data() + 64 * b;
            dc = fast ? JPEGEncodeMCU(0, block, &writer, dc, plane.uniform[b])
                      : JPEGEncodeMCUReference(0, block, &writer, dc, plane.uniform[b]);
        }
        FlushCode(&writer);
        bytes += writer.written;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(fast ? "mask" : "reference");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(bytes));
}

// The same planes through a level's batch block coder, the way the tile encoder calls it.
// Arguments: quality state, SIMD level.
void BM_HuffmanEncodeBlocks(benchmark::State& state) {
    if (!corpus().ready) return;
    const QVCodecKernels& kernels = QVCodecKernelsFor(QVSIMDLevel(state.range(1)));
    if (kernels.level != QVSIMDLevel(state.range(1))) {
        state.SkipWithError("level not supported here");
        return;
    }
    const auto& planes = corpus().planesByState[size_t(state.range(0))];
    std::vector<std::vector<uint64_t>> masks;
    for (const QuantisedPlane& plane : planes) {
        std::vector<uint64_t>& m = masks.emplace_back();
        for (size_t b = 0; b < plane.uniform.size(); ++b)
            m.push_back(plane.uniform[b] ? 0 : QVNonZeroMask(plane.blocks.data() + 64 * b));
    }
    std::vector<uint8_t> out(QVTileMaxEncodedStream);
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const size_t p = i++ % planes.size();
        QVBitWriter writer(out.data(), out.size());
        kernels.encodeBlocks(0, planes[p].blocks.data(), masks[p].data(), masks[p].size(), &writer, 0);
        FlushCode(&writer);
        bytes += writer.written;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(QVSIMDLevelName(kernels.level));
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(bytes));
}

BENCHMARK(BM_EncodeTile)->DenseRange(0, kStates - 1);
BENCHMARK(BM_HuffmanEncodeTile)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});
BENCHMARK(BM_HuffmanEncodeBlocks)->ArgsProduct({{0, 1, 2, 3, 4}, {2, 3}});

}  // namespace
