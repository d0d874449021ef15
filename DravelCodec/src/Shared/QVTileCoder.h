#pragma once
// The compressed tile and the tile coder.
//
// A compressed tile is an 8-byte header and one FastLZ block (level 1) holding the coefficient
// stream: the Y, Co and Cg planes' Huffman-coded 8x8 blocks, each plane padded to a byte.
//   byte 0: bit 7 end of frame, bit 6 chroma subsampled, bits 5-4 reserved, bits 3-0 scale
//   byte 1: column, byte 2: row, byte 3: Q-table slot, bytes 4-7: generation (little-endian)
//
// Encoding and decoding are re-entrant: working buffers live on the caller's stack and the Q
// tables and Huffman tables (QVInitQTables, QVHuffInitEncode / QVHuffInitDecode) are only read;
// they must be set up before the first tile and stay unchanged while tiles are coded.
#include <DravelCodec/QVBufferTile.h>
#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVCompressedTile.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t QVTileHeaderSize = 8;
// Largest coefficient stream and FastLZ body the encoder writes.
inline constexpr size_t QVTileMaxEncodedStream = 13312;
inline constexpr size_t QVTileMaxEncodedBody = 13312;
inline constexpr size_t QVTileOutputBlockSize = QVTileHeaderSize + QVTileMaxEncodedBody;
// Largest coefficient stream a decoder accepts.
inline constexpr size_t QVTileMaxDecodedStream = 15360;

struct QVTileBase {
    uint8_t column;
    uint8_t row;
    uint32_t qtable;
    uint32_t scale;
    bool chroma;  // chroma planes halved
    uint32_t generation;
    uint32_t reserved;  // header bits 5-4 as read
    bool lastTile;      // end of frame
};

// One tile being coded: header fields and a 64x64 BGRA buffer.
struct QVTileI : QVTileBase {
    QVBufferTile buffer;
};

// The decoder's grid of tiles: columns[x][y] is the tile at column x, row y.
struct QVFrameI {
    QVTileI** columns;
    QVFrameNumTiles numTiles;
};

enum class QVTileDecodeResult {
    Decoded,
    TooShort,         // fewer than 8 bytes: nothing read
    BadScale,         // scale not 1, 2, 3, 4 or 8
    BadQTable,        // slot not filled by the configuration
    NotInitialised,   // no Huffman decoder tables
    CorruptBody,      // not a FastLZ block, or more than 15,360 bytes of stream
    TruncatedStream,  // a plane needs bits beyond the stream
};
const char* QVTileDecodeResultDescription(QVTileDecodeResult result);

// Where refused tiles are reported; the default writes one line to standard error, null is silent.
using QVTileCoderLogHandler = void (*)(const char* line);
void QVTileCoderSetLogHandler(QVTileCoderLogHandler handler);
void QVTileCoderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets up the 64x64 BGRA buffer header, column and row (low 8 bits), generation and lastTile,
// and copies 16,384 bytes of pixels unless pixels is null. Other fields are kept.
void QVCreateTileI(int32_t column, int32_t row, const uint8_t* pixels, uint32_t generation, bool lastTile,
                   QVTileI* tile);
// A zero-filled grid; every tile has its buffer header, column and row. Grids wider or taller
// than 256 tiles, or a failed allocation, give an empty grid (no columns, 0 x 0).
QVFrameI QVCreateFrameI(QVFrameNumTiles numTiles);
void QVDestroyFrameI(QVFrameI* frame);

// Reads the 8 header bytes into tile; returns data + 8. The caller guarantees 8 readable bytes.
const uint8_t* QVDecodeTileHeader(const uint8_t* data, QVTileBase* tile);
// The same for a tile of length bytes: null, and tile untouched, when length is below 8.
const uint8_t* QVDecodeTileHeaderChecked(const uint8_t* data, uint64_t length, QVTileBase* tile);

// Side of the coded luma picture for a scale: 64 / scale, 24 for scale 3, 0 for an invalid scale.
uint32_t QVTileLumaSide(uint32_t scale);

// Encodes the tile's pixels at the quality tuple and returns a new compressed tile. When the
// stream or body would not fit the encoder's limits, the tile is coded again at the next
// coarser quality state; the tuple actually used is stored into the tile record. Null for a
// tuple with an invalid scale or a slot the configuration did not fill (the decoder would refuse
// the tile), or when memory runs out.
QVCompressedTile* QVEncodeTileI(QVTileI* tile, QVQualityTuple quality);
// The same for the 64x64 BGRA pixels at pixels, rows stride bytes apart (at least 256): a whole
// tile inside a frame, coded where it lies. The record gives the header fields and takes the tuple
// used; its buffer serves as scratch for scaled tuples. The same bytes as QVEncodeTileI on a copy.
QVCompressedTile* QVEncodeTileIFromPicture(const uint8_t* pixels, uint64_t stride, QVTileI* tile,
                                           QVQualityTuple quality);

// Decodes a compressed tile of length bytes into the record: the header fields whenever there
// are 8 bytes, the pixels only when the whole tile decodes; a refused tile leaves them untouched
// and is logged.
QVTileDecodeResult QVDecodeTileI(const uint8_t* data, uint64_t length, QVTileI* tile);
// The same into the 64x64 BGRA pixels at pixels of a picture whose rows are stride bytes apart
// (at least 256): a whole tile inside a frame, decoded where it lies. The same pixels as
// QVDecodeTileI and a paste; a refused tile leaves them untouched.
QVTileDecodeResult QVDecodeTileIToPicture(const uint8_t* data, uint64_t length, uint8_t* pixels, uint64_t stride,
                                          QVTileBase* tile);

// Calls block(bx, by) for the 8x8 blocks of a width x height plane in raster order: ceil(width / 8)
// blocks a row, ceil(height / 8) rows; stops early when block returns false.
template <class Block>
void QVForEachPlaneBlock(int32_t width, int32_t height, Block block) {
    const int32_t blocksX = (width + 7) / 8, blocksY = (height + 7) / 8;
    for (int32_t by = 0; by < blocksY; ++by)
        for (int32_t bx = 0; bx < blocksX; ++bx)
            if (!block(bx, by)) return;
}

// Codes a width x height plane (blocks in raster order, DC predicted from block to block) into
// out, writing at most outCapacity bytes. Returns the bytes the plane needs, which exceeds
// outCapacity when it did not fit. Bytes of out past the returned length are scratch: the coder
// may have written anything there.
size_t QVBlockTransformDCT(const uint8_t* plane, int32_t width, int32_t height, const float* forward, uint8_t* out,
                           uint64_t outCapacity, uint8_t isLuma);
// The same bytes from the scalar reference kernels, one step after the other.
size_t QVBlockTransformDCTReference(const uint8_t* plane, int32_t width, int32_t height, const float* forward,
                                    uint8_t* out, uint64_t outCapacity, uint8_t isLuma);
// Decodes one plane from the first length bytes of stream into out (at least 64 x 64 samples;
// later blocks overwrite where blocks overlap). With an accumulator, each block's coefficients
// are added to its next 64 and stored back. Returns the bytes consumed, rounded up; more than
// length when the stream ran out (the plane is then incomplete).
size_t QVBlockTransformIDCT(const uint8_t* stream, uint64_t length, int32_t width, int32_t height,
                            const int16_t* inverse, int16_t* accumulator, uint8_t* out, uint8_t isLuma);
