#pragma once
// Tile quality states and the per-tile state grid of the tile scheduler.
//
// A QVFrameState belongs to one scheduler and has no lock; the compressor serialises planning.

#include <DravelCodec/QVCodecTypes.h>

#include <cstdint>

// Tile quality level, 0 (best) to 8 (most compressed).
using QVQualityState = uint32_t;

inline constexpr QVQualityState QVQualityStateCount = 9;

// The tuple of a state; any value outside 0...8 yields (1, 3, yes). State 9 also prints a soft assertion.
QVQualityTuple QVQQualityTupleFromQualityState(QVQualityState state);
// The display name of a state ("High" ... "4x"), "Unknown" outside 0...8. State 9 also prints a soft assertion.
const char* QVQualityStateToString(QVQualityState state);

// What the scheduler remembers of one tile.
struct QVFrameStateEntry {
    uint32_t generation;
    QVQualityState qualityState;
};

struct QVFrameState {
    QVFrameStateEntry* entries;  // tilesX * tilesY, row-major
    uint32_t tilesX;
    uint32_t tilesY;
};

// A grid with every entry {0, 0}; null for grids wider or taller than 256 tiles.
QVFrameState* QVFrameState_New(QVFrameNumTiles numTiles);
void QVFrameState_Free(QVFrameState* grid);
// Coordinates outside the grid read as {0, 0} and are not stored.
QVFrameStateEntry QVFrameState_GetStateAtXY(const QVFrameState* grid, uint32_t x, uint32_t y);
void QVFrameState_SetStateAtXY(QVFrameState* grid, QVFrameStateEntry entry, uint32_t x, uint32_t y);
// "Tile states:\n", then one line per row of "%d\t" quality states.
void QVFrameState_Print(const QVFrameState* grid);
