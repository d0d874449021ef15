#pragma once
// Per-tile change counts between two BGRA frames: for every 64 x 64 tile, the number of pixels
// whose B, G or R byte differs (the fourth byte is ignored). Stateless; any thread.
//
// QVTileDiffScalar is the reference; QVTileDiff runs the fastest variant this processor offers,
// picked once, with results equal to the reference's.
#include <cstddef>
#include <cstdint>

struct QVTileDiffInput {
    const uint8_t* current = nullptr;
    size_t currentBytesPerRow = 0;
    const uint8_t* previous = nullptr;
    size_t previousBytesPerRow = 0;
    uint64_t width = 0;
    uint64_t height = 0;
};

// Adds each tile's count to results[row * numTilesX + column], numTilesX = ceil(width / 64),
// over ceil(height / 64) rows of tiles. The caller provides that many words.
void QVTileDiffScalar(const QVTileDiffInput& input, uint32_t* results);
void QVTileDiff(const QVTileDiffInput& input, uint32_t* results);
// The variant QVTileDiff runs ("avx2", "sse2" or "scalar").
const char* QVTileDiffVariant();

// Every variant by name, so each can be checked against the reference on any machine that runs
// it. False (results untouched) for a variant this processor or build does not offer.
bool QVTileDiffWithVariant(const char* name, const QVTileDiffInput& input, uint32_t* results);
