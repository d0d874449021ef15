#pragma once
// Codec::Frame: the full-size BGRA canvas into which capture pastes changed rectangles and from
// which the compressor cuts 64x64 tiles. An update overwrites only its rectangle.
//
// Shared by the video service, the capture engine and the compressor. No lock: capture pastes
// only while the compressor is idle, and the compressor's workers only read while compressing.
// Frames wider or taller than 256 tiles (16,384 pixels) are refused: their tile identifiers
// would collide. A refused frame has no pixels and no tiles (isValid() is false).

#include <DravelCodec/QVCodecTypes.h>

#include <chrono>
#include <cstdint>
#include <memory>

struct QVBufferTile;

namespace Codec {

// A rectangle of BGRA pixels whose top-left pixel goes to a tile's top-left corner: tightly
// packed, as Frame::submitFrameUpdate takes it, or rows bytesPerRow apart (at least width * 4),
// as a captured frame holds them.
struct FrameUpdate {
    const uint8_t* pixels = nullptr;
    Coord topLeftTile;
    QVDimension_t size{0, 0};
    size_t bytesPerRow = 0;  // 0: tightly packed
    size_t rowBytes() const { return bytesPerRow ? bytesPerRow : size_t(size.width) * 4; }
};

// Tiles [x0, x1) x [y0, y1) of a grid.
struct TileRange {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class Frame {
public:
    explicit Frame(QVDimension_t size);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // A new frame, or null when the size is refused or its pixels cannot be allocated.
    static std::shared_ptr<Frame> create(QVDimension_t size);

    bool isValid() const { return m_pixels != nullptr; }

    // Pastes size.width x size.height tightly packed BGRA pixels with their top-left pixel at
    // (topLeftTile.x * 64, topLeftTile.y * 64); the part past the frame's edges is dropped. Then
    // stores the generation and the cursor tile, limited to the grid.
    void submitFrameUpdate(const uint8_t* pixels, Coord topLeftTile, QVDimension_t size, uint32_t generation,
                           Coord cursorTile);
    // The paste alone, generation and cursor untouched: threads may paste separate tile rows at
    // once.
    void pastePixels(const uint8_t* pixels, Coord topLeftTile, QVDimension_t size);

    // The update split by tiles, for pasting it one tile at a time: the grid's tiles it reaches
    // into (empty without pixels); the update's own pixels of a tile it covers wholly that lies
    // wholly inside the frame, rows update.rowBytes() apart (null otherwise); and the paste of
    // the part of the update inside one tile. A streaming paste bypasses the caches, for pixels
    // that are not read again soon; it is complete (visible to other threads once they
    // synchronise with this one) when pasteTile returns.
    TileRange tilesOf(const FrameUpdate& update) const;
    const uint8_t* wholeTileOf(const FrameUpdate& update, Coord tile) const;
    void pasteTile(const FrameUpdate& update, Coord tile, bool streaming);
    // Pastes the update's tiles in tile rows [firstRow, endRow) whose change count is not 0:
    // changes holds numTiles().tilesX * numTilesY() counts, row-major (null: every tile counts).
    // Threads may paste separate rows at once.
    void pasteChangedTiles(const FrameUpdate& update, const uint32_t* changes, uint32_t firstRow, uint32_t endRow,
                           bool streaming);

    // Fills the 64 rows of 256 bytes of out's pixel area with the tile; the part of an edge tile
    // past the frame reads as zero. Writes nothing else of out. False (out untouched) for a tile
    // outside the grid.
    bool getBufferTile(Coord tile, QVBufferTile* out) const;
    // The same into a bare 64x64 BGRA buffer of 16,384 bytes.
    bool getTilePixels(Coord tile, uint8_t* out) const;
    // The top-left pixel of a tile that lies wholly inside the frame, rows rowBytes() apart, for
    // coding it where it lies; null for an edge tile (its cut is padded) or one outside the grid.
    const uint8_t* wholeTilePixels(Coord tile) const;
    size_t rowBytes() const { return size_t(m_size.width) * 4; }
    // Asks the CPU to bring the tile's pixels into its caches, so that cutting it later does not
    // wait for memory. Only a hint: nothing is read or written; a tile outside the grid is ignored.
    void prefetchTile(Coord tile) const;

    uint32_t generation() const { return m_generation; }
    void setGeneration(uint32_t generation) { m_generation = generation; }
    // The time since the frame before it was submitted (0: unknown), which sizes its budget.
    // Written with the generation, by whoever submits the frame.
    std::chrono::microseconds interval() const { return m_interval; }
    void setInterval(std::chrono::microseconds interval) { m_interval = interval; }
    QVDimension_t size() const { return m_size; }
    QVFrameNumTiles numTiles() const { return m_numTiles; }
    Coord cursorTile() const { return m_cursorTile; }
    // Rows of exactly width * 4 bytes; null for a refused frame.
    const uint8_t* pixels() const { return m_pixels; }

private:
    uint32_t m_generation = 0;
    QVDimension_t m_size{0, 0};
    QVFrameNumTiles m_numTiles{0, 0};
    Coord m_cursorTile{0, 0};
    std::chrono::microseconds m_interval{0};
    uint8_t* m_pixels = nullptr;
};

}  // namespace Codec
