#pragma once
// The screen a capture engine records, and where the cursor falls in the captured tile grid.
// Plain values and pure functions; thread-safe.
#include <DravelCodec/QVCodecTypes.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Base/Geometry.h>

#include <cstdint>

struct QVCaptureScreen {
    // The display's number (Platform/Display's DisplayID).
    uint32_t displayID = 0;
    // The screen in global points, origin at the top left.
    Platform::Rect frame;
    // Pixels per point.
    double backingScaleFactor = 1;
};

// Tiles per side of a capture size: ceil(side / 64), in single precision as the codec computes it.
QVFrameNumTiles QVCaptureTileGrid(uint64_t width, uint64_t height);

// The tile under the cursor. cursor and sourceRect are in points of the screen (origin at its
// top left); the offset from the source origin is scaled by capture size / source size, so the
// tile is right whatever the screen's scale. Limited to the grid: a cursor outside the captured
// area gives the nearest edge tile. (0, 0) for an empty grid.
Codec::Coord QVCursorTile(Platform::Point cursor, const Platform::Rect& sourceRect, uint64_t captureWidth,
                          uint64_t captureHeight);

// What both capture engines ask of the display stream: the screen's display, the source
// rectangle turned from points into display pixels, the capture size, the cursor drawn in and
// three buffers in flight.
Platform::Display::DisplayStreamConfig QVCaptureStreamConfig(const QVCaptureScreen& screen, const Platform::Rect& sourceRect,
                                                             uint64_t width, uint64_t height);
