// The tile decoder's steps on the screen corpus, one core: whole tiles per kernel level, the
// Huffman decoder's fast path beside its exact reference, tiles decoded where they lie in a
// picture beside decoding and pasting them, and each decode kernel (colour
// conversion with and without chroma up-sampling, inverse transform) per level. The portable
// level is the scalar reference of every kernel, the baseline of the vector ones.

#include "CodecSetUp.h"
#include "ScreenCorpus.h"

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>

#include <FastLZ/fastlz.h>
#include <benchmark/benchmark.h>

#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"
#include "QVTileDecoding.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace CodecBench;

constexpr QVQualityState kStates = 5;  // 0-3 full size, 4 the first down-scaled state
constexpr size_t kFrameColumns = 32;

struct EncodedTile {
    std::vector<uint8_t> bytes;   // header and body
    std::vector<uint8_t> stream;  // the body decompressed, then zero bytes as the tile decoder adds them
    size_t streamLength = 0;
    QVTileBase header;
};

struct Corpus {
    bool ready = false;
    std::vector<std::vector<EncodedTile>> byState;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        if (!setUpCodecTables()) return out;
        QVTileCoderSetLogHandler(nullptr);
        const std::vector<CorpusTile> tiles = makeScreenCorpus();
        out.byState.resize(kStates);
        auto record = std::make_unique<QVTileI>();
        for (QVQualityState state = 0; state < kStates; ++state) {
            for (size_t i = 0; i < tiles.size(); ++i) {
                // One frame of 32 x (tiles / 32) tiles, the last one ending it.
                QVCreateTileI(int32_t(i % kFrameColumns), int32_t(i / kFrameColumns), tiles[i].bgra.data(), 1,
                              i + 1 == tiles.size(), record.get());
                QVCompressedTile* encoded = QVEncodeTileI(record.get(), QVQQualityTupleFromQualityState(state));
                if (!encoded) continue;
                EncodedTile e;
                e.bytes.assign(encoded->data, encoded->data + encoded->length);
                e.stream.resize(QVTileMaxDecodedStream);
                const int n = fastlz_decompress(encoded->data + QVTileHeaderSize,
                                                int(encoded->length - QVTileHeaderSize), e.stream.data(),
                                                int(QVTileMaxDecodedStream));
                e.streamLength = size_t(n > 0 ? n : 0);
                e.stream.resize(e.streamLength);
                e.stream.resize(e.streamLength + QVHuffBlockReach, 0);
                QVDecodeTileHeader(encoded->data, &e.header);
                QVCompressedTileFree(encoded);
                out.byState[state].push_back(std::move(e));
            }
        }
        out.ready = true;
        return out;
    }();
    return c;
}

// The table of the level in range(index), or null (and the benchmark skipped) when the CPU lacks it.
const QVCodecKernels* levelOf(benchmark::State& state, int index) {
    const QVCodecKernels& kernels = QVCodecKernelsFor(QVSIMDLevel(state.range(index)));
    if (kernels.level != QVSIMDLevel(state.range(index))) {
        state.SkipWithError("level not available on this CPU");
        return nullptr;
    }
    state.SetLabel(QVSIMDLevelName(kernels.level));
    return &kernels;
}

// Whole tiles: FastLZ, Huffman decoding, inverse transform, colour conversion, up-scaling.
// Arguments: quality state, kernel level.
void BM_DecodeTile(benchmark::State& state) {
    const QVCodecKernels* kernels = levelOf(state, 1);
    if (!kernels || !corpus().ready) return;
    const auto& tiles = corpus().byState[size_t(state.range(0))];
    auto record = std::make_unique<QVTileI>();
    size_t i = 0;
    for (auto _ : state) {
        const EncodedTile& t = tiles[i++ % tiles.size()];
        benchmark::DoNotOptimize(QVDecodeTileIWithKernels(t.bytes.data(), t.bytes.size(), record.get(), *kernels));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Whole tiles placed in a 1080p-wide picture, the two ways side by side in every iteration: decoded
// into a tile record and pasted (the decoder's former path, still taken by tiles across the
// picture's edge), and decoded straight where the tile lies. The benchmark's time is the second;
// "paste_over_in_place" is the first's time over it. Argument: quality state.
void BM_DecodeTileWhereItLies(benchmark::State& state) {
    if (!corpus().ready) return;
    const auto& tiles = corpus().byState[size_t(state.range(0))];
    constexpr size_t kStride = 1920 * 4, kRows = 17;
    std::vector<uint8_t> picture(kStride * kRows * 64);
    auto record = std::make_unique<QVTileI>();
    const auto origin = [&](const QVTileBase& h) {
        return picture.data() + size_t(h.row % kRows) * 64 * kStride + size_t(h.column % 30) * 64 * 4;
    };
    double pasted = 0, inPlace = 0;
    size_t i = 0;
    for (auto _ : state) {
        const size_t first = i;
        auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < 64; ++k) {
            const EncodedTile& t = tiles[(first + k) % tiles.size()];
            if (QVDecodeTileI(t.bytes.data(), t.bytes.size(), record.get()) == QVTileDecodeResult::Decoded)
                QVPaste(0, 0, 64, 64, 64 * 4, kStride, record->buffer.data, origin(t.header));
        }
        auto middle = std::chrono::steady_clock::now();
        for (size_t k = 0; k < 64; ++k, ++i) {
            const EncodedTile& t = tiles[(first + k) % tiles.size()];
            QVTileBase header;
            QVDecodeTileIToPicture(t.bytes.data(), t.bytes.size(), origin(t.header), kStride, &header);
        }
        const auto end = std::chrono::steady_clock::now();
        pasted += std::chrono::duration<double>(middle - start).count();
        inPlace += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    benchmark::DoNotOptimize(picture.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    state.counters["paste_over_in_place"] = inPlace > 0 ? pasted / inPlace : 0;
}

// The three planes' coefficients of a tile, nothing else. Arguments: quality state, decoder
// (0 the exact reference, 1 the lookahead decoder of this process's kernel level).
void BM_HuffmanTile(benchmark::State& state) {
    if (!corpus().ready) return;
    const auto& tiles = corpus().byState[size_t(state.range(0))];
    const auto lookahead = QVKernels().decodeBlock;
    const bool reference = state.range(1) == 0;
    state.SetLabel(state.range(1) ? "lookahead" : "reference");
    alignas(16) int16_t coefficients[64];
    size_t i = 0;
    for (auto _ : state) {
        const EncodedTile& t = tiles[i++ % tiles.size()];
        const uint32_t n = QVTileLumaSide(t.header.scale);
        const uint32_t sides[3] = {n, t.header.chroma ? n / 2 : n, t.header.chroma ? n / 2 : n};
        size_t offset = 0;
        for (int plane = 0; plane < 3; ++plane) {
            QVBitReader reader(t.stream.data() + offset, t.streamLength - offset, t.stream.size() - offset);
            int32_t dc = 0;
            const uint32_t blocks = ((sides[plane] + 7) / 8) * ((sides[plane] + 7) / 8);
            for (uint32_t b = 0; b < blocks; ++b)
                reference ? JPEGDecodeMCUReference(&reader, coefficients, &dc, plane == 0 ? 0 : 1)
                          : lookahead(&reader, coefficients, &dc, plane == 0 ? 0 : 1, nullptr);
            benchmark::DoNotOptimize(coefficients);
            offset += reader.bytesConsumed();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// One 64x64 tile's planes to BGRA. Arguments: kernel level, chroma up-sampled.
void BM_YCoCgToBgra(benchmark::State& state) {
    const QVCodecKernels* kernels = levelOf(state, 0);
    if (!kernels) return;
    const bool upsample = state.range(1) != 0;
    std::vector<uint8_t> y(4096), co(4096), cg(4096), out(4096 * 4);
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = uint8_t(i * 7);
        co[i] = uint8_t(96 + i % 64);
        cg[i] = uint8_t(160 - i % 48);
    }
    for (auto _ : state) {
        if (upsample)
            kernels->ycocgToBgraUpsample(y.data(), co.data(), cg.data(), out.data(), 4096, 64);
        else
            kernels->ycocgToBgra(y.data(), co.data(), cg.data(), out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The luma blocks of state 0's tiles, as the decoder reads them, through one level's inverse
// transform; 64 blocks (one plane) per iteration. Argument: kernel level.
void BM_InverseDCTPlane(benchmark::State& state) {
    const QVCodecKernels* kernels = levelOf(state, 0);
    if (!kernels || !corpus().ready) return;
    const auto& tiles = corpus().byState[0];
    const QVQualityTuple quality = QVQQualityTupleFromQualityState(0);
    const int16_t* steps = QVQTables().inverseLuma[quality.qtable];
    std::vector<int16_t> blocks;
    for (size_t t = 0; t < tiles.size(); t += 7) {
        QVBitReader reader(tiles[t].stream.data(), tiles[t].streamLength, tiles[t].stream.size());
        int32_t dc = 0;
        alignas(16) int16_t coefficients[64];
        for (int b = 0; b < 64; ++b) {
            JPEGDecodeMCUReference(&reader, coefficients, &dc, 0);
            blocks.insert(blocks.end(), coefficients, coefficients + 64);
        }
    }
    const size_t planes = blocks.size() / 4096;
    alignas(16) uint8_t out[64];
    size_t plane = 0;
    for (auto _ : state) {
        const int16_t* first = blocks.data() + (plane++ % planes) * 4096;
        for (int b = 0; b < 64; ++b) {
            kernels->inverseDCT(first + b * 64, steps, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}

// The corpus as one frame of 32 tiles a row, pushed as one batch through the parallel decoder:
// decoding and pasting. Arguments: quality state, workers (0 for one per hardware thread).
void BM_DecodeFrame(benchmark::State& state) {
    if (!corpus().ready) return;
    const auto& tiles = corpus().byState[size_t(state.range(0))];
    const uint64_t rows = (tiles.size() + kFrameColumns - 1) / kFrameColumns;
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(kFrameColumns * 64, rows * 64, kFrameColumns * 64 * 4);
    QVDecoder* decoder = QVDecoderCreateWithThreadCount(format, format, uint32_t(state.range(1)));
    std::vector<const uint8_t*> data;
    std::vector<uint32_t> lengths;
    for (const EncodedTile& t : tiles) {
        data.push_back(t.bytes.data());
        lengths.push_back(uint32_t(t.bytes.size()));
    }
    for (auto _ : state) QVDecoderPushTiles(decoder, data.data(), lengths.data(), uint32_t(data.size()));
    QVDecoderFree(decoder);
    const uint32_t workers = state.range(1) ? uint32_t(state.range(1)) : std::thread::hardware_concurrency();
    state.SetLabel(std::to_string(workers) + " workers");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tiles.size()));
}

BENCHMARK(BM_DecodeTile)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}});
BENCHMARK(BM_DecodeTileWhereItLies)->DenseRange(0, 4)->UseManualTime();
BENCHMARK(BM_HuffmanTile)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});
BENCHMARK(BM_YCoCgToBgra)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_InverseDCTPlane)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_DecodeFrame)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 0}})->UseRealTime();

}  // namespace
