#pragma once
// Small value types shared by the codec library and its callers. All are plain values.

#include <cstdint>
#include <string>

// A size in pixels.
struct QVDimension_t {
    uint64_t width;
    uint64_t height;
};

// A tile coordinate of the encoder interface.
struct QVCoord_t {
    uint32_t x;
    uint32_t y;
};

// The tile grid of a frame: columns and rows.
struct QVFrameNumTiles {
    uint32_t tilesX;
    uint32_t tilesY;
};

// A capture size, the same size times the scale, and the scale.
struct QVDisplaySize {
    QVDimension_t size;
    QVDimension_t nativeSize;
    float scale;
};

// Layout of a BGRA picture in memory.
struct QVDravelFrameFormat {
    uint64_t width;
    uint64_t height;
    uint64_t bytesPerElement;
    uint64_t bytesPerRow;
    uint64_t totalBytes;
};

// How one tile is encoded: Q-table pair slot, down-scale factor, chroma planes halved or not.
struct QVQualityTuple {
    uint32_t qtable;
    uint32_t scale;
    bool chroma;
};

namespace Codec {

// A tile coordinate (column, row).
struct Coord {
    uint32_t x = 0;
    uint32_t y = 0;

    // "(x,y)"
    std::string description() const;
    bool operator==(const Coord&) const = default;
};

}  // namespace Codec

// Tiles are 64x64 pixels.
inline constexpr uint32_t QVTileSide = 64;
// Tile identifiers carry column and row in 8 bits each, so grids are at most 256 tiles a side.
inline constexpr uint32_t QVMaxTilesPerSide = 256;

QVQualityTuple QVQualityTupleMake(uint32_t qtable, uint32_t scale, bool chroma);
// {ceil(width/64), ceil(height/64)}, computed in single precision as callers expect.
QVFrameNumTiles QVCalculateFrameNumTiles(float width, float height);
QVDimension_t QVDimensionMake(uint64_t width, uint64_t height);
QVCoord_t QVCoordMake(uint32_t x, uint32_t y);
// nativeSize = size * scale, each product in single precision truncated toward zero.
QVDisplaySize QVDisplaySizeMake(uint64_t width, uint64_t height, float scale);
QVDravelFrameFormat QVDravelFrameFormatMake(uint64_t width, uint64_t height, uint64_t bytesPerRow);
