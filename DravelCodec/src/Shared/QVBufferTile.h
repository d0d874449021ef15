#pragma once
// A square picture with a small header: packed BGRA (rows of side * 4 bytes) or three YCoCg
// planes of side * side bytes each. The storage always has room for a 64x64 BGRA tile.
#include <cstdint>

struct QVBufferTile {
    uint64_t byteSize;  // bytes of picture data in use
    uint64_t side;      // width and height in pixels
    uint32_t format;    // QVBufferFormatBGRA or QVBufferFormatYCoCg
    alignas(16) uint8_t data[64 * 64 * 4];
};

inline constexpr uint32_t QVBufferFormatBGRA = 0;
inline constexpr uint32_t QVBufferFormatYCoCg = 1;

// Header-only initialisers: byteSize, side and format; the picture data is left as it is.
void QVInitBuffer8x8YCoCg(QVBufferTile* buffer);
void QVInitBuffer8x8RGBA(QVBufferTile* buffer);
void QVInitBufferTileYCoCg(QVBufferTile* buffer);
void QVInitBufferTileRGBA(QVBufferTile* buffer);

uint8_t* QVBufferRGBAPlane(QVBufferTile* buffer);
uint8_t* QVBufferYPlane(QVBufferTile* buffer);
uint8_t* QVBufferCoPlane(QVBufferTile* buffer);  // data + side^2
uint8_t* QVBufferCgPlane(QVBufferTile* buffer);  // data + 2 * side^2
uint64_t QVBufferPixelSize(const QVBufferTile* buffer);

inline uint8_t CLAMP_BYTE(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
