// Decodes arbitrary bytes as a compressed tile into the tile grid of a 250x190 frame.
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QVCodecKernels.h"

namespace {

struct Setup {
    QVFrameI frame;
    Setup() {
        std::string error;
        auto config = Codec::CodecConfig::fromPath((std::string(DRAVEL_RESOURCE_DIR) + "/qtables.json").c_str(), &error);
        if (!config || !QVInitQTables(*config, &error)) {
            std::fprintf(stderr, "cannot load the Q tables: %s\n", error.c_str());
            std::abort();
        }
        QVHuffInitEncode();
        QVHuffInitDecode();
        QVTileCoderSetLogHandler(nullptr);
        frame = QVCreateFrameI({4, 3});
    }
};

// The first 256 bytes as one block of coefficients and steps: every kernel level's inverse
// transform must give the same samples for any values.
void checkInverseKernelsAgree(const uint8_t* data, size_t size) {
    if (size < 256) return;
    int16_t coefficients[64], steps[64];
    std::memcpy(coefficients, data, sizeof coefficients);
    std::memcpy(steps, data + sizeof coefficients, sizeof steps);
    uint8_t portable[64];
    QVIDCTPortable(coefficients, steps, portable);
    for (QVSIMDLevel level : {QVSIMDLevel::SSE2, QVSIMDLevel::AVX2}) {
        uint8_t out[64];
        QVCodecKernelsFor(level).inverseDCT(coefficients, steps, out);
        if (std::memcmp(out, portable, sizeof out) != 0) {
            std::fprintf(stderr, "inverse transform differs between kernel levels\n");
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    checkInverseKernelsAgree(data, size);
    QVTileBase header{};
    if (!QVDecodeTileHeaderChecked(data, size, &header)) {
        QVTileI scratch{};
        QVDecodeTileI(data, size, &scratch);
        return 0;
    }
    // Most mutated bodies are no longer FastLZ blocks: also read the body as a raw coefficient
    // stream, so the Huffman decoder and inverse transform see arbitrary bits on every input.
    const uint32_t n = QVTileLumaSide(header.scale);
    if (n != 0 && header.qtable < QVQTables().filled) {
        alignas(16) uint8_t plane[64 * 64];
        const uint8_t* body = data + QVTileHeaderSize;
        const size_t length = size - QVTileHeaderSize;
        const size_t used = QVBlockTransformIDCT(body, length, int32_t(n), int32_t(n),
                                                 QVQTables().inverseLuma[header.qtable], nullptr, plane, 1);
        if (used < length) {
            const uint32_t m = header.chroma ? n / 2 : n;
            QVBlockTransformIDCT(body + used, length - used, int32_t(m), int32_t(m),
                                 QVQTables().inverseChroma[header.qtable], nullptr, plane, 0);
        }
    }
    if (header.column >= setup.frame.numTiles.tilesX || header.row >= setup.frame.numTiles.tilesY) return 0;
    QVDecodeTileI(data, size, &setup.frame.columns[header.column][header.row]);
    return 0;
}
