#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBufferTile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kTileBytes = 64 * 64 * 4;

// Pixel (x, y) of a w-wide picture holds bytes derived from its position.
std::vector<uint8_t> picture(uint64_t w, uint64_t h, uint8_t salt) {
    std::vector<uint8_t> p(w * h * 4);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = p.data() + (y * w + x) * 4;
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = uint8_t(x * 7 + y * 3 + salt);
            px[3] = salt;
        }
    return p;
}

std::vector<uint8_t> cut(const Codec::Frame& frame, Codec::Coord tile) {
    auto buffer = std::make_unique<QVBufferTile>();
    std::memset(buffer->data, 0xEE, sizeof buffer->data);
    EXPECT_TRUE(frame.getBufferTile(tile, buffer.get()));
    return std::vector<uint8_t>(buffer->data, buffer->data + kTileBytes);
}

TEST(CodecFrame, NewFrameCutsZeroTiles) {
    Codec::Frame frame({100, 100});
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.numTiles().tilesX, 2u);
    EXPECT_EQ(frame.numTiles().tilesY, 2u);
    EXPECT_EQ(frame.generation(), 0u);
    EXPECT_EQ(frame.cursorTile(), (Codec::Coord{0, 0}));
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(cut(frame, {x, y}), std::vector<uint8_t>(kTileBytes, 0));
}

TEST(CodecFrame, InteriorAndEdgeTiles) {
    Codec::Frame frame({100, 100});
    const std::vector<uint8_t> full = picture(100, 100, 5);
    frame.submitFrameUpdate(full.data(), {0, 0}, {100, 100}, 3, {1, 1});
    EXPECT_EQ(frame.generation(), 3u);
    EXPECT_EQ(frame.cursorTile(), (Codec::Coord{1, 1}));

    struct Case {
        Codec::Coord tile;
        uint64_t columns, rows;  // frame pixels inside the tile
    };
    const Case cases[] = {{{0, 0}, 64, 64}, {{1, 0}, 36, 64}, {{0, 1}, 64, 36}, {{1, 1}, 36, 36}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> tile = cut(frame, c.tile);
        for (uint64_t y = 0; y < 64; ++y)
            for (uint64_t x = 0; x < 64; ++x) {
                const uint8_t* got = tile.data() + (y * 64 + x) * 4;
                if (x < c.columns && y < c.rows) {
                    const uint64_t fx = c.tile.x * 64 + x, fy = c.tile.y * 64 + y;
                    ASSERT_EQ(std::memcmp(got, full.data() + (fy * 100 + fx) * 4, 4), 0) << c.tile.description();
                } else {
                    ASSERT_EQ(got[0] | got[1] | got[2] | got[3], 0) << c.tile.description() << " " << x << "," << y;
                }
            }
    }
}

TEST(CodecFrame, UpdateOverwritesOnlyItsRectangle) {
    Codec::Frame frame({300, 130});
    const std::vector<uint8_t> first = picture(300, 130, 1);
    frame.submitFrameUpdate(first.data(), {0, 0}, {300, 130}, 1, {0, 0});
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) before.push_back(cut(frame, {x, y}));

    const std::vector<uint8_t> patch = picture(64, 64, 99);
    frame.submitFrameUpdate(patch.data(), {2, 0}, {64, 64}, 2, {4, 2});
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const std::vector<uint8_t> now = cut(frame, {x, y});
            if (x == 2 && y == 0)
                EXPECT_EQ(now, patch);
            else
                EXPECT_EQ(now, before[y * 5 + x]) << x << "," << y;
        }
}

TEST(CodecFrame, RectanglePastTheEdgeIsClipped) {
    Codec::Frame frame({100, 70});
    const std::vector<uint8_t> patch = picture(128, 128, 4);
    frame.submitFrameUpdate(patch.data(), {1, 1}, {128, 128}, 9, {0, 0});
    const std::vector<uint8_t> tile = cut(frame, {1, 1});
    // 36 x 6 frame pixels of the patch's top-left land in tile (1, 1).
    for (uint64_t y = 0; y < 64; ++y)
        for (uint64_t x = 0; x < 64; ++x) {
            const uint8_t* got = tile.data() + (y * 64 + x) * 4;
            if (x < 36 && y < 6)
                ASSERT_EQ(std::memcmp(got, patch.data() + (y * 128 + x) * 4, 4), 0);
            else
                ASSERT_EQ(got[0] | got[1] | got[2] | got[3], 0);
        }
    // A rectangle starting past the frame pastes nothing but still stores the generation.
    frame.submitFrameUpdate(patch.data(), {5, 0}, {64, 64}, 10, {0, 0});
    EXPECT_EQ(frame.generation(), 10u);
    EXPECT_EQ(cut(frame, {1, 1}), tile);
}

// An update pasted tile by tile over the tiles it reaches (streaming or not) leaves the frame as
// one paste does; only tiles it covers wholly inside the frame are offered from its own pixels.
TEST(CodecFrame, UpdatePastedTileByTileMatchesOnePaste) {
    const QVDimension_t size{300, 200};  // 5 x 4 tiles, edge tiles at right and bottom
    struct Case {
        Codec::Coord corner;
        QVDimension_t update;
        Codec::TileRange tiles;
        uint32_t whole;  // tiles offered from the update's pixels
    };
    const Case cases[] = {
        {{0, 0}, size, {0, 0, 5, 4}, 12},
        {{1, 1}, {130, 64}, {1, 1, 4, 2}, 2},
        {{3, 2}, {400, 400}, {3, 2, 5, 4}, 1},
        {{5, 0}, {64, 64}, {}, 0},
        {{0, 0}, {0, 64}, {}, 0},
    };
    for (const Case& c : cases)
        for (const bool streaming : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.corner.x << "," << c.corner.y << " streaming " << streaming);
            const auto update = picture(c.update.width, c.update.height, 9);
            Codec::Frame whole(size), tiled(size);
            whole.submitFrameUpdate(update.data(), c.corner, c.update, 1, {});
            const Codec::FrameUpdate split{update.data(), c.corner, c.update};
            const Codec::TileRange range = tiled.tilesOf(split);
            EXPECT_EQ(range.x0, c.tiles.x0);
            EXPECT_EQ(range.y0, c.tiles.y0);
            EXPECT_EQ(range.x1, c.tiles.x1);
            EXPECT_EQ(range.y1, c.tiles.y1);
            uint32_t offered = 0;
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 5; ++x) {
                    if (const uint8_t* own = tiled.wholeTileOf(split, {x, y})) {
                        ++offered;
                        const uint64_t dx = (x - c.corner.x) * 64, dy = (y - c.corner.y) * 64;
                        EXPECT_EQ(own, update.data() + (dy * c.update.width + dx) * 4);
                    }
                    tiled.pasteTile(split, {x, y}, streaming);
                }
            EXPECT_EQ(offered, c.whole);
            EXPECT_EQ(std::memcmp(whole.pixels(), tiled.pixels(), size_t(size.width) * size.height * 4), 0);
        }
}

TEST(CodecFrame, CursorTileIsClampedToTheGrid) {
    struct Case {
        Codec::Coord given, stored;
    };
    const Case cases[] = {{{2, 1}, {2, 1}}, {{3, 1}, {2, 1}}, {{0, 2}, {0, 1}}, {{0xFFFFFFFF, 0xFFFFFFFF}, {2, 1}}};
    Codec::Frame frame({150, 100});  // 3 x 2 tiles
    for (const Case& c : cases) {
        frame.submitFrameUpdate(nullptr, {0, 0}, {0, 0}, 1, c.given);
        EXPECT_EQ(frame.cursorTile(), c.stored) << c.given.description();
    }
}

TEST(CodecFrame, TileOutsideTheGridIsRefused) {
    Codec::Frame frame({100, 100});
    auto buffer = std::make_unique<QVBufferTile>();
    std::memset(buffer->data, 0x5A, sizeof buffer->data);
    for (Codec::Coord tile : {Codec::Coord{2, 0}, Codec::Coord{0, 2}, Codec::Coord{255, 255}})
        EXPECT_FALSE(frame.getBufferTile(tile, buffer.get())) << tile.description();
    for (uint8_t v : buffer->data) ASSERT_EQ(v, 0x5A);
}

TEST(CodecFrame, RefusesFramesPastTwoHundredFiftySixTiles) {
    struct Case {
        QVDimension_t size;
        bool accepted;
    };
    const Case cases[] = {{{16384, 1}, true}, {{1, 16384}, true}, {{16385, 1}, false},
                          {{1, 16385}, false}, {{0, 10}, false},  {{UINT64_MAX, UINT64_MAX}, false}};
    for (const Case& c : cases) {
        auto frame = Codec::Frame::create(c.size);
        EXPECT_EQ(frame != nullptr, c.accepted) << c.size.width << "x" << c.size.height;
        Codec::Frame direct(c.size);
        EXPECT_EQ(direct.isValid(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(direct.numTiles().tilesX, 0u);
            EXPECT_EQ(direct.pixels(), nullptr);
            direct.submitFrameUpdate(nullptr, {0, 0}, {64, 64}, 1, {3, 3});
            EXPECT_EQ(direct.cursorTile(), (Codec::Coord{0, 0}));
        }
    }
    auto widest = Codec::Frame::create({16384, 1});
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->numTiles().tilesX, 256u);
    EXPECT_EQ(cut(*widest, {255, 0}), std::vector<uint8_t>(kTileBytes, 0));
}

}  // namespace
