#pragma once
// The change map of one captured frame and the iterator that visits its tiles by priority.
//
// A diff has no lock: the capture engine creates it, the compressor plans on it, the owner frees
// it. Coordinates outside the grid read as 0 and are not stored. Grids are at most 256 tiles a
// side (the tile identifiers' limit); larger grids are refused with a null result.

#include <DravelCodec/QVCodecTypes.h>

#include <cstdint>

struct QVFrameDiff {
    uint32_t* pixelsChanged;  // tilesX * tilesY, row-major; 0 = unchanged
    bool ownsPixels;
    uint32_t* priorities;  // tilesX * tilesY, row-major, owned; lower is planned first
    uint32_t tilesX;
    uint32_t tilesY;
    uint32_t dirtyCount;  // non-zero entries of pixelsChanged
};

struct QVFrameDiffIterPair {
    uint32_t x;
    uint32_t y;
};

struct QVFrameDiffIter {
    const QVFrameDiff* diff;
    QVFrameDiffIterPair* order;
    uint32_t* lookup;
    uint32_t position;
};

// A diff owning a copy of the tilesX * tilesY values.
QVFrameDiff* QVFrameDiff_New(const uint32_t* pixelsChanged, uint32_t tilesX, uint32_t tilesY);
// A diff on the caller's array, which must outlive it; the codec may write into the array.
QVFrameDiff* QVFrameDiff_NewNoCopy(uint32_t* pixelsChanged, uint32_t tilesX, uint32_t tilesY);
QVFrameDiff* QVFrameDiff_NewWithValue(uint32_t value, uint32_t tilesX, uint32_t tilesY);
// An owning copy of the change counts; priorities start at zero.
QVFrameDiff* QVFrameDiff_Copy(const QVFrameDiff* diff);
void QVFrameDiff_Free(QVFrameDiff* diff);

uint32_t QVFrameDiff_NumberDirtyBlocks(const QVFrameDiff* diff);
uint32_t QVFrameDiff_GetPixelsChangedAtXY(const QVFrameDiff* diff, uint32_t x, uint32_t y);
void QVFrameDiff_SetPixelsChangedAtXY(QVFrameDiff* diff, uint32_t x, uint32_t y, uint32_t value);
uint32_t QVFrameDiff_GetPriorityAtXY(const QVFrameDiff* diff, uint32_t x, uint32_t y);
void QVFrameDiff_SetPriorityAtXY(QVFrameDiff* diff, uint32_t x, uint32_t y, uint32_t priority);

// Priority = floor(distance to the cursor tile), limited to tilesX * tilesY - 1.
void QVFrameDiff_CalculatePrioritiesCircleLoad(QVFrameDiff* diff, uint32_t cursorX, uint32_t cursorY);
// Priority = y * tilesX + x.
void QVFrameDiff_CalculatePrioritiesRasterLoad(QVFrameDiff* diff);
void QVFrameDiff_Print(const QVFrameDiff* diff);

// Every tile of the diff by ascending priority, ties in row-major order. The order is fixed at
// creation; priorities at or above tilesX * tilesY count as tilesX * tilesY - 1.
QVFrameDiffIter* QVFrameDiffIter_New(const QVFrameDiff* diff);
// True and the next tile, or false (outputs untouched) once every tile has been returned.
bool QVFrameDiffIter_Next(QVFrameDiffIter* iter, uint32_t* x, uint32_t* y);
void QVFrameDiffIter_Free(QVFrameDiffIter* iter);
// Always null.
const QVFrameDiff* QVFrameDiffIter_diff(const QVFrameDiffIter* iter);
