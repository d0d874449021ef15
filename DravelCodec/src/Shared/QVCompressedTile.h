#pragma once
// One encoded tile as it leaves the tile coder: the 8-byte tile header and the FastLZ body.
// The record and its data come from the C allocator; whoever takes the tile frees it with
// QVCompressedTileFree.
#include <cstdint>

struct QVCompressedTile {
    uint8_t* data;       // header and body, owned
    uint64_t length;     // body length + 8
    uint32_t messageID;  // the tile's 16-bit message identifier, 0 until the compressor sets it
};

// Where the data of a tile allocated together with its record begins: right after the record.
// The encoder makes its tiles so; records with data of their own are freed as well.
inline uint8_t* QVCompressedTileInlineData(QVCompressedTile* tile) { return reinterpret_cast<uint8_t*>(tile + 1); }

// Frees the data (unless it lies inside the record's allocation) and the record; nothing for null.
void QVCompressedTileFree(QVCompressedTile* tile);
