#include "QVCaptureScreen.h"

#include <cmath>

QVFrameNumTiles QVCaptureTileGrid(uint64_t width, uint64_t height) {
    return QVCalculateFrameNumTiles(float(width), float(height));
}

namespace {

// The tile index along one axis, limited to 0 ... tiles - 1.
uint32_t tileAlong(double cursor, double sourceOrigin, double sourceExtent, uint64_t captureExtent,
                   uint32_t tiles) {
    if (tiles == 0) return 0;
    const double scale = sourceExtent > 0 ? double(captureExtent) / sourceExtent : 1.0;
    const double pixel = (cursor - sourceOrigin) * scale;
    // NaN and negative offsets land on the first tile.
    if (!(pixel > 0)) return 0;
    const double tile = std::floor(pixel / QVTileSide);
    return tile >= double(tiles - 1) ? tiles - 1 : uint32_t(tile);
}

}  // namespace

Codec::Coord QVCursorTile(Platform::Point cursor, const Platform::Rect& sourceRect, uint64_t captureWidth,
                          uint64_t captureHeight) {
    const QVFrameNumTiles grid = QVCaptureTileGrid(captureWidth, captureHeight);
    return {tileAlong(cursor.x, sourceRect.origin.x, sourceRect.size.width, captureWidth, grid.tilesX),
            tileAlong(cursor.y, sourceRect.origin.y, sourceRect.size.height, captureHeight, grid.tilesY)};
}

Platform::Display::DisplayStreamConfig QVCaptureStreamConfig(const QVCaptureScreen& screen, const Platform::Rect& sourceRect,
                                                             uint64_t width, uint64_t height) {
    const double scale = screen.backingScaleFactor > 0 ? screen.backingScaleFactor : 1.0;
    Platform::Display::DisplayStreamConfig config;
    config.display = screen.displayID;
    config.outputWidth = width;
    config.outputHeight = height;
    config.options.showCursor = true;
    config.options.queueDepth = 3;
    config.options.sourceRect = Platform::makeRect(sourceRect.origin.x * scale, sourceRect.origin.y * scale,
                                                   sourceRect.size.width * scale, sourceRect.size.height * scale);
    return config;
}
