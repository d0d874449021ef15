#include "QVTileCoder.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QVCodecPack.h"

namespace {

void logToStandardError(const char* line) { std::fprintf(stderr, "%s\n", line); }

// Decoding threads read it while a test or tool may swap it.
std::atomic<QVTileCoderLogHandler> gLogHandler{logToStandardError};

}  // namespace

void QVTileCoderSetLogHandler(QVTileCoderLogHandler handler) { gLogHandler.store(handler); }

void QVTileCoderLog(const char* format, ...) {
    const QVTileCoderLogHandler handler = gLogHandler.load();
    if (!handler) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    handler(line);
}

const char* QVTileDecodeResultDescription(QVTileDecodeResult result) {
    switch (result) {
    case QVTileDecodeResult::Decoded: return "decoded";
    case QVTileDecodeResult::TooShort: return "shorter than its header";
    case QVTileDecodeResult::BadScale: return "invalid scale";
    case QVTileDecodeResult::BadQTable: return "Q-table slot not loaded";
    case QVTileDecodeResult::NotInitialised: return "Huffman tables not initialised";
    case QVTileDecodeResult::CorruptBody: return "corrupt or oversized body";
    case QVTileDecodeResult::TruncatedStream: return "coefficient stream runs out";
    }
    return "unknown";
}

void QVCreateTileI(int32_t column, int32_t row, const uint8_t* pixels, uint32_t generation, bool lastTile,
                   QVTileI* tile) {
    QVInitBufferTileRGBA(&tile->buffer);
    tile->column = uint8_t(column);
    tile->row = uint8_t(row);
    tile->generation = generation;
    tile->lastTile = lastTile;
    if (pixels) std::memcpy(tile->buffer.data, pixels, sizeof tile->buffer.data);
}

QVFrameI QVCreateFrameI(QVFrameNumTiles numTiles) {
    QVFrameI frame{nullptr, {0, 0}};
    if (numTiles.tilesX == 0) return QVFrameI{nullptr, numTiles};
    if (numTiles.tilesX > QVMaxTilesPerSide || numTiles.tilesY > QVMaxTilesPerSide)
        return frame;
    auto** columns = static_cast<QVTileI**>(std::calloc(numTiles.tilesX, sizeof(QVTileI*)));
    if (!columns) return frame;
    for (uint32_t x = 0; x < numTiles.tilesX; ++x) {
        columns[x] = static_cast<QVTileI*>(std::calloc(numTiles.tilesY ? numTiles.tilesY : 1, sizeof(QVTileI)));
        if (!columns[x]) {
            QVFrameI partial{columns, {x, numTiles.tilesY}};
            QVDestroyFrameI(&partial);
            return frame;
        }
        for (uint32_t y = 0; y < numTiles.tilesY; ++y) QVCreateTileI(int32_t(x), int32_t(y), nullptr, 0, false, &columns[x][y]);
    }
    frame.columns = columns;
    frame.numTiles = numTiles;
    return frame;
}

void QVDestroyFrameI(QVFrameI* frame) {
    if (!frame || !frame->columns) return;
    for (uint32_t x = 0; x < frame->numTiles.tilesX; ++x) std::free(frame->columns[x]);
    std::free(frame->columns);
    frame->columns = nullptr;
    frame->numTiles = {0, 0};
}

const uint8_t* QVDecodeTileHeader(const uint8_t* data, QVTileBase* tile) {
    uint8_t flags = 0, qtable = 0;
    const uint8_t* p = Codec::QVUnpacki8(data, &flags);
    p = Codec::QVUnpacki8(p, &tile->column);
    p = Codec::QVUnpacki8(p, &tile->row);
    p = Codec::QVUnpacki8(p, &qtable);
    p = Codec::QVUnpacki32(p, &tile->generation);
    tile->lastTile = (flags >> 7) & 1;
    tile->chroma = (flags >> 6) & 1;
    tile->reserved = (flags >> 4) & 3;
    tile->scale = flags & 0x0F;
    tile->qtable = qtable;
    return p;
}

const uint8_t* QVDecodeTileHeaderChecked(const uint8_t* data, uint64_t length, QVTileBase* tile) {
    if (!data || length < QVTileHeaderSize) return nullptr;
    return QVDecodeTileHeader(data, tile);
}

uint32_t QVTileLumaSide(uint32_t scale) {
    switch (scale) {
    case 1: return 64;
    case 2: return 32;
    case 3: return 24;
    case 4: return 16;
    case 8: return 8;
    default: return 0;
    }
}
