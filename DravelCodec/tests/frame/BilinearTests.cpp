#include <DravelCodec/BilinearInterpolation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CodecBilinear, AlphaIndexTables) {
    struct Case {
        size_t src, dst, position;
        int32_t index, alpha;
    };
    const Case cases[] = {
        {64, 24, 0, 0, 13},    // x = 0.8333
        {64, 24, 1, 3, 8},     // x = 3.5
        {64, 24, 23, 62, 3},   // x = 62.1667
        {24, 64, 0, 0, 0},     // x = -0.3125: the first sample alone
        {24, 64, 63, 22, 16},  // x = 23.3125: past the second-to-last sample, the last alone
        {2, 4, 1, 0, 4},       // x = 0.25
        {2, 4, 2, 0, 12},      // x = 0.75
        {4, 2, 1, 2, 8},       // x = 2.5
    };
    for (const Case& c : cases) {
        std::vector<int32_t> index(c.dst * 3), alpha(c.dst * 3);
        EstimateAlphaIndex(c.src, c.dst, index.data(), alpha.data(), 3);
        for (int32_t ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(index[c.position * 3 + size_t(ch)], c.index * 3 + ch) << c.src << "->" << c.dst << " @" << c.position;
            EXPECT_EQ(alpha[c.position * 3 + size_t(ch)], c.alpha) << c.src << "->" << c.dst << " @" << c.position;
        }
        std::vector<int32_t> xIndex(c.dst);
        std::vector<uint8_t> pairs(c.dst * 2 * 2);
        EstimateAlphaIndexX(c.src, c.dst, xIndex.data(), pairs.data(), 2);
        EXPECT_EQ(xIndex[c.position], c.index);
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(pairs[(c.position * 2 + ch) * 2], 16 - c.alpha);
            EXPECT_EQ(pairs[(c.position * 2 + ch) * 2 + 1], c.alpha);
        }
    }
}

TEST(CodecBilinear, BlockCountMax) {
    EXPECT_EQ(BlockCountMax(64, 24), 5.0f);   // max(ceil(4.27), ceil(3))
    EXPECT_EQ(BlockCountMax(24, 64), 8.0f);   // max(ceil(1.6), ceil(8))
    EXPECT_EQ(BlockCountMax(150, 16), 10.0f);
}

// Source 2x2 with rows {0, 160} and {64, 64} enlarged to 4x4; worked by hand from both
// resizers' arithmetic (sixteenths and 2048ths agree on quarter positions).
const uint8_t kSmall[2][2] = {{0, 160}, {64, 64}};
const uint8_t kEnlarged[4][4] = {{0, 40, 120, 160}, {16, 46, 106, 136}, {48, 58, 78, 88}, {64, 64, 64, 64}};

TEST(CodecBilinear, ExactPixelsForEveryChannelCount) {
    for (size_t channels = 1; channels <= 4; ++channels) {
        // Channel c holds the value plus 10 * c, so a mixed-up channel shows.
        const size_t srcStride = 2 * channels + 3, dstStride = 4 * channels + 5;
        std::vector<uint8_t> src(srcStride * 2, 0xAB), dst(dstStride * 4, 0xCD);
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < 2; ++x)
                for (size_t c = 0; c < channels; ++c) src[y * srcStride + x * channels + c] = uint8_t(kSmall[y][x] + 10 * c);
        ResizeBilinear(src.data(), 2, 2, srcStride, dst.data(), 4, 4, dstStride, channels);
        for (size_t y = 0; y < 4; ++y) {
            for (size_t x = 0; x < 4; ++x)
                for (size_t c = 0; c < channels; ++c)
                    EXPECT_EQ(dst[y * dstStride + x * channels + c], kEnlarged[y][x] + 10 * c)
                        << channels << " channels at " << x << "," << y;
            EXPECT_EQ(dst[y * dstStride + 4 * channels], 0xCD) << "row padding written";
        }
    }
}

TEST(CodecBilinear, SecondResizerExactPixels) {
    std::vector<uint8_t> src(2 * 2 * 4 + 8, 0), dst(4 * 4 * 4);
    const uint32_t srcStride = 2 * 4 + 4;
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x)
            for (size_t c = 0; c < 4; ++c) src[y * srcStride + x * 4 + c] = uint8_t(kSmall[y][x] + 10 * c);
    resizeBilinearRGBA(dst.data(), 4, 4, src.data(), 2, 2, srcStride);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x)
            for (size_t c = 0; c < 4; ++c) EXPECT_EQ(dst[(y * 4 + x) * 4 + c], kEnlarged[y][x] + 10 * c) << x << "," << y;

    // Weights truncate to 2047 in all for thirds; a flat picture then loses nothing at 255.
    std::vector<uint8_t> flat(3 * 3 * 4, 255), out(5 * 5 * 4, 0);
    resizeBilinearRGBA(out.data(), 5, 5, flat.data(), 3, 3, 12);
    EXPECT_EQ(out, std::vector<uint8_t>(5 * 5 * 4, 255));
}

TEST(CodecBilinear, FlatPictureStaysFlat) {
    struct Case {
        size_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {{64, 64, 24, 24}, {24, 24, 64, 64}, {17, 5, 40, 3}, {40, 40, 16, 16}, {2, 2, 1, 1}};
    for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{255}})
        for (const Case& c : cases) {
            std::vector<uint8_t> src(c.srcW * c.srcH * 4, v), dst(c.dstW * c.dstH * 4, uint8_t(v ^ 0xFF));
            ResizeBilinear(src.data(), c.srcW, c.srcH, c.srcW * 4, dst.data(), c.dstW, c.dstH, c.dstW * 4, 4);
            EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), v)) << c.srcW << "x" << c.srcH << " v=" << int(v);
        }
}

TEST(CodecBilinear, DownscaleUsesPinnedWeights) {
    // A horizontal ramp 64 -> 24: output column 0 blends columns 0 and 1 at 13/16, column 23
    // columns 62 and 63 at 3/16. With sample value 16 * x the output is exact.
    std::vector<uint8_t> src(64 * 64);
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 64; ++x) src[y * 64 + x] = uint8_t(x * 4);
    std::vector<uint8_t> dst(24 * 24);
    ResizeBilinear(src.data(), 64, 64, 64, dst.data(), 24, 24, 24, 1);
    // Column 0: (0 * 3 + 4 * 13) = 52 sixteenths of a unit -> 52 / 16 = 3.25 -> 3.
    EXPECT_EQ(dst[0], 3);
    // Column 23: (248 * 13 + 252 * 3) / 16 = 248.75 -> 249 after rounding.
    EXPECT_EQ(dst[23], 249);
    EXPECT_EQ(dst[23 * 24 + 23], 249);
}

TEST(CodecBilinear, InterleavedChannelsMatchSeparatePlanes) {
    // The 4-channel path (vectorised) against each channel resized alone as a 1-channel picture.
    struct Case {
        size_t srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {{64, 64, 24, 24}, {24, 24, 64, 64}, {37, 11, 16, 29}};
    for (const Case& c : cases) {
        std::vector<uint8_t> src(c.srcW * c.srcH * 4);
        uint32_t state = 99;
        for (uint8_t& v : src) {
            state = state * 1664525u + 1013904223u;
            v = uint8_t(state >> 24);
        }
        std::vector<uint8_t> joint(c.dstW * c.dstH * 4);
        ResizeBilinear(src.data(), c.srcW, c.srcH, c.srcW * 4, joint.data(), c.dstW, c.dstH, c.dstW * 4, 4);
        for (size_t ch = 0; ch < 4; ++ch) {
            std::vector<uint8_t> plane(c.srcW * c.srcH), out(c.dstW * c.dstH);
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[i * 4 + ch];
            ResizeBilinear(plane.data(), c.srcW, c.srcH, c.srcW, out.data(), c.dstW, c.dstH, c.dstW, 1);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(joint[i * 4 + ch], out[i]) << c.srcW << " ch" << ch << " @" << i;
        }
    }
}

TEST(CodecBilinearDeathTest, RefusesChannelCountsOutsideOneToFour) {
    std::vector<uint8_t> src(4 * 4 * 5), dst(4 * 4 * 5);
    EXPECT_DEATH(ResizeBilinear(src.data(), 4, 4, 20, dst.data(), 4, 4, 20, 5),
                 "Assertion failure: channelCount >= 1 && channelCount <= 4 in ResizeBilinear");
    EXPECT_DEATH(ResizeBilinear(src.data(), 4, 4, 0, dst.data(), 4, 4, 0, 0), "channelCount >= 1");
}

}  // namespace
