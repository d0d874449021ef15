#include "Frame.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVBufferTile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Codec {

namespace {

constexpr uint64_t kMaxSide = uint64_t{QVMaxTilesPerSide} * QVTileSide;
constexpr size_t kTileStride = QVTileSide * 4;

}  // namespace

Frame::Frame(QVDimension_t size) {
    if (size.width == 0 || size.height == 0 || size.width > kMaxSide || size.height > kMaxSide) return;
    m_pixels = static_cast<uint8_t*>(std::calloc(size.width * size.height, 4));
    if (!m_pixels) return;
    m_size = size;
    m_numTiles = QVCalculateFrameNumTiles(float(size.width), float(size.height));
}

Frame::~Frame() {
    std::free(m_pixels);
}

std::shared_ptr<Frame> Frame::create(QVDimension_t size) {
    auto frame = std::make_shared<Frame>(size);
    return frame->isValid() ? frame : nullptr;
}

void Frame::submitFrameUpdate(const uint8_t* pixels, Coord topLeftTile, QVDimension_t size, uint32_t generation,
                              Coord cursorTile) {
    pastePixels(pixels, topLeftTile, size);
    m_generation = generation;
    m_cursorTile.x = m_numTiles.tilesX ? std::min(cursorTile.x, m_numTiles.tilesX - 1) : 0;
    m_cursorTile.y = m_numTiles.tilesY ? std::min(cursorTile.y, m_numTiles.tilesY - 1) : 0;
}

void Frame::pastePixels(const uint8_t* pixels, Coord topLeftTile, QVDimension_t size) {
    const uint64_t x0 = uint64_t{topLeftTile.x} * QVTileSide;
    const uint64_t y0 = uint64_t{topLeftTile.y} * QVTileSide;
    if (pixels && m_pixels && x0 < m_size.width && y0 < m_size.height) {
        const uint64_t columns = std::min(size.width, m_size.width - x0);
        const uint64_t rows = std::min(size.height, m_size.height - y0);
        QVPaste(uint32_t(x0), int32_t(y0), uint32_t(columns), int64_t(rows), size.width * 4, m_size.width * 4,
                pixels, m_pixels);
    }
}

bool Frame::getBufferTile(Coord tile, QVBufferTile* out) const {
    return getTilePixels(tile, QVBufferRGBAPlane(out));
}

bool Frame::getTilePixels(Coord tile, uint8_t* out) const {
    if (tile.x >= m_numTiles.tilesX || tile.y >= m_numTiles.tilesY) return false;
    const uint64_t x0 = uint64_t{tile.x} * QVTileSide;
    const uint64_t y0 = uint64_t{tile.y} * QVTileSide;
    const size_t stride = m_size.width * 4;
    if (x0 + QVTileSide <= m_size.width && y0 + QVTileSide <= m_size.height) {
        QVCut(uint32_t(x0), int32_t(y0), QVTileSide, QVTileSide, stride, kTileStride, m_pixels, out);
        return true;
    }
    std::memset(out, 0, kTileStride * QVTileSide);
    const uint64_t columns = std::min<uint64_t>(QVTileSide, m_size.width - x0);
    const uint64_t rows = std::min<uint64_t>(QVTileSide, m_size.height - y0);
    QVCut(uint32_t(x0), int32_t(y0), uint32_t(columns), int64_t(rows), stride, kTileStride, m_pixels, out);
    return true;
}

const uint8_t* Frame::wholeTilePixels(Coord tile) const {
    if (tile.x >= m_numTiles.tilesX || tile.y >= m_numTiles.tilesY) return nullptr;
    const uint64_t x0 = uint64_t{tile.x} * QVTileSide;
    const uint64_t y0 = uint64_t{tile.y} * QVTileSide;
    if (x0 + QVTileSide > m_size.width || y0 + QVTileSide > m_size.height) return nullptr;
    return m_pixels + y0 * rowBytes() + x0 * 4;
}

void Frame::prefetchTile(Coord tile) const {
    if (tile.x >= m_numTiles.tilesX || tile.y >= m_numTiles.tilesY) return;
    constexpr size_t kLine = 64;
    const uint64_t x0 = uint64_t{tile.x} * QVTileSide;
    const uint64_t y0 = uint64_t{tile.y} * QVTileSide;
    const size_t stride = m_size.width * 4;
    const size_t rowBytes = std::min<uint64_t>(QVTileSide, m_size.width - x0) * 4;
    const uint64_t rows = std::min<uint64_t>(QVTileSide, m_size.height - y0);
    const uint8_t* row = m_pixels + y0 * stride + x0 * 4;
    for (uint64_t r = 0; r < rows; ++r, row += stride)
        for (size_t offset = 0; offset < rowBytes; offset += kLine) __builtin_prefetch(row + offset);
}

}  // namespace Codec
