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

// Frees the data and the record; nothing for null.
void QVCompressedTileFree(QVCompressedTile* tile);
