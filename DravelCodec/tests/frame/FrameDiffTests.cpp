#include <DravelCodec/QVFrameDiff.h>
#include <DravelCodec/TileInfo.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Diff = std::unique_ptr<QVFrameDiff, decltype(&QVFrameDiff_Free)>;
using Iter = std::unique_ptr<QVFrameDiffIter, decltype(&QVFrameDiffIter_Free)>;
using Tiles = std::vector<std::pair<uint32_t, uint32_t>>;

Tiles visit(const QVFrameDiff* diff) {
    Iter iter(QVFrameDiffIter_New(diff), QVFrameDiffIter_Free);
    Tiles tiles;
    uint32_t x = 0, y = 0;
    while (QVFrameDiffIter_Next(iter.get(), &x, &y)) tiles.emplace_back(x, y);
    x = y = 77;
    EXPECT_FALSE(QVFrameDiffIter_Next(iter.get(), &x, &y));
    EXPECT_EQ(x, 77u);
    EXPECT_EQ(QVFrameDiffIter_diff(iter.get()), nullptr);
    return tiles;
}

TEST(CodecFrameDiff, DirtyCountFollowsEveryChange) {
    const uint32_t values[] = {0, 5, 0, 4096, 0, 1};
    Diff diff(QVFrameDiff_New(values, 3, 2), QVFrameDiff_Free);
    ASSERT_TRUE(diff);
    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(diff.get()), 3u);
    EXPECT_EQ(QVFrameDiff_GetPixelsChangedAtXY(diff.get(), 0, 1), 4096u);

    struct Step {
        uint32_t x, y, value, dirtyAfter;
    };
    const Step steps[] = {{1, 0, 0, 2}, {0, 0, 7, 3}, {0, 0, 9, 3}, {0, 0, 0, 2}, {2, 0, 0, 2}, {9, 9, 5, 2}};
    for (const Step& s : steps) {
        QVFrameDiff_SetPixelsChangedAtXY(diff.get(), s.x, s.y, s.value);
        EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(diff.get()), s.dirtyAfter) << s.x << "," << s.y << "=" << s.value;
    }
    EXPECT_EQ(QVFrameDiff_GetPixelsChangedAtXY(diff.get(), 9, 9), 0u);

    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(Diff(QVFrameDiff_NewWithValue(0, 4, 4), QVFrameDiff_Free).get()), 0u);
    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(Diff(QVFrameDiff_NewWithValue(1, 4, 4), QVFrameDiff_Free).get()), 16u);
}

TEST(CodecFrameDiff, CopyAndNoCopy) {
    std::vector<uint32_t> values = {3, 0, 0, 8};
    {
        Diff borrowed(QVFrameDiff_NewNoCopy(values.data(), 2, 2), QVFrameDiff_Free);
        EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(borrowed.get()), 2u);
        QVFrameDiff_SetPixelsChangedAtXY(borrowed.get(), 1, 0, 4096);  // writes into the caller's array
        QVFrameDiff_CalculatePrioritiesRasterLoad(borrowed.get());

        Diff copy(QVFrameDiff_Copy(borrowed.get()), QVFrameDiff_Free);
        EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(copy.get()), 3u);
        EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(borrowed.get(), 1, 1), 3u);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(copy.get(), x, y), 0u);
        QVFrameDiff_SetPixelsChangedAtXY(copy.get(), 0, 0, 0);
        EXPECT_EQ(values[0], 3u);
    }
    // Freeing the borrowing diff left the caller's array alone.
    EXPECT_EQ(values, (std::vector<uint32_t>{3, 4096, 0, 8}));
}

TEST(CodecFrameDiff, CircleLoadOrder) {
    Diff diff(QVFrameDiff_NewWithValue(1, 5, 3), QVFrameDiff_Free);
    QVFrameDiff_CalculatePrioritiesCircleLoad(diff.get(), 2, 1);
    const uint32_t expected[3][5] = {{2, 1, 1, 1, 2}, {2, 1, 0, 1, 2}, {2, 1, 1, 1, 2}};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(diff.get(), x, y), expected[y][x]);
    const Tiles order = {{2, 1}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}, {2, 2},
                         {3, 2}, {0, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {4, 2}};
    EXPECT_EQ(visit(diff.get()), order);
    // The order was fixed at creation: changing priorities afterwards does not move it.
    Iter iter(QVFrameDiffIter_New(diff.get()), QVFrameDiffIter_Free);
    QVFrameDiff_CalculatePrioritiesRasterLoad(diff.get());
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(QVFrameDiffIter_Next(iter.get(), &x, &y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(2u, 1u));
}

TEST(CodecFrameDiff, RasterLoadOrder) {
    Diff diff(QVFrameDiff_NewWithValue(0, 5, 3), QVFrameDiff_Free);
    QVFrameDiff_CalculatePrioritiesRasterLoad(diff.get());
    Tiles rowMajor;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(diff.get(), x, y), y * 5 + x);
            rowMajor.emplace_back(x, y);
        }
    EXPECT_EQ(visit(diff.get()), rowMajor);

    // Reversed priorities reverse the order.
    for (uint32_t i = 0; i < 15; ++i) QVFrameDiff_SetPriorityAtXY(diff.get(), i % 5, i / 5, 14 - i);
    const Tiles reversed(rowMajor.rbegin(), rowMajor.rend());
    EXPECT_EQ(visit(diff.get()), reversed);
}

TEST(CodecFrameDiff, PrioritiesPastTheCountersStayInside) {
    // A one-tile-high grid with the cursor past its end: distances reach the tile count.
    Diff diff(QVFrameDiff_NewWithValue(1, 3, 1), QVFrameDiff_Free);
    QVFrameDiff_CalculatePrioritiesCircleLoad(diff.get(), 6, 0);
    EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(diff.get(), 0, 0), 2u);
    EXPECT_EQ(QVFrameDiff_GetPriorityAtXY(diff.get(), 2, 0), 2u);
    EXPECT_EQ(visit(diff.get()), (Tiles{{0, 0}, {1, 0}, {2, 0}}));

    // Priorities set by hand past the counters count as the last.
    QVFrameDiff_SetPriorityAtXY(diff.get(), 0, 0, 0xFFFFFFFF);
    QVFrameDiff_SetPriorityAtXY(diff.get(), 1, 0, 1);
    QVFrameDiff_SetPriorityAtXY(diff.get(), 2, 0, 0);
    EXPECT_EQ(visit(diff.get()), (Tiles{{2, 0}, {1, 0}, {0, 0}}));
}

TEST(CodecFrameDiff, EmptyAndOversizedGrids) {
    Diff empty(QVFrameDiff_NewWithValue(1, 0, 0), QVFrameDiff_Free);
    ASSERT_TRUE(empty);
    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(empty.get()), 0u);
    QVFrameDiff_CalculatePrioritiesCircleLoad(empty.get(), 0, 0);
    EXPECT_TRUE(visit(empty.get()).empty());

    EXPECT_EQ(QVFrameDiff_NewWithValue(1, 257, 1), nullptr);
    EXPECT_EQ(QVFrameDiff_New(nullptr, 1, 300), nullptr);
    Diff largest(QVFrameDiff_NewWithValue(1, 256, 256), QVFrameDiff_Free);
    ASSERT_TRUE(largest);
    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(largest.get()), 65536u);
    QVFrameDiff_Free(nullptr);
    QVFrameDiffIter_Free(nullptr);
}

TEST(CodecFrameDiff, Print) {
    const uint32_t values[] = {0, 5, 4096, 1};
    Diff diff(QVFrameDiff_New(values, 2, 2), QVFrameDiff_Free);
    QVFrameDiff_CalculatePrioritiesRasterLoad(diff.get());
    testing::internal::CaptureStdout();
    QVFrameDiff_Print(diff.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pixels changed:\n0\t5\t\n4096\t1\t\nPriorities:\n0\t1\t\n2\t3\t\n\n");
}

TEST(CodecTileInfo, MessageIdentifiers) {
    struct Case {
        int messageID;
        uint32_t x, y;
        uint16_t back;
    };
    const Case cases[] = {{0x0307, 3, 7, 0x0307}, {0x1FFFF, 255, 255, 0xFFFF}, {0, 0, 0, 0}, {0xFF00, 255, 0, 0xFF00},
                          {-1, 255, 255, 0xFFFF}};
    for (const Case& c : cases) {
        const Codec::TileInfo info(c.messageID);
        EXPECT_EQ(info.coord.x, c.x) << c.messageID;
        EXPECT_EQ(info.coord.y, c.y) << c.messageID;
        EXPECT_EQ(info.getMessageID(), c.back) << c.messageID;
        EXPECT_EQ(info.pixelsChanged, 0xFFFFFFFFu);
        EXPECT_EQ(info.generation, 0u);
    }
    // Every tile of the largest grid has its own identifier.
    std::vector<bool> seen(65536, false);
    Codec::TileInfo info;
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t y = 0; y < 256; ++y) {
            info.coord = {x, y};
            const uint16_t id = info.getMessageID();
            ASSERT_FALSE(seen[id]);
            seen[id] = true;
            EXPECT_EQ(Codec::TileInfo(id), info);
        }
}

TEST(CodecTileInfo, DefaultsEqualityAndDescription) {
    const Codec::TileInfo plain;
    EXPECT_EQ(plain.coord, (Codec::Coord{0, 0}));
    EXPECT_EQ(plain.quality.qtable, 0u);
    EXPECT_EQ(plain.quality.scale, 0u);
    EXPECT_FALSE(plain.quality.chroma);
    EXPECT_EQ(plain.pixelsChanged, 0xFFFFFFFFu);
    EXPECT_EQ(plain.qualityState, 0u);

    Codec::TileInfo a(0x0307), b(0x0307);
    a.qualityState = 2;
    b.qualityState = 8;
    b.quality = {4, 4, true};
    b.generation = 99;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == Codec::TileInfo(0x0308));
    EXPECT_EQ(a.description(), "<(3,7)>");
}

}  // namespace
