#include "Frame.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVBufferTile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Codec {

namespace {

constexpr uint64_t kMaxSide = uint64_t{QVMaxTilesPerSide} * QVTileSide;
constexpr size_t kTileStride = QVTileSide * 4;

// Copies rows with stores that bypass the caches where the rows allow it, then orders them.
void streamRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t bytes, uint64_t rows) {
#if defined(__SSE2__)
    if (bytes % 64 == 0 && reinterpret_cast<uintptr_t>(dst) % 16 == 0 && dstStride % 16 == 0) {
        for (uint64_t r = 0; r < rows; ++r, src += srcStride, dst += dstStride)
            for (size_t i = 0; i < bytes; i += 64) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
            }
        _mm_sfence();
        return;
    }
#endif
    QVPaste(0, 0, uint32_t(bytes / 4), int64_t(rows), srcStride, dstStride, src, dst);
}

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

TileRange Frame::tilesOf(const FrameUpdate& update) const {
    if (!update.pixels || !m_pixels) return {};
    const auto last = [](uint32_t first, uint32_t pixels, uint32_t tiles) {
        return uint32_t(std::min<uint64_t>(tiles, uint64_t{first} + (uint64_t{pixels} + QVTileSide - 1) / QVTileSide));
    };
    TileRange range{update.topLeftTile.x, update.topLeftTile.y, last(update.topLeftTile.x, update.size.width, m_numTiles.tilesX),
                     last(update.topLeftTile.y, update.size.height, m_numTiles.tilesY)};
    if (range.x0 >= range.x1 || range.y0 >= range.y1) return {};
    return range;
}

const uint8_t* Frame::wholeTileOf(const FrameUpdate& update, Coord tile) const {
    const TileRange range = tilesOf(update);
    if (tile.x < range.x0 || tile.x >= range.x1 || tile.y < range.y0 || tile.y >= range.y1 || !wholeTilePixels(tile))
        return nullptr;
    const uint64_t dx = uint64_t{tile.x - range.x0} * QVTileSide, dy = uint64_t{tile.y - range.y0} * QVTileSide;
    if (dx + QVTileSide > update.size.width || dy + QVTileSide > update.size.height) return nullptr;
    return update.pixels + dy * update.rowBytes() + dx * 4;
}

void Frame::pasteTile(const FrameUpdate& update, Coord tile, bool streaming) {
    const TileRange range = tilesOf(update);
    if (tile.x < range.x0 || tile.x >= range.x1 || tile.y < range.y0 || tile.y >= range.y1) return;
    const uint64_t x0 = uint64_t{tile.x} * QVTileSide, y0 = uint64_t{tile.y} * QVTileSide;
    const uint64_t dx = uint64_t{tile.x - range.x0} * QVTileSide, dy = uint64_t{tile.y - range.y0} * QVTileSide;
    const uint64_t columns = std::min({uint64_t{QVTileSide}, update.size.width - dx, m_size.width - x0});
    const uint64_t rows = std::min({uint64_t{QVTileSide}, update.size.height - dy, m_size.height - y0});
    const uint8_t* from = update.pixels + dy * update.rowBytes() + dx * 4;
    uint8_t* to = m_pixels + y0 * rowBytes() + x0 * 4;
    if (streaming)
        streamRows(from, update.rowBytes(), to, rowBytes(), columns * 4, rows);
    else
        QVPaste(0, 0, uint32_t(columns), int64_t(rows), update.rowBytes(), rowBytes(), from, to);
}

void Frame::pasteChangedTiles(const FrameUpdate& update, const uint32_t* changes, uint32_t firstRow, uint32_t endRow,
                              bool streaming) {
    const TileRange range = tilesOf(update);
    const size_t tilesX = m_numTiles.tilesX;
    const uint64_t left = uint64_t{update.topLeftTile.x} * QVTileSide, top = uint64_t{update.topLeftTile.y} * QVTileSide;
    const uint64_t right = std::min<uint64_t>(m_size.width, left + update.size.width);
    const uint64_t bottom = std::min<uint64_t>(m_size.height, top + update.size.height);
    for (uint32_t y = std::max(firstRow, range.y0); y < std::min(endRow, range.y1); ++y) {
        // Runs of changed tiles side by side are pasted a whole pixel row at a time, which the
        // prefetchers follow better than tile after tile.
        for (uint32_t x = range.x0; x < range.x1;) {
            if (changes && changes[y * tilesX + x] == 0) {
                ++x;
                continue;
            }
            uint32_t end = x + 1;
            while (end < range.x1 && (!changes || changes[y * tilesX + end] != 0)) ++end;
            const uint64_t x0 = uint64_t{x} * QVTileSide, x1 = std::min<uint64_t>(uint64_t{end} * QVTileSide, right);
            const uint64_t y0 = uint64_t{y} * QVTileSide, y1 = std::min<uint64_t>(y0 + QVTileSide, bottom);
            const uint8_t* from = update.pixels + (y0 - top) * update.rowBytes() + (x0 - left) * 4;
            uint8_t* to = m_pixels + y0 * rowBytes() + x0 * 4;
            if (streaming)
                streamRows(from, update.rowBytes(), to, rowBytes(), (x1 - x0) * 4, y1 - y0);
            else
                QVPaste(0, 0, uint32_t(x1 - x0), int64_t(y1 - y0), update.rowBytes(), rowBytes(), from, to);
            x = end;
        }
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
