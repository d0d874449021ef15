// Tile encoder: down-scale, colour conversion, block transform and Huffman coding, FastLZ.
#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVCodecPack.h>
#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <FastLZ/fastlz.h>

#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr int kBlockSide = 8;
constexpr int kFastLZLevel = 1;
constexpr size_t kPlaneSamples = 64 * 64;

// A uniform block's DC: (64 * p - 8192) * forward[0], truncated toward zero, saturated.
int16_t uniformDC(uint8_t sample, float forward) {
    const float dc = std::trunc(float(int16_t(64 * int(sample) - 8192)) * forward);
    if (!(dc >= -32768.0f)) return -32768;
    return dc > 32767.0f ? int16_t(32767) : int16_t(dc);
}

struct Workspace {
    alignas(16) uint8_t picture[64 * 64 * 4];
    alignas(16) uint8_t y[kPlaneSamples];
    alignas(16) uint8_t co[kPlaneSamples];
    alignas(16) uint8_t cg[kPlaneSamples];
    uint8_t stream[QVTileMaxEncodedStream];
    // FastLZ may expand incompressible input by 5 %.
    uint8_t body[fastlz_bound(QVTileMaxEncodedStream)];
};

// The decoder's own checks: a known scale and a slot the configuration loaded (an unloaded
// slot's steps saturate every coefficient, and the decoder refuses the tile).
bool validTuple(const QVQualityTuple& quality) {
    return QVTileLumaSide(quality.scale) != 0 && quality.qtable < QVQTables().filled;
}

// The 64x64 BGRA picture being coded: rows stride bytes apart, inside a frame or a tile buffer.
struct Source {
    const uint8_t* pixels;
    uint64_t stride;
};

// Codes the picture at one tuple into work.body; the body length, or nothing when it does not fit.
// Scaled tuples need the picture packed: one outside the tile's buffer is cut into it first.
std::optional<size_t> encodeBody(Source& source, QVTileI& tile, const QVQualityTuple& quality, Workspace& work) {
    const uint32_t n = QVTileLumaSide(quality.scale);
    const uint32_t m = quality.chroma ? n / 2 : n;
    constexpr uint64_t kTileStride = 64 * 4;
    const uint8_t* pixels = source.pixels;
    uint64_t stride = source.stride;
    if (quality.scale >= 2) {
        if (source.pixels != tile.buffer.data || source.stride != kTileStride) {
            for (uint32_t r = 0; r < 64; ++r)
                std::memcpy(tile.buffer.data + r * kTileStride, source.pixels + r * source.stride, kTileStride);
            source = Source{tile.buffer.data, kTileStride};
        }
        QVScaleDownBlock(tile.buffer.data, 64, int32_t(quality.scale), work.picture);
        pixels = work.picture;
        stride = uint64_t(n) * 4;
    }
    // The blocks of a 12x12 or 4x4 chroma plane run past its samples, but never past the square
    // of whole blocks: that stretch is zeroed so they read no stale memory.
    const auto zeroPastPlane = [](uint8_t* plane, uint32_t side) {
        const size_t blocksSide = (side + 7) / 8 * 8;
        std::memset(plane + size_t(side) * side, 0, blocksSide * blocksSide - size_t(side) * side);
    };
    zeroPastPlane(work.y, n);
    zeroPastPlane(work.co, m);
    zeroPastPlane(work.cg, m);
    if (quality.chroma)
        QVBgraToYCoCgConversionDownsampleStrided(pixels, stride, work.y, work.co, work.cg, n);
    else
        QVBgraToYCoCgConversionStrided(pixels, stride, work.y, work.co, work.cg, n);

    const QVQTableSet& tables = QVQTables();
    const struct {
        const uint8_t* plane;
        uint32_t side;
        const float* forward;
        uint8_t isLuma;
    } planes[] = {{work.y, n, tables.forwardLuma[quality.qtable], 1},
                  {work.co, m, tables.forwardChroma[quality.qtable], 0},
                  {work.cg, m, tables.forwardChroma[quality.qtable], 0}};
    size_t length = 0;
    for (const auto& plane : planes) {
        const size_t room = sizeof work.stream - length;
        const size_t written = QVBlockTransformDCT(plane.plane, int32_t(plane.side), int32_t(plane.side), plane.forward,
                                                   work.stream + length, room, plane.isLuma);
        if (written > room) return std::nullopt;
        length += written;
    }
    const int body = fastlz_compress_level(kFastLZLevel, work.stream, int(length), work.body);
    if (body <= 0 || size_t(body) > QVTileMaxEncodedBody) return std::nullopt;
    return size_t(body);
}

// The next coarser tuple of the quality states, or nothing past the coarsest.
std::optional<QVQualityTuple> coarserTuple(const QVQualityTuple& quality) {
    for (QVQualityState s = 0; s + 1 < QVQualityStateCount; ++s) {
        const QVQualityTuple t = QVQQualityTupleFromQualityState(s);
        if (t.qtable == quality.qtable && t.scale == quality.scale && t.chroma == quality.chroma)
            return QVQQualityTupleFromQualityState(s + 1);
    }
    // Not a state's tuple: full-size tuples fall back to the first half-size state.
    if (quality.scale == 1) return QVQQualityTupleFromQualityState(4);
    return std::nullopt;
}

}  // namespace

namespace {

// Blocks in raster order through one writer, each coded by codeBlock(bx, by, writer, dc), which
// returns the next block's DC predictor.
template <class CodeBlock>
size_t codePlane(int32_t width, int32_t height, uint8_t* out, uint64_t outCapacity, CodeBlock codeBlock) {
    QVBitWriter writer(out, size_t(outCapacity));
    int32_t dc = 0;
    QVForEachPlaneBlock(width, height, [&](int32_t bx, int32_t by) {
        dc = codeBlock(bx, by, &writer, dc);
        return true;
    });
    FlushCode(&writer);
    return writer.written;
}

}  // namespace

size_t QVBlockTransformDCT(const uint8_t* plane, int32_t width, int32_t height, const float* forward, uint8_t* out,
                           uint64_t outCapacity, uint8_t isLuma) {
    const int32_t tableSet = isLuma ? 0 : 1;
    const QVCodecKernels& kernels = QVKernels();
    // A batch of blocks (a whole plane of a tile) is transformed first, each kernel in a tight
    // loop, then coded in one pass that keeps the bit writer in registers. The samples are widened
    // once and transformed in place; the quantiser's non-zero mask goes straight to the coder.
    constexpr size_t kBatch = 64;
    alignas(32) int16_t blocks[kBatch * 64];
    uint64_t nonZero[kBatch];
    size_t pending = 0;
    QVBitWriter writer(out, size_t(outCapacity));
    int32_t dc = 0;
    const auto code = [&] {
        dc = kernels.encodeBlocks(tableSet, blocks, nonZero, pending, &writer, dc);
        pending = 0;
    };
    QVForEachPlaneBlock(width, height, [&](int32_t bx, int32_t by) {
        int16_t* const block = blocks + 64 * pending;
        if (kernels.cutBlockWidened(bx, by, size_t(width), plane, block)) {
            block[0] = uniformDC(uint8_t(block[0]), forward[0]);
            nonZero[pending] = 0;  // coded as DC and end-of-block
        } else {
            kernels.forwardDCT(block);
            nonZero[pending] = kernels.quantizeNonZero(block, forward);
        }
        if (++pending == kBatch) code();
        return true;
    });
    if (pending > 0) code();
    FlushCode(&writer);
    return writer.written;
}

size_t QVBlockTransformDCTReference(const uint8_t* plane, int32_t width, int32_t height, const float* forward,
                                    uint8_t* out, uint64_t outCapacity, uint8_t isLuma) {
    const int32_t tableSet = isLuma ? 0 : 1;
    return codePlane(width, height, out, outCapacity, [&](int32_t bx, int32_t by, QVBitWriter* writer, int32_t dc) {
        uint8_t samples[64];
        int16_t coefficients[64];
        const bool uniform = QVCutBlock(bx, by, kBlockSide, size_t(width), 1, plane, samples);
        if (uniform) {
            coefficients[0] = uniformDC(samples[0], forward[0]);
        } else {
            QVDCTReference(samples, coefficients);
            QVQuantizeReference(coefficients, forward);
        }
        return JPEGEncodeMCUReference(tableSet, coefficients, writer, dc, uniform);
    });
}

namespace {

QVCompressedTile* encodeTile(Source source, QVTileI* tile, QVQualityTuple quality) {
    if (!tile || !source.pixels || !validTuple(quality) || !pJPEG_E) return nullptr;
    Workspace work;
    std::optional<size_t> body = encodeBody(source, *tile, quality, work);
    while (!body) {
        const std::optional<QVQualityTuple> coarser = coarserTuple(quality);
        if (!coarser || !validTuple(*coarser)) return nullptr;
        quality = *coarser;
        body = encodeBody(source, *tile, quality, work);
    }
    tile->qtable = quality.qtable;
    tile->scale = quality.scale;
    tile->chroma = quality.chroma;

    // The tile's own size rather than the largest block: small tiles then come from the
    // allocator's per-thread cache, and queued tiles hold no unused room. Record and data share
    // one allocation (QVCompressedTileFree knows the layout).
    auto* compressed = static_cast<QVCompressedTile*>(std::malloc(sizeof(QVCompressedTile) + QVTileHeaderSize + *body));
    if (!compressed) return nullptr;
    uint8_t* const data = QVCompressedTileInlineData(compressed);
    const uint8_t flags = uint8_t((tile->lastTile ? 1 : 0) << 7 | (quality.chroma ? 1 : 0) << 6 | (quality.scale & 0x0F));
    uint8_t* p = Codec::QVPacki8(data, flags);
    p = Codec::QVPacki8(p, tile->column);
    p = Codec::QVPacki8(p, tile->row);
    p = Codec::QVPacki8(p, uint8_t(quality.qtable));
    p = Codec::QVPacki32(p, tile->generation);
    std::memcpy(p, work.body, *body);
    *compressed = QVCompressedTile{data, *body + QVTileHeaderSize, 0};
    return compressed;
}

}  // namespace

QVCompressedTile* QVEncodeTileI(QVTileI* tile, QVQualityTuple quality) {
    return encodeTile(Source{tile ? tile->buffer.data : nullptr, 64 * 4}, tile, quality);
}

QVCompressedTile* QVEncodeTileIFromPicture(const uint8_t* pixels, uint64_t stride, QVTileI* tile,
                                           QVQualityTuple quality) {
    if (stride < 64 * 4) return nullptr;
    return encodeTile(Source{pixels, stride}, tile, quality);
}
