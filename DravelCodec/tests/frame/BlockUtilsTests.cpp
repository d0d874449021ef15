#include <DravelCodec/QVBlockUtils.h>

#include "QVCodecKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kTileBytes = 64 * 64 * 4;

std::vector<uint8_t> patterned(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 31 + seed + i / 7);
    return v;
}

TEST(CodecBlockUtils, CutBlockUniformTest) {
    // A 24x16 plane of 1-byte samples; block (1, 1) covers rows 8..15, columns 8..15.
    constexpr size_t stride = 24;
    std::vector<uint8_t> plane = patterned(stride * 16, 3);
    for (size_t r = 8; r < 16; ++r) std::memset(plane.data() + r * stride + 8, 7, 8);
    std::array<uint8_t, 64> block{};
    // The widening cut gives the same samples and the same verdict.
    auto cut = [&](const std::vector<uint8_t>& from) {
        const bool uniform = QVCutBlock(1, 1, 8, stride, 1, from.data(), block.data());
        for (QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2}) {
            alignas(16) int16_t widened[64];
            EXPECT_EQ(QVCodecKernelsFor(level).cutBlockWidened(1, 1, stride, from.data(), widened), uniform);
            for (int i = 0; i < 64; ++i) EXPECT_EQ(widened[i], block[size_t(i)]) << i;
        }
        return uniform;
    };
    EXPECT_TRUE(cut(plane));
    for (uint8_t v : block) EXPECT_EQ(v, 7);

    for (size_t pos : {size_t{0}, size_t{9}, size_t{36}, size_t{63}}) {
        std::vector<uint8_t> changed = plane;
        changed[(8 + pos / 8) * stride + 8 + pos % 8] = 8;
        EXPECT_FALSE(cut(changed)) << pos;
        EXPECT_EQ(block[pos], 8) << pos;
    }
    // Uniform at either end of the sample range.
    for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
        std::vector<uint8_t> flat = plane;
        for (size_t r = 8; r < 16; ++r) std::memset(flat.data() + r * stride + 8, value, 8);
        EXPECT_TRUE(cut(flat)) << int(value);
    }

    // 4 bytes a sample or another block size never reports uniform, even when it is.
    std::vector<uint8_t> flat(64 * 64 * 4, 7), out(64 * 64 * 4);
    EXPECT_FALSE(QVCutBlock(0, 0, 8, 256, 4, flat.data(), out.data()));
    EXPECT_FALSE(QVCutBlock(0, 0, 16, 64, 1, flat.data(), out.data()));
}

TEST(CodecBlockUtils, CutAndPasteBlockAddressing) {
    struct Case {
        int32_t bx, by;
        size_t blockSize, stride, bytesPerSample;
    };
    const Case cases[] = {{2, 3, 8, 64, 1}, {1, 0, 8, 256, 4}, {3, 1, 4, 80, 4}, {0, 0, 8, 8, 1}};
    for (const Case& c : cases) {
        const size_t rowBytes = c.blockSize * c.bytesPerSample;
        const size_t rows = (size_t(c.by) + 1) * c.blockSize;
        std::vector<uint8_t> picture = patterned(c.stride * rows, 11);
        std::vector<uint8_t> block(rowBytes * c.blockSize);
        QVCutBlock(c.bx, c.by, c.blockSize, c.stride, c.bytesPerSample, picture.data(), block.data());
        for (size_t r = 0; r < c.blockSize; ++r) {
            const size_t origin = (size_t(c.by) * c.blockSize + r) * c.stride + size_t(c.bx) * rowBytes;
            EXPECT_EQ(std::memcmp(block.data() + r * rowBytes, picture.data() + origin, rowBytes), 0) << c.bx;
        }
        // Pasting a changed block back changes exactly that block.
        for (uint8_t& v : block) v = uint8_t(v ^ 0x5A);
        std::vector<uint8_t> pasted = picture;
        QVPasteBlock(c.bx, c.by, c.blockSize, c.stride, c.bytesPerSample, block.data(), pasted.data());
        size_t differing = 0;
        for (size_t i = 0; i < picture.size(); ++i) differing += pasted[i] != picture[i];
        EXPECT_EQ(differing, block.size()) << c.bx;
        std::vector<uint8_t> again(block.size());
        QVCutBlock(c.bx, c.by, c.blockSize, c.stride, c.bytesPerSample, pasted.data(), again.data());
        EXPECT_EQ(again, block);
    }
}

TEST(CodecBlockUtils, PasteAndCutRectangles) {
    const std::vector<uint8_t> tile = patterned(kTileBytes, 1);
    std::vector<uint8_t> copy(kTileBytes, 0);
    QVPaste(0, 0, 64, 0, 256, 256, tile.data(), copy.data());
    EXPECT_EQ(copy, std::vector<uint8_t>(kTileBytes, 0));
    QVPaste(0, 0, 64, 64, 256, 256, tile.data(), copy.data());
    EXPECT_EQ(copy, tile);

    // A 3x2 rectangle into a 10-pixel-wide picture at (4, 5), and cut back out.
    const std::vector<uint8_t> rect = patterned(3 * 2 * 4, 9);
    std::vector<uint8_t> picture(10 * 8 * 4, 0);
    QVPaste(4, 5, 3, 2, 12, 40, rect.data(), picture.data());
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 10; ++x) {
            const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
            const uint8_t* p = picture.data() + (y * 10 + x) * 4;
            if (inside)
                EXPECT_EQ(std::memcmp(p, rect.data() + ((y - 5) * 3 + (x - 4)) * 4, 4), 0);
            else
                EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
        }
    std::vector<uint8_t> back(rect.size(), 0);
    QVCut(4, 5, 3, 2, 40, 12, picture.data(), back.data());
    EXPECT_EQ(back, rect);
}

TEST(CodecBlockUtils, CompareBlocks) {
    std::vector<uint8_t> a = patterned(32 * 16 * 4, 2), b = a;
    EXPECT_EQ(QVCompareBlocks(1, 0, 8, 32 * 4, a.data(), b.data()), 0);
    EXPECT_EQ(QVCompareBlocks(1, 0, 0, 32 * 4, a.data(), b.data()), 0);
    b[(3 * 32 + 8 + 2) * 4 + 1] = uint8_t(a[(3 * 32 + 8 + 2) * 4 + 1] + 1);  // inside block (1, 0)
    EXPECT_GT(QVCompareBlocks(1, 0, 8, 32 * 4, a.data(), b.data()), 0);
    EXPECT_LT(QVCompareBlocks(1, 0, 8, 32 * 4, b.data(), a.data()), 0);
    EXPECT_EQ(QVCompareBlocks(0, 0, 8, 32 * 4, a.data(), b.data()), 0);
    EXPECT_EQ(QVCompareBlocks(1, 1, 8, 32 * 4, a.data(), b.data()), 0);
}

TEST(CodecBlockUtils, FixedFactorDownScaleIsTruncatedMean) {
    struct Case {
        int32_t scale;
        int side;
        uint8_t fromOneFull;  // one 255 sample among f * f, shifted by log2(f * f)
    };
    const Case cases[] = {{2, 32, 63}, {4, 16, 15}, {8, 8, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> tile(kTileBytes, 0), out(kTileBytes, 0xEE);
        tile[(9 * 64 + 5) * 4 + 2] = 255;  // pixel (5, 9), red channel
        QVScaleDownBlock(tile.data(), 64, c.scale, out.data());
        const int f = 64 / c.side;
        for (int y = 0; y < c.side; ++y)
            for (int x = 0; x < c.side; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const bool marked = x == 5 / f && y == 9 / f && ch == 2;
                    EXPECT_EQ(out[(size_t(y) * c.side + x) * 4 + ch], marked ? c.fromOneFull : 0) << c.scale;
                }
        EXPECT_EQ(out[size_t(c.side) * c.side * 4], 0xEE) << "wrote past the scaled picture";
    }
    // 1, 2, 2, 2 in one channel of a 2x2 group: 7 >> 2 = 1.
    std::vector<uint8_t> tile(kTileBytes, 0), out(32 * 32 * 4);
    tile[0] = 1;
    tile[4] = 2;
    tile[256] = 2;
    tile[260] = 2;
    scaleDownBlocksBy2(tile.data(), out.data());
    EXPECT_EQ(out[0], 1);
}

TEST(CodecBlockUtils, FixedFactorDownScaleMatchesMeansOnNoise) {
    // Random bytes, including runs of 255 that push the 16-bit sums to their largest.
    std::vector<uint8_t> tile(kTileBytes);
    uint32_t state = 12345;
    for (size_t i = 0; i < kTileBytes; ++i) {
        state = state * 1664525u + 1013904223u;
        tile[i] = (i / 1024) % 3 == 0 ? 255 : uint8_t(state >> 24);
    }
    // Every kernel level, not only the one this process chose.
    for (QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2}) {
        for (int32_t scale : {2, 4, 8}) {
            const QVCodecKernels& k = QVCodecKernelsFor(level);
            const int side = 64 / scale;
            const int shift = scale == 2 ? 2 : scale == 4 ? 4 : 6;
            std::vector<uint8_t> out(size_t(side) * side * 4);
            (scale == 2 ? k.scaleDownBy2 : scale == 4 ? k.scaleDownBy4 : k.scaleDownBy8)(tile.data(), out.data());
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    for (int c = 0; c < 4; ++c) {
                        uint32_t sum = 0;
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx) sum += tile[((y * scale + dy) * 64 + x * scale + dx) * 4 + c];
                        ASSERT_EQ(out[(size_t(y) * side + x) * 4 + c], sum >> shift)
                            << QVSIMDLevelName(k.level) << " " << scale << " " << x << "," << y;
                    }
        }
    }
}

TEST(CodecBlockUtils, FixedFactorUpScaleReplicates) {
    for (int32_t scale : {2, 4, 8}) {
        const int side = 64 / scale;
        const std::vector<uint8_t> small = patterned(size_t(side) * side * 4, uint8_t(scale));
        std::vector<uint8_t> tile(kTileBytes);
        QVScaleUpBlock(small.data(), uint64_t(side), scale, tile.data());
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(std::memcmp(tile.data() + (y * 64 + x) * 4,
                                      small.data() + (size_t(y / scale) * side + x / scale) * 4, 4),
                          0)
                    << scale << " " << x << "," << y;
    }
}

TEST(CodecBlockUtils, FlatTileSurvivesEveryScale) {
    const uint8_t bgra[4] = {12, 200, 77, 255};
    std::vector<uint8_t> flat(kTileBytes);
    for (size_t i = 0; i < kTileBytes; ++i) flat[i] = bgra[i % 4];
    for (int32_t scale : {2, 3, 4, 8, 5}) {
        std::vector<uint8_t> small(kTileBytes, 0), back(kTileBytes, 0);
        QVScaleDownBlock(flat.data(), 64, scale, small.data());
        QVScaleUpBlock(small.data(), 0, scale, back.data());
        EXPECT_EQ(back, flat) << scale;
    }
}

TEST(CodecBlockUtils, GeneralScalersForOtherFactors) {
    // Any other scale: 2x2 area average down (float mean truncated) and nearest neighbour up.
    std::vector<uint8_t> tile(kTileBytes, 0), small(32 * 32 * 4, 0);
    tile[0] = 1;
    tile[4] = 2;
    tile[256] = 2;
    tile[260] = 2;
    QVScaleDownBlock(tile.data(), 64, 5, small.data());
    EXPECT_EQ(small[0], 1);  // 7 * 0.25 = 1.75

    std::vector<uint8_t> src(32 * 32 * 4);
    for (size_t i = 0; i < 32 * 32; ++i) {
        src[i * 4] = uint8_t(i & 0xFF);  // each pixel holds its own index
        src[i * 4 + 1] = uint8_t(i >> 8);
    }
    std::vector<uint8_t> up(kTileBytes);
    QVScaleUpBlock(src.data(), 32, 0, up.data());
    auto sourceIndex = [&](int x, int y) {
        const uint8_t* p = up.data() + (y * 64 + x) * 4;
        return p[0] | p[1] << 8;
    };
    // Output column j takes round(j / 2) limited to 31: columns 1 and 2 both take column 1.
    const int expectedColumn[] = {0, 1, 1, 2, 2, 3};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(sourceIndex(j, 0), expectedColumn[j]) << j;
    EXPECT_EQ(sourceIndex(63, 63), 31 * 32 + 31);
    EXPECT_EQ(sourceIndex(0, 3), 2 * 32);
}

TEST(CodecBlockUtils, AreaDownSamplerUpwardGivesZero) {
    std::vector<uint8_t> src(4 * 4 * 4, 200), dst(8 * 8 * 4, 9);
    areaDownSampler(src.data(), 4, 4, dst.data(), 8, 8);
    EXPECT_EQ(dst, std::vector<uint8_t>(8 * 8 * 4, 0));
}

TEST(CodecBlockUtils, FloatBilinearAndSmooth) {
    // 2x2 -> 4x4: rows step by 0.5, so output (1, 1) is the mean of the four corners; alpha is 255.
    const uint8_t src[16] = {0, 0, 0, 9, 100, 0, 0, 9, 0, 0, 0, 9, 100, 40, 0, 9};
    std::vector<uint8_t> dst(4 * 4 * 4);
    bilinearInterpolation(src, 2, 2, dst.data(), 4, 4);
    EXPECT_EQ(dst[(1 * 4 + 1) * 4 + 0], 50);
    EXPECT_EQ(dst[(1 * 4 + 1) * 4 + 1], 10);
    EXPECT_EQ(dst[(1 * 4 + 1) * 4 + 3], 255);
    EXPECT_EQ(dst[(0 * 4 + 3) * 4 + 0], 100);  // last column limited to the last source column

    std::vector<uint8_t> pic(4 * 4 * 4, 0), out(4 * 4 * 4, 77);
    pic[0] = 4;
    pic[4] = 8;  // top-left 2x2 block, channel 0: (4 + 8) >> 2 = 3
    QVSmoothBlock(pic.data(), 4, 2, out.data());
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[(1 * 4 + 1) * 4], 3);
    EXPECT_EQ(out[(2 * 4 + 2) * 4], 0);
    EXPECT_EQ(out[3], 77);  // alpha of dst kept
}

}  // namespace
