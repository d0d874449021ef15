#include <DravelCodec/QVBufferTile.h>
#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVQTables.h>
#include <gtest/gtest.h>

#include "QVCodecKernels.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The kernel table of every level this build and CPU run, portable first.
std::vector<const QVCodecKernels*> kernelLevels() {
    std::vector<const QVCodecKernels*> out;
    for (QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2, QVSIMDLevel::AVX512})
        if (level <= QVSIMDLevelSupported()) out.push_back(&QVCodecKernelsFor(level));
    return out;
}

struct Pixel {
    int b, g, r;
};

struct ColourCase {
    Pixel in;
    int y, co, cg;
    Pixel back;
};

}  // namespace

TEST(ColorConversion, PerPixelValuesAndBack) {
    const ColourCase cases[] = {
        {{255, 255, 255}, 255, 128, 128, {255, 255, 255}},
        {{0, 0, 0}, 0, 128, 128, {0, 0, 0}},
        {{128, 128, 128}, 128, 128, 128, {128, 128, 128}},
        {{0, 0, 255}, 63, 255, 64, {0, 0, 254}},
        {{255, 0, 0}, 63, 0, 64, {255, 0, 0}},
        {{0, 255, 0}, 127, 128, 255, {0, 254, 0}},
    };
    // Eight pixels per call: the case and seven copies of its neighbours.
    for (const ColourCase& c : cases) {
        std::array<uint8_t, 32> bgra{};
        for (int i = 0; i < 8; ++i) {
            bgra[4 * i] = uint8_t(c.in.b);
            bgra[4 * i + 1] = uint8_t(c.in.g);
            bgra[4 * i + 2] = uint8_t(c.in.r);
            bgra[4 * i + 3] = uint8_t(i * 30);  // alpha is ignored
        }
        uint8_t y[8], co[8], cg[8];
        QVBgraToYCoCgConversion(bgra.data(), y, co, cg, 8);
        EXPECT_EQ(y[7], c.y);
        EXPECT_EQ(co[7], c.co);
        EXPECT_EQ(cg[7], c.cg);
        std::array<uint8_t, 32> out{};
        QVYCoCgToBgraConversion(y, co, cg, out.data(), 8);
        EXPECT_EQ(out[28], c.back.b);
        EXPECT_EQ(out[29], c.back.g);
        EXPECT_EQ(out[30], c.back.r);
        EXPECT_EQ(out[31], 255);
    }
}

TEST(ColorConversion, InverseClampsEachChannel) {
    const struct {
        uint8_t y, co, cg;
        Pixel back;
    } cases[] = {{0, 255, 0, {1, 0, 255}}, {255, 0, 255, {255, 255, 0}}};
    for (const auto& c : cases) {
        uint8_t y[8], co[8], cg[8], out[32];
        std::fill_n(y, 8, c.y);
        std::fill_n(co, 8, c.co);
        std::fill_n(cg, 8, c.cg);
        QVYCoCgToBgraConversion(y, co, cg, out, 8);
        EXPECT_EQ(out[0], c.back.b);
        EXPECT_EQ(out[1], c.back.g);
        EXPECT_EQ(out[2], c.back.r);
    }
}

TEST(ColorConversion, SubsamplingAveragesEachGroup) {
    // 8x8 picture: the top-left 2x2 group is one black and three white pixels, the rest red.
    std::vector<uint8_t> bgra(8 * 8 * 4);
    for (int i = 0; i < 64; ++i) {
        bgra[4 * i + 2] = 255;
        bgra[4 * i + 3] = 255;
    }
    const int white[] = {1, 8, 9};
    for (int i : white) std::fill_n(&bgra[4 * i], 4, 255);
    std::fill_n(&bgra[0], 3, 0);
    uint8_t y[64], co[16], cg[16];
    QVBgraToYCoCgConversionDownsample(bgra.data(), y, co, cg, 64, 8);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 255);
    EXPECT_EQ(y[2], 63);
    EXPECT_EQ(co[0], 128);  // means 191, 191, 191
    EXPECT_EQ(cg[0], 128);
    EXPECT_EQ(co[1], 255);
    EXPECT_EQ(cg[15], 64);
}

TEST(ColorConversion, VectorFormsMatchTheReference) {
    std::mt19937 rng(9);
    const uint8_t edges[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
    for (uint64_t side : {8u, 16u, 24u, 32u, 64u}) {
        for (int trial = 0; trial < 20; ++trial) {
            const uint64_t count = side * side;
            std::vector<uint8_t> bgra(count * 4);
            for (auto& v : bgra) v = rng() % 2 ? edges[rng() % std::size(edges)] : uint8_t(rng());
            // A sentinel past each plane's end catches writes beyond it.
            auto planes = [&] { return std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>(count + 16, 0xA5)); };
            auto fast = planes(), reference = planes();
            for (const QVCodecKernels* k : kernelLevels()) {
                SCOPED_TRACE(QVSIMDLevelName(k->level));
                // Full planes, also for a count that leaves a tail of fewer than 8 pixels.
                for (uint64_t n : {count, count - 3}) {
                    k->bgraToYCoCg(bgra.data(), fast[0].data(), fast[1].data(), fast[2].data(), n);
                    QVBgraToYCoCgConversionReference(bgra.data(), reference[0].data(), reference[1].data(),
                                                     reference[2].data(), n);
                    ASSERT_EQ(fast, reference) << side << " " << n;
                }
                k->bgraToYCoCgDownsample(bgra.data(), fast[0].data(), fast[1].data(), fast[2].data(), count, side);
                QVBgraToYCoCgConversionDownsampleReference(bgra.data(), reference[0].data(), reference[1].data(),
                                                           reference[2].data(), count, side);
                ASSERT_EQ(fast, reference) << side;
                // The same picture inside a wider one, rows a padded stride apart.
                const uint64_t stride = side * 4 + 36;
                std::vector<uint8_t> wide(stride * side);
                for (auto& v : wide) v = uint8_t(rng());
                for (uint64_t r = 0; r < side; ++r)
                    std::memcpy(wide.data() + r * stride, bgra.data() + r * side * 4, side * 4);
                auto expected = planes();
                QVBgraToYCoCgConversionDownsampleReference(bgra.data(), expected[0].data(), expected[1].data(),
                                                           expected[2].data(), count, side);
                fast = planes();
                k->bgraToYCoCgDownsampleStrided(wide.data(), stride, fast[0].data(), fast[1].data(), fast[2].data(),
                                                side);
                ASSERT_EQ(fast, expected) << side << " strided";
                fast = planes();
                QVBgraToYCoCgConversionDownsampleStridedReference(wide.data(), stride, fast[0].data(), fast[1].data(),
                                                                  fast[2].data(), side);
                ASSERT_EQ(fast, expected) << side << " strided reference";
            }
            // The full-chroma strided form at the process's level against the packed reference.
            const uint64_t stride = side * 4 + 20;
            std::vector<uint8_t> wide(stride * side);
            for (uint64_t r = 0; r < side; ++r)
                std::memcpy(wide.data() + r * stride, bgra.data() + r * side * 4, side * 4);
            auto strided = planes(), packed = planes();
            QVBgraToYCoCgConversionStrided(wide.data(), stride, strided[0].data(), strided[1].data(),
                                           strided[2].data(), side);
            QVBgraToYCoCgConversionReference(bgra.data(), packed[0].data(), packed[1].data(), packed[2].data(), count);
            ASSERT_EQ(strided, packed) << side << " strided";
        }
    }
}

TEST(ColorConversion, UpsamplingServesEachGroup) {
    // 24x24 with 12x12 chroma planes: each pixel takes the chroma sample of its 2x2 group.
    std::mt19937 rng(5);
    std::vector<uint8_t> y(576), co(144), cg(144), out(576 * 4);
    for (auto& v : y) v = uint8_t(rng());
    for (auto& v : co) v = uint8_t(rng());
    for (auto& v : cg) v = uint8_t(rng());
    EXPECT_EQ(QVYCoCgToBgraConversionUpsample(y.data(), co.data(), cg.data(), out.data(), 576, 24), 24u);
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            uint8_t one[32];
            uint8_t py[8], pco[8], pcg[8];
            std::fill_n(py, 8, y[i * 24 + j]);
            std::fill_n(pco, 8, co[(i / 2) * 12 + j / 2]);
            std::fill_n(pcg, 8, cg[(i / 2) * 12 + j / 2]);
            QVYCoCgToBgraConversion(py, pco, pcg, one, 8);
            ASSERT_EQ(std::memcmp(one, &out[(i * 24 + j) * 4], 4), 0) << i << "," << j;
        }
}

TEST(BufferTile, InitialisersAndPlanes) {
    QVBufferTile tile;
    const struct {
        void (*init)(QVBufferTile*);
        uint64_t byteSize, side;
        uint32_t format;
    } cases[] = {{QVInitBuffer8x8YCoCg, 192, 8, 1}, {QVInitBuffer8x8RGBA, 256, 8, 0},
                 {QVInitBufferTileYCoCg, 12288, 64, 1}, {QVInitBufferTileRGBA, 16384, 64, 0}};
    for (const auto& c : cases) {
        c.init(&tile);
        EXPECT_EQ(tile.byteSize, c.byteSize);
        EXPECT_EQ(QVBufferPixelSize(&tile), c.side);
        EXPECT_EQ(tile.format, c.format);
        EXPECT_EQ(QVBufferRGBAPlane(&tile), tile.data);
        EXPECT_EQ(QVBufferYPlane(&tile), tile.data);
        EXPECT_EQ(QVBufferCoPlane(&tile), tile.data + c.side * c.side);
        EXPECT_EQ(QVBufferCgPlane(&tile), tile.data + 2 * c.side * c.side);
    }
    EXPECT_EQ(CLAMP_BYTE(-5), 0);
    EXPECT_EQ(CLAMP_BYTE(300), 255);
    EXPECT_EQ(CLAMP_BYTE(77), 77);
}

namespace {

// 8 times the orthonormal 2-D DCT of the samples minus 128, in double precision.
std::array<double, 64> exactDct(const uint8_t* s) {
    std::array<double, 64> out{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += (s[8 * y + x] - 128.0) * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
            out[8 * v + u] = 8 * cu * cv * sum;
        }
    return out;
}

std::vector<std::array<uint8_t, 64>> sampleBlocks() {
    std::vector<std::array<uint8_t, 64>> blocks;
    std::mt19937 rng(11);
    for (int n = 0; n < 200; ++n) {
        std::array<uint8_t, 64> b;
        for (auto& v : b) v = uint8_t(rng());
        blocks.push_back(b);
    }
    std::array<uint8_t, 64> b;
    for (int i = 0; i < 64; ++i) b[i] = (i + i / 8) % 2 ? 255 : 0;  // checkerboard extremes
    blocks.push_back(b);
    b.fill(255);
    blocks.push_back(b);
    b.fill(0);
    blocks.push_back(b);
    return blocks;
}

}  // namespace

TEST(BlockTransform, ForwardScalingAndDC) {
    uint8_t white[64], black[64];
    std::fill_n(white, 64, 255);
    std::fill_n(black, 64, 0);
    int16_t out[64];
    for (auto dct : {QVDCT, QVDCTReference}) {
        dct(white, out);
        EXPECT_EQ(out[0], 8128);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0);
        dct(black, out);
        EXPECT_EQ(out[0], -8192);
    }
    // The library's routine works on 16-bit elements and yields 8x the orthonormal DCT.
    for (const auto& block : sampleBlocks()) {
        int16_t fast[64], reference[64];
        QVDCT(block.data(), fast);
        QVDCTReference(block.data(), reference);
        ASSERT_EQ(std::memcmp(fast, reference, sizeof fast), 0);
        // Every kernel level, not only the one this process chose.
        for (const QVCodecKernels* k : kernelLevels()) {
            alignas(16) int16_t widened[64];
            std::copy(block.begin(), block.end(), widened);
            k->forwardDCT(widened);
            ASSERT_EQ(std::memcmp(widened, reference, sizeof widened), 0) << QVSIMDLevelName(k->level);
        }
        const auto exact = exactDct(block.data());
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(reference[i], exact[i], 2.0) << i;
    }
}

TEST(BlockTransform, QuantiserRoundsHalfToEvenAndSaturates) {
    const struct {
        int16_t in;
        float forward;
        int16_t out;
    } cases[] = {
        {12, 1.0f / 8, 2}, {20, 1.0f / 8, 2}, {-12, 1.0f / 8, -2}, {28, 1.0f / 8, 4}, {-20, 1.0f / 8, -2},
        {13, 1.0f / 8, 2}, {100, 1.0f / 16, 6}, {30000, 32767.0f, 32767}, {-30000, 32767.0f, -32768},
        {0, 32767.0f, 0}, {5, std::nanf(""), -32768}, {30000, INFINITY, 32767}, {-30000, INFINITY, -32768},
        {-3, 1e10f, -32768}, {3, 1e10f, 32767},
    };
    int16_t block[64];
    float forward[64];
    for (auto quantize : {QVQuantize, QVQuantizeReference})
        for (const auto& c : cases) {
            std::fill_n(block, 64, c.in);
            std::fill_n(forward, 64, c.forward);
            EXPECT_EQ(quantize(block, forward), 64);
            EXPECT_EQ(block[0], c.out) << c.in << " * " << c.forward;
            EXPECT_EQ(block[63], c.out);
        }
}

TEST(BlockTransform, QuantiserMatchesScalarReferenceInEveryRoundingMode) {
    std::mt19937 rng(11);
    const float specials[] = {32767.0f, INFINITY, -INFINITY, NAN, 0.0f, -0.125f, 1e10f, -1e10f, 0.5f};
    const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32767, 4, -4, 12, -12, 20, -20};
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (int n = 0; n < 3000; ++n) {
            int16_t fast[64], reference[64];
            float forward[64];
            for (int i = 0; i < 64; ++i) {
                const uint32_t pick = rng() % 8;
                fast[i] = pick == 0 ? extremes[rng() % std::size(extremes)] : int16_t(rng());
                // Table entries 1 / (8 step): small steps make exact halves common.
                const uint32_t step = 1 + rng() % (pick == 2 ? 32767 : 16);
                forward[i] = pick == 1 ? specials[rng() % std::size(specials)] : 1.0f / float(8 * step);
            }
            std::memcpy(reference, fast, sizeof fast);
            QVQuantizeReference(reference, forward);
            uint64_t referenceMask = 0;
            for (int i = 0; i < 64; ++i) referenceMask |= uint64_t(reference[i] != 0) << i;
            for (const QVCodecKernels* k : kernelLevels()) {
                int16_t block[64];
                std::memcpy(block, fast, sizeof block);
                ASSERT_EQ(k->quantizeNonZero(block, forward), referenceMask)
                    << QVSIMDLevelName(k->level) << " mode " << mode << " block " << n;
                ASSERT_EQ(std::memcmp(block, reference, sizeof block), 0) << "mode " << mode << " block " << n;
            }
            QVQuantize(fast, forward);
            ASSERT_EQ(std::memcmp(fast, reference, sizeof fast), 0) << "mode " << mode << " block " << n;
        }
    }
    std::fesetround(FE_TONEAREST);
}

TEST(BlockTransform, InverseKernelsAgreeWithTheReference) {
    std::mt19937 rng(3);
    // Blocks whose products and column results fit in 16 bits, where every form must agree.
    // Many results lie far outside 0...255 (before the level shift, beyond -384...639, where a
    // 10-bit range table would wrap them): each must clamp.
    std::vector<std::pair<std::array<int16_t, 64>, std::array<int16_t, 64>>> blocks;
    for (int16_t dc : {-8191, -5000, -3073, 3072, 5120, 8191}) {
        std::array<int16_t, 64> c{}, steps;
        c[0] = dc;
        steps.fill(1);
        blocks.push_back({c, steps});
    }
    for (int n = 0; n < 400; ++n) {
        std::array<int16_t, 64> c{}, steps;
        const int limit = n % 2 ? 400 : 60;  // extreme, or within the usual range
        for (int i = 0; i < 64; ++i) {
            steps[size_t(i)] = int16_t(1 + rng() % 16);
            if (i == 0 || rng() % 3 == 0)
                c[size_t(i)] = int16_t((int(rng() % (2 * limit + 1)) - limit) / steps[size_t(i)]);
        }
        blocks.push_back({c, steps});
    }
    int outsideWindow = 0;
    for (const auto& [coefficients, steps] : blocks) {
        int16_t copy[64];
        std::copy(coefficients.begin(), coefficients.end(), copy);
        uint8_t reference[64];
        QVIDCTReference(copy, steps.data(), reference);
        EXPECT_EQ(copy[0], int16_t(coefficients[0] * steps[0] + 1024));
        for (const QVCodecKernels* k : kernelLevels()) {
            uint8_t out[64];
            k->inverseDCT(coefficients.data(), steps.data(), out);
            ASSERT_EQ(std::vector<uint8_t>(out, out + 64), std::vector<uint8_t>(reference, reference + 64))
                << QVSIMDLevelName(k->level) << " DC " << coefficients[0];
        }
        outsideWindow += coefficients[0] * steps[0] >= 8 * 640 || coefficients[0] * steps[0] < -8 * 384;
    }
    EXPECT_GE(outsideWindow, 4);
    // A DC-only block is flat at DC * step / 8 + 128, saturated.
    const struct {
        int16_t dc, step;
        uint8_t value;
    } cases[] = {{10, 8, 138}, {-16, 8, 112}, {127, 8, 255}, {-200, 8, 0}, {0, 100, 128}, {3, 4, 130}, {1000, 8, 255}};
    for (const auto& c : cases) {
        int16_t coefficients[64] = {c.dc};
        int16_t table[64];
        std::fill_n(table, 64, c.step);
        uint8_t out[64];
        QVIDCT(coefficients, table, out);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.value) << c.dc << " " << i;
    }
}

TEST(BlockTransform, PortableInverseGivesTheSIMDBitsOnAnyInput) {
    // Untrusted tiles carry any coefficients and slots any steps: 16-bit products wrap, column
    // results saturate, and a block with only its first row set takes a shortcut that wraps.
    const std::vector<const QVCodecKernels*> levels = kernelLevels();
    if (levels.back()->level == QVSIMDLevel::None) GTEST_SKIP() << "no vector kernels in this build";
    std::mt19937 rng(17);
    const int16_t extremes[] = {-32768, -32767, -16384, -1, 0, 1, 16383, 32767};
    for (int n = 0; n < 20000; ++n) {
        int16_t coefficients[64] = {}, steps[64];
        const uint32_t style = uint32_t(n) % 4;  // dense, sparse, first row only, DC only
        for (int i = 0; i < 64; ++i) {
            steps[i] = int16_t(1 + rng() % (rng() % 2 ? 32767 : 64));
            const bool used = style == 0 || (style == 1 && rng() % 8 == 0) || (style == 2 && i < 8) || i == 0;
            if (used) coefficients[i] = rng() % 4 ? int16_t(rng()) : extremes[rng() % std::size(extremes)];
        }
        uint8_t portable[64], vector[64];
        QVIDCTPortable(coefficients, steps, portable);
        levels.back()->inverseDCT(coefficients, steps, vector);
        ASSERT_EQ(std::memcmp(portable, vector, 64), 0) << "block " << n << " style " << style;
    }
}

TEST(BlockTransform, InverseIntoAPlaneWritesTheBlockSamplesWhereTheBlockLies) {
    // Each level's plane form gives its contiguous form's samples, row by row at the stride, and
    // writes nothing else.
    std::mt19937 rng(23);
    constexpr size_t kStride = 20, kAt = 2 * kStride + 5;
    for (const QVCodecKernels* k : kernelLevels())
        for (int n = 0; n < 300; ++n) {
            alignas(32) int16_t coefficients[64] = {}, steps[64];
            for (int i = 0; i < 64; ++i) {
                steps[i] = int16_t(1 + rng() % 64);
                if (i == 0 || n % 3 == 0 || rng() % 6 == 0) coefficients[i] = int16_t(int(rng() % 401) - 200);
            }
            uint8_t block[64];
            k->inverseDCT(coefficients, steps, block);
            std::vector<uint8_t> plane(kAt + 8 * kStride, 0xA5), expected = plane;
            for (size_t r = 0; r < 8; ++r) std::memcpy(&expected[kAt + r * kStride], block + 8 * r, 8);
            k->inverseDCTToPlane(coefficients, steps, plane.data() + kAt, kStride);
            ASSERT_EQ(plane, expected) << QVSIMDLevelName(k->level) << " block " << n;
        }
}

TEST(CodecKernels, LevelChoice) {
    using L = QVSIMDLevel;
    const struct {
        const char* request;
        L supported, chosen;
    } cases[] = {
        {"none", L::AVX2, L::None}, {"sse2", L::AVX2, L::SSE2}, {"avx2", L::AVX2, L::AVX2},
        {"AVX2", L::AVX2, L::AVX2}, {"avx2", L::SSE2, L::SSE2}, {"sse2", L::None, L::None},
        {nullptr, L::SSE2, L::SSE2}, {"", L::AVX2, L::AVX2},   {"avx512", L::SSE2, L::SSE2},
        {"avx512", L::AVX512, L::AVX512}, {"avx2", L::AVX512, L::AVX2}, {"Avx512", L::AVX2, L::AVX2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVSIMDLevelChoose(c.request, c.supported), c.chosen) << (c.request ? c.request : "(unset)");
    // This process's table follows its QV_SIMD, and a table asked for above the CPU is capped.
    EXPECT_EQ(QVKernels().level, QVSIMDLevelChoose(std::getenv("QV_SIMD"), QVSIMDLevelSupported()));
    EXPECT_EQ(QVCodecKernelsFor(L::AVX512).level, QVSIMDLevelSupported());
    EXPECT_EQ(QVCodecKernelsFor(L::None).inverseDCT, QVIDCTPortable);
#if QV_KERNELS_AVX512
    if (QVSIMDLevelSupported() == L::AVX512) {
        EXPECT_EQ(QVCodecKernelsFor(L::AVX512).quantizeNonZero, QVQuantizeNonZeroAVX512);
        EXPECT_EQ(QVCodecKernelsFor(L::AVX512).bgraToYCoCg, QVBgraToYCoCgConversionAVX512);
        EXPECT_EQ(QVCodecKernelsFor(L::AVX512).bgraToYCoCgDownsampleStrided,
                  QVBgraToYCoCgConversionDownsampleStridedAVX512);
    }
#endif
}

TEST(BlockTransform, ForwardQuantiseInverseStaysClose) {
    int16_t steps[64];
    float forward[64];
    QVGenerateFlatQTable(2, steps);
    QVPrepareForwardQTable(steps, forward);
    for (const auto& block : sampleBlocks()) {
        int16_t coefficients[64];
        QVDCT(block.data(), coefficients);
        QVQuantize(coefficients, forward);
        uint8_t out[64];
        QVIDCT(coefficients, steps, out);
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], block[i], 4) << i;
    }
}

TEST(QTables, Generators) {
    int16_t inverse[64];
    float forward[64], prepared[64];
    QVGenerateInverseQTable(3, inverse);
    EXPECT_EQ(QVGenerateForwardQTable(3, forward), 8);
    EXPECT_EQ(QVPrepareForwardQTable(inverse, prepared), 64);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(inverse[8 * r + c], 3 * (r + c + 1) + 1);
            EXPECT_EQ(forward[8 * r + c], prepared[8 * r + c]);
        }
    EXPECT_EQ(prepared[0], 1.0f / 32.0f);
    QVGenerateInverseQTable(20000, inverse);
    EXPECT_EQ(inverse[63], int16_t(20000 * 15 + 1));
    EXPECT_EQ(QVGenerateFlatQTable(9, inverse), 64);
    for (int16_t v : inverse) EXPECT_EQ(v, 9);
}

TEST(BlockTransform, ZigzagAndHelpers) {
    // Zigzag positions visit every natural index once, along anti-diagonals.
    bool seen[64] = {};
    for (int k = 0; k < 64; ++k) {
        ASSERT_FALSE(seen[zigzag[k]]);
        seen[zigzag[k]] = true;
        if (k) {
            EXPECT_GE(zigzag[k] / 8 + zigzag[k] % 8, zigzag[k - 1] / 8 + zigzag[k - 1] % 8);
        }
    }
    int32_t coefficients[64];
    std::fill_n(coefficients, 64, 7);
    QVZeroForwardCoefRange(coefficients, 1, 4);
    EXPECT_EQ(coefficients[0], 7);
    EXPECT_EQ(coefficients[1], 0);
    EXPECT_EQ(coefficients[8], 0);
    EXPECT_EQ(coefficients[16], 0);
    EXPECT_EQ(coefficients[9], 7);
    QVZeroForwardCoefRange(coefficients, 5, 5);
    EXPECT_EQ(coefficients[zigzag[5]], 7);
    uint8_t samples[64];
    int16_t widened[64];
    for (int i = 0; i < 64; ++i) samples[i] = uint8_t(200 + i % 50);
    EXPECT_EQ(QVConvertBlockU8ToCoef(samples, widened), 64);
    EXPECT_EQ(widened[10], 210);
    EXPECT_EQ(QVDCTUsesSIMD(), QVKernels().level != QVSIMDLevel::None);
}
