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
#include "QVTileLengths.h"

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

// The three planes a tuple codes: work's luma and chroma, their sides, and whether luma.
struct Plane {
    const uint8_t* samples;
    uint32_t side;
    uint8_t isLuma;
};
struct Planes {
    Plane plane[3];
};

// Scales and converts the picture into work's planes for tuples of quality's scale and chroma.
// Scaled tuples need the picture packed: one outside the tile's buffer is cut into it first.
Planes preparePlanes(Source& source, QVTileI& tile, const QVQualityTuple& quality, Workspace& work) {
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
    return Planes{{{work.y, n, 1}, {work.co, m, 0}, {work.cg, m, 0}}};
}

const float* forwardTable(const Plane& plane, uint32_t qtable) {
    const QVQTableSet& tables = QVQTables();
    return plane.isLuma ? tables.forwardLuma[qtable] : tables.forwardChroma[qtable];
}

// Compresses the first length bytes of work.stream into work.body; the body length, or nothing
// when it does not fit.
std::optional<size_t> compressStream(Workspace& work, size_t length) {
    const int body = fastlz_compress_level(kFastLZLevel, work.stream, int(length), work.body);
    if (body <= 0 || size_t(body) > QVTileMaxEncodedBody) return std::nullopt;
    return size_t(body);
}

// Codes the picture at one tuple into work.body; the body length, or nothing when it does not fit.
std::optional<size_t> encodeBody(Source& source, QVTileI& tile, const QVQualityTuple& quality, Workspace& work) {
    const Planes planes = preparePlanes(source, tile, quality, work);
    size_t length = 0;
    for (const Plane& plane : planes.plane) {
        const size_t room = sizeof work.stream - length;
        const size_t written = QVBlockTransformDCT(plane.samples, int32_t(plane.side), int32_t(plane.side),
                                                   forwardTable(plane, quality.qtable), work.stream + length, room,
                                                   plane.isLuma);
        if (written > room) return std::nullopt;
        length += written;
    }
    return compressStream(work, length);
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

namespace {

// Cuts block (bx, by) of the plane into block widened and transforms it, but a uniform block,
// whose sample stays in block[0]: true for that.
bool transformBlock(const QVCodecKernels& kernels, int32_t bx, int32_t by, size_t width, const uint8_t* plane,
                    int16_t* block) {
    if (kernels.cutBlockWidened(bx, by, width, plane, block)) return true;
    kernels.forwardDCT(block);
    return false;
}

// Quantises a transformed block in place (a uniform one to its DC, coded with end-of-block);
// the non-zero mask for the coder.
uint64_t quantizeBlock(const QVCodecKernels& kernels, int16_t* block, bool uniform, const float* forward) {
    if (!uniform) return kernels.quantizeNonZero(block, forward);
    block[0] = uniformDC(uint8_t(block[0]), forward[0]);
    return 0;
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
        const bool uniform = transformBlock(kernels, bx, by, size_t(width), plane, block);
        nonZero[pending] = quantizeBlock(kernels, block, uniform, forward);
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

namespace {

// A tile's planes for one scale and chroma, transformed once for all its tuples: a plane of a
// tile has at most 64 blocks, so QVBlockTransformDCT codes it in one batch, as here.
struct TransformedPlanes {
    alignas(32) int16_t blocks[3][64 * 64];
    uint64_t uniform[3];
    size_t count[3];
};

void transformPlanes(const Planes& planes, TransformedPlanes& out) {
    const QVCodecKernels& kernels = QVKernels();
    for (size_t p = 0; p < 3; ++p) {
        const Plane& plane = planes.plane[p];
        size_t b = 0;
        out.uniform[p] = 0;
        QVForEachPlaneBlock(int32_t(plane.side), int32_t(plane.side), [&](int32_t bx, int32_t by) {
            if (transformBlock(kernels, bx, by, plane.side, plane.samples, out.blocks[p] + 64 * b))
                out.uniform[p] |= uint64_t{1} << b;
            ++b;
            return true;
        });
        out.count[p] = b;
    }
}

// The body length at qtable from the transformed planes, as encodeBody gives it.
std::optional<size_t> encodeTransformed(const Planes& planes, const TransformedPlanes& transformed, uint32_t qtable,
                                        Workspace& work) {
    const QVCodecKernels& kernels = QVKernels();
    alignas(32) int16_t blocks[64 * 64];
    uint64_t nonZero[64];
    size_t length = 0;
    for (size_t p = 0; p < 3; ++p) {
        const Plane& plane = planes.plane[p];
        const float* forward = forwardTable(plane, qtable);
        const size_t count = transformed.count[p];
        std::memcpy(blocks, transformed.blocks[p], count * 64 * sizeof blocks[0]);
        for (size_t b = 0; b < count; ++b)
            nonZero[b] = quantizeBlock(kernels, blocks + 64 * b, (transformed.uniform[p] >> b) & 1, forward);
        const size_t room = sizeof work.stream - length;
        QVBitWriter writer(work.stream + length, room);
        kernels.encodeBlocks(plane.isLuma ? 0 : 1, blocks, nonZero, count, &writer, 0);
        FlushCode(&writer);
        if (writer.written > room) return std::nullopt;
        length += writer.written;
    }
    return compressStream(work, length);
}

}  // namespace

uint64_t QVEncodedLengthAtState(QVTileI* tile, QVQualityState state) {
    QVCompressedTile* encoded = QVEncodeTileI(tile, QVQQualityTupleFromQualityState(state));
    const uint64_t length = encoded ? encoded->length : 0;
    QVCompressedTileFree(encoded);
    return length;
}

void QVEncodedLengthsAtStates(QVTileI* tile, uint64_t* lengths, QVQualityState skipped) {
    Workspace work;
    TransformedPlanes transformed;
    bool done[QVQualityStateCount] = {};
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
        if (done[s]) continue;
        const QVQualityTuple first = QVQQualityTupleFromQualityState(s);
        // The states of s's scale and chroma share the scaling, conversion and transforms.
        QVQualityState group[QVQualityStateCount];
        size_t members = 0;
        for (QVQualityState t = s; t < QVQualityStateCount; ++t) {
            const QVQualityTuple tuple = QVQQualityTupleFromQualityState(t);
            if (tuple.scale != first.scale || tuple.chroma != first.chroma) continue;
            done[t] = true;
            lengths[t] = 0;
            if (t != skipped) group[members++] = t;
        }
        if (members == 0) continue;
        if (members == 1 || !tile || !validTuple(first) || !pJPEG_E) {
            for (size_t i = 0; i < members; ++i) lengths[group[i]] = QVEncodedLengthAtState(tile, group[i]);
            continue;
        }
        Source source{tile->buffer.data, 64 * 4};
        const Planes planes = preparePlanes(source, *tile, first, work);
        transformPlanes(planes, transformed);
        for (size_t i = 0; i < members; ++i) {
            const QVQualityTuple tuple = QVQQualityTupleFromQualityState(group[i]);
            const std::optional<size_t> body =
                validTuple(tuple) ? encodeTransformed(planes, transformed, tuple.qtable, work) : std::nullopt;
            // One that does not fit falls back to a coarser tuple, as the encoder does.
            lengths[group[i]] = body ? *body + QVTileHeaderSize : QVEncodedLengthAtState(tile, group[i]);
        }
    }
}
