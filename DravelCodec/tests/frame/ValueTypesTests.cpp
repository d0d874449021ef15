#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVFrameState.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodecValueTypes, FrameNumTiles) {
    struct Case {
        float width, height;
        uint32_t tilesX, tilesY;
    };
    const Case cases[] = {
        {1920, 1080, 30, 17}, {64, 64, 1, 1}, {65, 1, 2, 1}, {0, 0, 0, 0}, {16384, 128, 256, 2}, {2560, 1600, 40, 25},
    };
    for (const Case& c : cases) {
        const QVFrameNumTiles n = QVCalculateFrameNumTiles(c.width, c.height);
        EXPECT_EQ(n.tilesX, c.tilesX) << c.width;
        EXPECT_EQ(n.tilesY, c.tilesY) << c.height;
    }
}

TEST(CodecValueTypes, Makers) {
    const QVDisplaySize retina = QVDisplaySizeMake(1280, 800, 2.0f);
    EXPECT_EQ(retina.size.width, 1280u);
    EXPECT_EQ(retina.size.height, 800u);
    EXPECT_EQ(retina.nativeSize.width, 2560u);
    EXPECT_EQ(retina.nativeSize.height, 1600u);
    EXPECT_EQ(retina.scale, 2.0f);
    EXPECT_EQ(QVDisplaySizeMake(1001, 10, 1.5f).nativeSize.width, 1501u);  // 1501.5 truncated

    const QVDravelFrameFormat f = QVDravelFrameFormatMake(100, 50, 512);
    EXPECT_EQ(f.width, 100u);
    EXPECT_EQ(f.height, 50u);
    EXPECT_EQ(f.bytesPerElement, 4u);
    EXPECT_EQ(f.bytesPerRow, 512u);
    EXPECT_EQ(f.totalBytes, 25600u);

    const QVQualityTuple q = QVQualityTupleMake(5, 3, true);
    EXPECT_EQ(q.qtable, 5u);
    EXPECT_EQ(q.scale, 3u);
    EXPECT_TRUE(q.chroma);
    EXPECT_EQ(QVCoordMake(4, 9).y, 9u);
    EXPECT_EQ(QVDimensionMake(7, 8).width, 7u);
    EXPECT_EQ((Codec::Coord{3, 7}.description()), "(3,7)");
}

TEST(CodecValueTypes, QualityStateTable) {
    struct Case {
        QVQualityState state;
        const char* name;
        uint32_t qtable, scale;
        bool chroma;
    };
    const Case cases[] = {
        {0, "High", 6, 1, false},      {1, "1x High", 6, 1, true},         {2, "1x Medium", 4, 1, true},
        {3, "1x Low", 3, 1, true},     {4, "2x High", 4, 2, true},         {5, "2x Medium", 3, 2, true},
        {6, "2x Low", 2, 2, true},     {7, "2x Heavy Quant", 1, 2, true},  {8, "4x", 4, 4, true},
        {10, "Unknown", 1, 3, true},   {0xFFFFFFFF, "Unknown", 1, 3, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const QVQualityTuple t = QVQQualityTupleFromQualityState(c.state);
        const std::string name = QVQualityStateToString(c.state);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.state;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(t.qtable, c.qtable) << c.state;
        EXPECT_EQ(t.scale, c.scale) << c.state;
        EXPECT_EQ(t.chroma, c.chroma) << c.state;
    }
}

TEST(CodecValueTypes, StateNinePrintsSoftAssertion) {
    testing::internal::CaptureStdout();
    const QVQualityTuple t = QVQQualityTupleFromQualityState(9);
    const std::string tupleOut = testing::internal::GetCapturedStdout();
    EXPECT_THAT(tupleOut, testing::MatchesRegex("Assertion failure: false in QVQQualityTupleFromQualityState on "
                                                "line src/Encoder/QVFrameState\\.cpp:[0-9]+\\."));
    EXPECT_EQ(t.qtable, 1u);
    EXPECT_EQ(t.scale, 3u);
    EXPECT_TRUE(t.chroma);

    testing::internal::CaptureStdout();
    EXPECT_STREQ(QVQualityStateToString(9), "Unknown");
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::MatchesRegex("Assertion failure: false in QVQualityStateToString on "
                                      "line src/Encoder/QVFrameState\\.cpp:[0-9]+\\."));
}

TEST(CodecFrameState, NewGridIsZeroAndStoresEntries) {
    QVFrameState* grid = QVFrameState_New({5, 3});
    ASSERT_NE(grid, nullptr);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const QVFrameStateEntry e = QVFrameState_GetStateAtXY(grid, x, y);
            EXPECT_EQ(e.generation, 0u);
            EXPECT_EQ(e.qualityState, 0u);
        }
    QVFrameState_SetStateAtXY(grid, {42, 7}, 4, 2);
    QVFrameState_SetStateAtXY(grid, {9, 9}, 5, 0);  // outside: ignored
    EXPECT_EQ(QVFrameState_GetStateAtXY(grid, 4, 2).generation, 42u);
    EXPECT_EQ(QVFrameState_GetStateAtXY(grid, 4, 2).qualityState, 7u);
    EXPECT_EQ(QVFrameState_GetStateAtXY(grid, 3, 2).generation, 0u);
    EXPECT_EQ(QVFrameState_GetStateAtXY(grid, 0, 3).generation, 0u);

    testing::internal::CaptureStdout();
    QVFrameState_Print(grid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tile states:\n0\t0\t0\t0\t0\t\n0\t0\t0\t0\t0\t\n0\t0\t0\t0\t7\t\n");
    QVFrameState_Free(grid);
}

TEST(CodecFrameState, RefusesGridsPastTileIdentifiers) {
    EXPECT_EQ(QVFrameState_New({257, 1}), nullptr);
    EXPECT_EQ(QVFrameState_New({1, 257}), nullptr);
    QVFrameState* largest = QVFrameState_New({256, 256});
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(QVFrameState_GetStateAtXY(largest, 255, 255).qualityState, 0u);
    QVFrameState_Free(largest);
}

}  // namespace
