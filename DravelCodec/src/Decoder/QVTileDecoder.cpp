// Tile decoder: FastLZ, Huffman decoding and inverse transform, colour conversion, up-scale.
// Nothing in a tile is trusted: every refusal leaves the pixels as they were.
#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <FastLZ/fastlz.h>

#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"
#include "QVTileDecoding.h"

#include <climits>
#include <cstring>

namespace {

constexpr size_t kPlaneSamples = 64 * 64;

QVTileDecodeResult refuse(const QVTileBase& tile, QVTileDecodeResult result) {
    QVTileCoderLog("Tile (%u, %u) refused: %s", unsigned(tile.column), unsigned(tile.row),
                   QVTileDecodeResultDescription(result));
    return result;
}

}  // namespace

size_t QVBlockTransformIDCT(const uint8_t* stream, uint64_t length, int32_t width, int32_t height,
                            const int16_t* inverse, int16_t* accumulator, uint8_t* out, uint8_t isLuma) {
    return QVBlockTransformIDCTWithKernels(stream, length, length, width, height, inverse, accumulator, out, isLuma,
                                           QVKernels());
}

size_t QVBlockTransformIDCTWithKernels(const uint8_t* stream, uint64_t length, uint64_t readable, int32_t width,
                                       int32_t height, const int16_t* inverse, int16_t* accumulator, uint8_t* out,
                                       uint8_t isLuma, const QVCodecKernels& kernels) {
    QVBitReader reader(stream, size_t(length), size_t(readable));
    const int32_t tableSet = isLuma ? 0 : 1;
    const QVPlaneOutput plane{out,
                              width,
                              height,
                              inverse,
                              kernels.inverseDCTToPlane,
                              kernels.inverseDCTFirstRowToPlane,
                              kernels.inverseDCTFirstColumnToPlane};
    if (!accumulator) {
        kernels.decodePlane(&reader, tableSet, plane);
        return reader.bytesConsumed();
    }
    // Aligned copies spare the vector kernels theirs.
    alignas(32) int16_t steps[64];
    std::memcpy(steps, inverse, sizeof steps);
    int32_t dc = 0;
    QVForEachPlaneBlock(width, height, [&](int32_t bx, int32_t by) {
        alignas(32) int16_t coefficients[64];
        // A code that matches nothing leaves the block as decoded so far; running out ends the plane.
        if (kernels.decodeBlock(&reader, coefficients, &dc, tableSet, nullptr) == QVHuffExhausted) return false;
        for (int i = 0; i < 64; ++i) {
            accumulator[i] = int16_t(accumulator[i] + coefficients[i]);
            coefficients[i] = accumulator[i];
        }
        accumulator += 64;
        // The samples go straight to where the block lies in the plane.
        QVTransformPlaneBlock(plane, coefficients, QVCoefficientSpread(coefficients), steps, bx, by);
        return true;
    });
    return reader.bytesConsumed();
}

QVTileDecodeResult QVDecodeTileI(const uint8_t* data, uint64_t length, QVTileI* tile) {
    return QVDecodeTileIWithKernels(data, length, tile, QVKernels());
}

QVTileDecodeResult QVDecodeTileIToPicture(const uint8_t* data, uint64_t length, uint8_t* pixels, uint64_t stride,
                                          QVTileBase* tile) {
    return QVDecodeTileIToPictureWithKernels(data, length, pixels, stride, tile, QVKernels());
}

QVTileDecodeResult QVDecodeTileIWithKernels(const uint8_t* data, uint64_t length, QVTileI* tile,
                                            const QVCodecKernels& kernels) {
    if (!tile) return QVDecodeTileIToPictureWithKernels(data, length, nullptr, 0, nullptr, kernels);
    return QVDecodeTileIToPictureWithKernels(data, length, tile->buffer.data, QVTileSide * 4, tile, kernels);
}

QVTileDecodeResult QVDecodeTileIToPictureWithKernels(const uint8_t* data, uint64_t length, uint8_t* pixels,
                                                     uint64_t stride, QVTileBase* tile,
                                                     const QVCodecKernels& kernels) {
    if (!tile || !pixels || !QVDecodeTileHeaderChecked(data, length, tile)) {
        QVTileCoderLog("Tile refused: %s", QVTileDecodeResultDescription(QVTileDecodeResult::TooShort));
        return QVTileDecodeResult::TooShort;
    }
    const uint32_t n = QVTileLumaSide(tile->scale);
    if (n == 0) return refuse(*tile, QVTileDecodeResult::BadScale);
    const QVQTableSet& tables = QVQTables();
    if (tile->qtable >= tables.filled) return refuse(*tile, QVTileDecodeResult::BadQTable);
    if (!pJPEG_D) return refuse(*tile, QVTileDecodeResult::NotInitialised);

    const uint64_t bodyLength = length - QVTileHeaderSize;
    // Zero bytes after the stream let the Huffman decoder read whole words up to its last block.
    uint8_t stream[QVTileMaxDecodedStream + QVHuffBlockReach];
    const int streamLength = bodyLength > uint64_t(INT_MAX) ? 0
                                                            : fastlz_decompress(data + QVTileHeaderSize, int(bodyLength),
                                                                                stream, int(QVTileMaxDecodedStream));
    if (streamLength <= 0) return refuse(*tile, QVTileDecodeResult::CorruptBody);
    std::memset(stream + streamLength, 0, QVHuffBlockReach);

    const uint32_t m = tile->chroma ? n / 2 : n;
    // Not cleared: a plane is used only when every block was decoded, and its blocks cover every
    // sample of it (at sides 12 and 4 too, where they overlap).
    alignas(16) uint8_t y[kPlaneSamples];
    alignas(16) uint8_t co[kPlaneSamples];
    alignas(16) uint8_t cg[kPlaneSamples];
    const struct {
        uint8_t* plane;
        uint32_t side;
        const int16_t* inverse;
        uint8_t isLuma;
    } planes[] = {{y, n, tables.inverseLuma[tile->qtable], 1},
                  {co, m, tables.inverseChroma[tile->qtable], 0},
                  {cg, m, tables.inverseChroma[tile->qtable], 0}};
    size_t offset = 0;
    for (const auto& plane : planes) {
        const size_t left = size_t(streamLength) - offset;
        const size_t used = QVBlockTransformIDCTWithKernels(stream + offset, left, left + QVHuffBlockReach,
                                                            int32_t(plane.side), int32_t(plane.side), plane.inverse,
                                                            nullptr, plane.plane, plane.isLuma, kernels);
        if (used > left) return refuse(*tile, QVTileDecodeResult::TruncatedStream);
        offset += used;
    }

    // The whole tile decoded: only now are the pixels written. A full-size tile is converted row
    // by row straight into the picture; a scaled one through a small picture and the up-scaler.
    if (tile->scale <= 1) {
        kernels.ycocgToBgraRows(y, co, cg, pixels, stride, n, tile->chroma);
        return QVTileDecodeResult::Decoded;
    }
    alignas(16) uint8_t picture[64 * 64 * 4];
    if (tile->chroma)
        kernels.ycocgToBgraUpsample(y, co, cg, picture, uint64_t(n) * n, n);
    else
        kernels.ycocgToBgra(y, co, cg, picture, uint64_t(n) * n);
    QVScaleUpBlockToPicture(picture, int32_t(tile->scale), pixels, stride);
    return QVTileDecodeResult::Decoded;
}
