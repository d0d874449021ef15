// The decoder's vector kernels against their scalar references, bit for bit, on random and edge
// inputs: every kernel level this build and CPU run.
#include <DravelCodec/QVColorConversion.h>
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include "CoderTestSupport.h"
#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<const QVCodecKernels*> vectorLevels() {
    std::vector<const QVCodecKernels*> out;
    for (QVSIMDLevel level : {QVSIMDLevel::SSE2, QVSIMDLevel::AVX2, QVSIMDLevel::AVX512})
        if (level <= QVSIMDLevelSupported()) out.push_back(&QVCodecKernelsFor(level));
    return out;
}

// Samples that reach both clamps: chroma at its ends with luma at its ends.
std::vector<uint8_t> samples(std::mt19937& rng, size_t count) {
    static const uint8_t edges[] = {0, 1, 2, 64, 127, 128, 129, 191, 253, 254, 255};
    std::vector<uint8_t> out(count);
    for (auto& v : out) v = rng() % 2 ? edges[rng() % std::size(edges)] : uint8_t(rng());
    return out;
}

constexpr uint8_t kSentinel = 0xA5;

}  // namespace

TEST(DecodeKernels, YCoCgToBgraMatchesTheReference) {
    std::mt19937 rng(21);
    for (uint64_t count : {8u, 16u, 24u, 40u, 576u, 4096u, 4093u, 5u, 0u}) {
        for (int trial = 0; trial < 8; ++trial) {
            const auto y = samples(rng, count), co = samples(rng, count), cg = samples(rng, count);
            std::vector<uint8_t> reference(4 * count + 64, kSentinel);
            QVYCoCgToBgraConversionReference(y.data(), co.data(), cg.data(), reference.data(), count);
            for (const QVCodecKernels* k : vectorLevels()) {
                std::vector<uint8_t> fast(4 * count + 64, kSentinel);
                k->ycocgToBgra(y.data(), co.data(), cg.data(), fast.data(), count);
                ASSERT_EQ(fast, reference) << QVSIMDLevelName(k->level) << " count " << count;
            }
        }
    }
}

TEST(DecodeKernels, PictureRowsMatchTheRowByRowConversions) {
    // Into rows further apart than the picture is wide, whose gaps stay as they were; the chroma
    // planes halved or not, at sides each level converts in vectors and sides it leaves to another.
    std::mt19937 rng(36);
    for (uint64_t side : {64u, 32u, 24u, 8u, 6u})
        for (bool halved : {false, true}) {
            const uint64_t chromaSide = halved ? side / 2 : side, stride = 4 * side + 20;
            const auto y = samples(rng, side * side), co = samples(rng, chromaSide * chromaSide),
                       cg = samples(rng, chromaSide * chromaSide);
            std::vector<uint8_t> want(stride * side, kSentinel);
            for (uint64_t i = 0; i < side; ++i) {
                const uint64_t c = (halved ? i / 2 : i) * chromaSide;
                if (halved)
                    QVYCoCgToBgraConversionUpsampleReference(y.data() + i * side, co.data() + c, cg.data() + c,
                                                             want.data() + i * stride, side, side);
                else
                    QVYCoCgToBgraConversionReference(y.data() + i * side, co.data() + c, cg.data() + c,
                                                     want.data() + i * stride, side);
            }
            std::vector<const QVCodecKernels*> levels = vectorLevels();
            levels.push_back(&QVCodecKernelsFor(QVSIMDLevel::None));
            for (const QVCodecKernels* k : levels) {
                std::vector<uint8_t> out(stride * side, kSentinel);
                k->ycocgToBgraRows(y.data(), co.data(), cg.data(), out.data(), stride, side, halved);
                ASSERT_EQ(out, want) << QVSIMDLevelName(k->level) << " side " << side << " halved " << halved;
            }
        }
}

TEST(DecodeKernels, UpsamplingMatchesTheReferenceAtEverySide) {
    std::mt19937 rng(22);
    // The tile's luma sides, sides that are no multiple of 8, and a count that ends mid-row.
    const struct {
        uint64_t side, count;
    } cases[] = {{64, 4096}, {32, 1024}, {24, 576}, {16, 256}, {8, 64}, {48, 2304}, {8, 60},
                 {12, 144},  {6, 36},    {64, 4000}, {0, 0}};
    for (const auto& c : cases) {
        const size_t chroma = size_t(c.side / 2) * size_t((c.side + 1) / 2);
        for (int trial = 0; trial < 8; ++trial) {
            const auto y = samples(rng, c.count), co = samples(rng, chroma), cg = samples(rng, chroma);
            std::vector<uint8_t> reference(4 * c.count + 64, kSentinel);
            const uint64_t rows = QVYCoCgToBgraConversionUpsampleReference(y.data(), co.data(), cg.data(),
                                                                          reference.data(), c.count, c.side);
            for (const QVCodecKernels* k : vectorLevels()) {
                std::vector<uint8_t> fast(4 * c.count + 64, kSentinel);
                EXPECT_EQ(k->ycocgToBgraUpsample(y.data(), co.data(), cg.data(), fast.data(), c.count, c.side), rows);
                ASSERT_EQ(fast, reference) << QVSIMDLevelName(k->level) << " side " << c.side << " count " << c.count;
            }
        }
    }
}

TEST(DecodeKernels, InverseTransformGivesThePortableBitsOnAnyInput) {
    // Tiles come from the peer: any coefficients with any steps, in the shapes the routines treat
    // apart (first row only, single columns, single rows, sparse, dense).
    std::mt19937 rng(23);
    const int16_t extremes[] = {-32768, -32767, -1024, -1, 0, 1, 1023, 32767};
    for (int n = 0; n < 30000; ++n) {
        alignas(32) int16_t coefficients[64] = {}, steps[64];
        const uint32_t style = uint32_t(n) % 6;
        const int line = int(rng() % 8);
        for (int i = 0; i < 64; ++i) {
            steps[i] = int16_t(1 + rng() % (rng() % 2 ? 32767 : 32));
            const bool used = style == 0 || (style == 1 && rng() % 8 == 0) || (style == 2 && i < 8) ||
                              (style == 3 && i % 8 == line) || (style == 4 && i / 8 == line) || i == 0;
            if (!used) continue;
            coefficients[i] = rng() % 4 ? int16_t(rng() % 2 ? rng() : rng() % 64 - 32) : extremes[rng() % std::size(extremes)];
        }
        uint8_t portable[64];
        QVIDCTPortable(coefficients, steps, portable);
        const std::vector<int16_t> before(coefficients, coefficients + 64);
        for (const QVCodecKernels* k : vectorLevels()) {
            uint8_t vector[64];
            k->inverseDCT(coefficients, steps, vector);
            ASSERT_EQ(std::vector<int16_t>(coefficients, coefficients + 64), before) << QVSIMDLevelName(k->level);
            ASSERT_EQ(std::vector<uint8_t>(vector, vector + 64), std::vector<uint8_t>(portable, portable + 64))
                << QVSIMDLevelName(k->level) << " block " << n << " style " << style;
        }
    }
}

namespace {

using BlockDecoder = uint32_t (*)(QVBitReader*, int16_t*, int32_t*, int32_t, uint32_t*);

// The first written bytes: whole (damage 0 or 3), cut short at random (1), or with one bit flipped (2).
std::vector<uint8_t> damagedStream(const std::vector<uint8_t>& bytes, size_t written, int damage, std::mt19937& rng) {
    std::vector<uint8_t> stream(bytes.begin(), bytes.begin() + std::ptrdiff_t(written));
    if (damage == 1) stream.resize(rng() % (stream.size() + 1));
    if (damage == 2 && !stream.empty()) stream[rng() % stream.size()] ^= uint8_t(1u << (rng() % 8));
    return stream;
}

// Decodes up to 80 blocks with the lookahead decoder (or another) and the reference side by side
// and stops at the first difference in result, coefficients, predictor or bit position.
void expectSameBlocks(const std::vector<uint8_t>& bytes, size_t length, int32_t tableSet, const std::string& what,
                      BlockDecoder decode = JPEGDecodeMCU) {
    QVBitReader fast(bytes.data(), length, bytes.size()), reference(bytes.data(), length, bytes.size());
    int32_t fastDC = 0, referenceDC = 0;
    for (int block = 0; block < 80; ++block) {
        alignas(16) int16_t a[64], b[64];
        uint32_t spread = 99;
        const uint32_t fastResult = decode(&fast, a, &fastDC, tableSet, &spread);
        const uint32_t referenceResult = JPEGDecodeMCUReference(&reference, b, &referenceDC, tableSet);
        ASSERT_EQ(fastResult, referenceResult) << what << " block " << block;
        ASSERT_EQ(std::vector<int16_t>(a, a + 64), std::vector<int16_t>(b, b + 64)) << what << " block " << block;
        ASSERT_EQ(fastDC, referenceDC) << what << " block " << block;
        if (fastResult != QVHuffExhausted) {
            // Every non-zero coefficient's index bits, perhaps more (a run of sixteen zeros stores
            // a 0); none only for a lone DC.
            const uint32_t exact = QVCoefficientSpread(b);
            ASSERT_EQ(spread & exact, exact) << what << " block " << block;
            if (spread == 0) {
                ASSERT_EQ(exact, 0u) << what << " block " << block;
            }
        }
        ASSERT_EQ(fast.bitPosition(), reference.bitPosition()) << what << " block " << block;
        ASSERT_EQ(fast.bytesConsumed(), reference.bytesConsumed()) << what << " block " << block;
        if (fastResult == QVHuffExhausted) return;
    }
}

}  // namespace

TEST(DecodeKernels, EveryLevelsBlockDecoderMatchesTheReference) {
    // Each level's block decoder (BMI2 from AVX2 up) on coded planes, whole, cut short or damaged.
    CoderTest::loadShippedTables();
    std::mt19937 rng(25);
    for (int n = 0; n < 300; ++n) {
        const int32_t tableSet = n % 2;
        std::vector<uint8_t> bytes(8192);
        QVBitWriter writer(bytes.data(), bytes.size());
        int32_t dc = 0;
        for (int b = 0, blocks = 1 + int(rng() % 40); b < blocks; ++b) {
            int16_t block[64] = {};
            block[0] = int16_t(int(rng() % 2047) - 1023);
            const int density = 1 + int(rng() % 12);
            for (int i = 1; i < 64; ++i)
                if (int(rng() % 16) < density) block[i] = int16_t(int(rng() % (n % 3 ? 15 : 2047)) - (n % 3 ? 7 : 1023));
            dc = JPEGEncodeMCU(tableSet, block, &writer, dc, 0);
        }
        FlushCode(&writer);
        ASSERT_FALSE(writer.overflowed);
        std::vector<uint8_t> stream = damagedStream(bytes, writer.written, n % 3, rng);
        const size_t length = stream.size();
        stream.resize(length + QVHuffBlockReach, 0);
        for (const QVCodecKernels* k : vectorLevels())
            expectSameBlocks(stream, length, tableSet, std::string(QVSIMDLevelName(k->level)) + " plane " + std::to_string(n),
                             k->decodeBlock);
    }
}

TEST(DecodeKernels, PlaneDecoderMatchesTheReferenceBlockByBlock) {
    // Every level's plane decoder against the reference decoding block after block and the full
    // portable transform: planes whole, cut short or damaged, with readable zeros after the stream
    // or none (the last blocks then go through the reference), at sides where blocks overlap too.
    CoderTest::loadShippedTables();
    const int16_t* steps = QVQTables().inverseLuma[2];
    std::mt19937 rng(37);
    std::vector<const QVCodecKernels*> levels = vectorLevels();
    levels.push_back(&QVCodecKernelsFor(QVSIMDLevel::None));
    for (int n = 0; n < 240; ++n) {
        const int32_t tableSet = n % 2;
        const int32_t side = std::array{64, 32, 24, 12, 8}[n % 5];
        const int blocks = ((side + 7) / 8) * ((side + 7) / 8);
        std::vector<uint8_t> bytes(32768);
        QVBitWriter writer(bytes.data(), bytes.size());
        int32_t dc = 0;
        for (int b = 0; b < blocks; ++b) {
            int16_t block[64] = {};
            block[0] = int16_t(int(rng() % 255) - 127);
            // Lone DCs, first rows, first columns and full blocks, sparse or dense.
            const int shape = int(rng() % 4), density = 1 + int(rng() % 12);
            for (int i = 1; i < 64; ++i)
                if ((shape == 3 || (shape == 1 && i < 8) || (shape == 2 && i % 8 == 0)) && int(rng() % 16) < density)
                    block[i] = int16_t(int(rng() % (n % 3 ? 15 : 255)) - (n % 3 ? 7 : 127));
            dc = JPEGEncodeMCU(tableSet, block, &writer, dc, 0);
        }
        FlushCode(&writer);
        ASSERT_FALSE(writer.overflowed);
        std::vector<uint8_t> stream = damagedStream(bytes, writer.written, n % 4, rng);
        const size_t length = stream.size();
        if (n % 8 < 4) stream.resize(length + QVHuffBlockReach, 0);

        std::vector<uint8_t> expected(64 * 64, kSentinel);
        QVBitReader reference(stream.data(), length, stream.size());
        int32_t referenceDC = 0;
        for (int b = 0; b < blocks; ++b) {
            alignas(16) int16_t coefficients[64];
            if (JPEGDecodeMCUReference(&reference, coefficients, &referenceDC, tableSet) == QVHuffExhausted) break;
            const int32_t perRow = (side + 7) / 8;
            QVIDCTToPlanePortable(coefficients, steps,
                                  expected.data() + (size_t(b / perRow) * size_t(side) + size_t(b % perRow)) * 8,
                                  size_t(side));
        }
        for (const QVCodecKernels* k : levels) {
            std::vector<uint8_t> plane(64 * 64, kSentinel);
            QVBitReader reader(stream.data(), length, stream.size());
            k->decodePlane(&reader, tableSet,
                           QVPlaneOutput{plane.data(), side, side, steps, k->inverseDCTToPlane,
                                         k->inverseDCTFirstRowToPlane, k->inverseDCTFirstColumnToPlane});
            const std::string what = std::string(QVSIMDLevelName(k->level)) + " plane " + std::to_string(n);
            ASSERT_EQ(reader.bytesConsumed(), reference.bytesConsumed()) << what;
            ASSERT_EQ(plane, expected) << what;
        }
    }
}

TEST(DecodeKernels, ShortCodesAtTheEndOfTheBlockMatchTheReference) {
    // Pairs of short codes read in one step: small values and short runs ending the block at every
    // zigzag position, the end of block after them or (at 63) none.
    CoderTest::loadShippedTables();
    std::mt19937 rng(35);
    for (int32_t tableSet = 0; tableSet < 2; ++tableSet)
        for (int last = 1; last < 64; ++last) {
            std::vector<uint8_t> bytes(8192);
            QVBitWriter writer(bytes.data(), bytes.size());
            int32_t dc = 0;
            for (int b = 0; b < 24; ++b) {
                int16_t block[64] = {};
                // Repeated DCs too: a difference of 0 is the chroma end-of-block code.
                block[0] = int16_t(rng() % 2 ? 0 : int(rng() % 64) - 32);
                for (int k = std::max(1, last - int(rng() % 6)); k <= last; ++k)
                    if (k == last || rng() % 2) block[zigzag[k]] = int16_t(rng() % 2 ? 1 + rng() % 3 : -1 - int(rng() % 3));
                dc = JPEGEncodeMCU(tableSet, block, &writer, dc, 0);
            }
            FlushCode(&writer);
            ASSERT_FALSE(writer.overflowed);
            std::vector<uint8_t> stream(bytes.begin(), bytes.begin() + std::ptrdiff_t(writer.written));
            const size_t length = stream.size();
            stream.resize(length + QVHuffBlockReach, 0);
            const std::string what = "last " + std::to_string(last) + " set " + std::to_string(tableSet);
            expectSameBlocks(stream, length, tableSet, what);
            for (const QVCodecKernels* k : vectorLevels())
                expectSameBlocks(stream, length, tableSet, std::string(QVSIMDLevelName(k->level)) + " " + what,
                                 k->decodeBlock);
        }
}

TEST(DecodeKernels, LookaheadHuffmanDecoderMatchesTheReference) {
    CoderTest::loadShippedTables();
    std::mt19937 rng(24);
    for (int n = 0; n < 400; ++n) {
        const int32_t tableSet = n % 2;
        // Planes of coded blocks: small values, values needing 10 bits, long zero runs, uniform blocks.
        QVBitWriter writer;
        std::vector<uint8_t> bytes(8192);
        writer = QVBitWriter(bytes.data(), bytes.size());
        int32_t dc = 0;
        const int blocks = 1 + int(rng() % 40);
        for (int b = 0; b < blocks; ++b) {
            int16_t block[64] = {};
            block[0] = int16_t(int(rng() % 2047) - 1023);
            const int style = int(rng() % 4);
            for (int i = 1; i < 64; ++i) {
                if (style == 0 && rng() % 3 == 0) block[i] = int16_t(int(rng() % 7) - 3);
                if (style == 1 && rng() % 5 == 0) block[i] = int16_t(int(rng() % 2047) - 1023);
                if (style == 2 && rng() % 29 == 0) block[i] = int16_t(int(rng() % 63) - 31);
            }
            dc = JPEGEncodeMCU(tableSet, block, &writer, dc, style == 3);
        }
        FlushCode(&writer);
        ASSERT_FALSE(writer.overflowed);
        const size_t length = writer.written;
        // Cut short, damaged, or whole; read to its end and past it.
        std::vector<uint8_t> stream(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        const int damage = n % 4;
        if (damage == 1) stream.resize(rng() % (length + 1));
        if (damage == 2)
            for (int k = 0; k < 3 && !stream.empty(); ++k) stream[rng() % stream.size()] ^= uint8_t(1u << (rng() % 8));
        const size_t streamLength = stream.size();
        // Padded (the tile decoder's zero bytes after the stream) and unpadded.
        expectSameBlocks(stream, streamLength, tableSet, "unpadded plane " + std::to_string(n));
        stream.resize(streamLength + QVHuffBlockReach, 0);
        expectSameBlocks(stream, streamLength, tableSet, "padded plane " + std::to_string(n));
    }
    // Random bytes: codes that match nothing, codes of every length, the longest values.
    for (int n = 0; n < 600; ++n) {
        const size_t length = rng() % 900;
        std::vector<uint8_t> stream(length + QVHuffBlockReach, 0);
        const int ones = int(rng() % 4);  // biased towards 1 bits: long and unmatched codes
        for (size_t i = 0; i < length; ++i) {
            uint8_t v = uint8_t(rng());
            for (int k = 0; k < ones; ++k) v |= uint8_t(rng());
            stream[i] = v;
        }
        expectSameBlocks(stream, length, n % 2, "random " + std::to_string(n));
    }
}

TEST(DecodeKernels, FlatBlockValueIsTheTransformOfALoneDC) {
    // Every DC with steps that keep the product small, wrap it in 16 bits, or saturate the result.
    const int16_t steps[] = {1, 7, 255, 32767};
    const std::vector<const QVCodecKernels*> levels = vectorLevels();
    for (int16_t step : steps) {
        alignas(32) int16_t table[64];
        std::fill_n(table, 64, step);
        for (int dc = -32768; dc <= 32767; ++dc) {
            alignas(32) int16_t coefficients[64] = {int16_t(dc)};
            uint8_t out[64];
            QVIDCTPortable(coefficients, table, out);
            const uint8_t flat = QVIDCTFlatValue(int16_t(dc), step);
            ASSERT_EQ(std::vector<uint8_t>(out, out + 64), std::vector<uint8_t>(64, flat)) << dc << " step " << step;
            if (dc % 61 != 0) continue;
            for (const QVCodecKernels* k : levels) {
                k->inverseDCT(coefficients, table, out);
                ASSERT_EQ(std::vector<uint8_t>(out, out + 64), std::vector<uint8_t>(64, flat))
                    << QVSIMDLevelName(k->level) << " " << dc << " step " << step;
            }
        }
    }
}

TEST(DecodeKernels, FirstRowAndColumnFormsGiveTheTransformsSamples) {
    // Blocks with coefficients in the first row or column alone, small, wrapping in 16 bits or
    // saturating, written into a plane with other samples around them.
    const int16_t extremes[] = {-32768, -32767, -4096, -1024, -1, 1, 1023, 4095, 32767};
    const std::vector<const QVCodecKernels*> levels = vectorLevels();
    std::vector<const QVCodecKernels*> forms = levels;
    forms.push_back(&QVCodecKernelsFor(QVSIMDLevel::None));
    std::mt19937 rng(34);
    for (int n = 0; n < 20000; ++n) {
        alignas(32) int16_t steps[64];
        for (int16_t& s : steps) s = int16_t(n % 3 ? 1 + rng() % 64 : rng() % 2 ? 1 + rng() % 32767 : rng());
        alignas(32) int16_t coefficients[64] = {};
        const bool row = n % 2 == 0;
        for (int k = 0; k < 8; ++k) {
            if (k > 0 && rng() % 3 == 0) continue;
            const int16_t v = rng() % 4 ? int16_t(int(rng() % 256) - 128) : extremes[rng() % std::size(extremes)];
            coefficients[row ? k : 8 * k] = v;
        }
        uint8_t expected[64];
        QVIDCTPortable(coefficients, steps, expected);
        constexpr size_t kStride = 24;
        std::vector<uint8_t> want(kStride * 8, 0xA5);
        for (int r = 0; r < 8; ++r) std::copy_n(expected + 8 * r, 8, want.begin() + std::ptrdiff_t(r * kStride + 8));
        for (const QVCodecKernels* k : forms) {
            std::vector<uint8_t> plane(kStride * 8, 0xA5);
            (row ? k->inverseDCTFirstRowToPlane : k->inverseDCTFirstColumnToPlane)(coefficients, steps,
                                                                                 plane.data() + 8, kStride);
            ASSERT_EQ(plane, want) << QVSIMDLevelName(k->level) << (row ? " row" : " column") << " block " << n;
        }
        if (n % 7 != 0) continue;
        for (const QVCodecKernels* k : levels) {
            uint8_t vector[64];
            k->inverseDCT(coefficients, steps, vector);
            ASSERT_EQ(std::vector<uint8_t>(vector, vector + 64), std::vector<uint8_t>(expected, expected + 64))
                << QVSIMDLevelName(k->level) << " block " << n;
        }
    }
}

TEST(DecodeKernels, DecodedPlaneBlocksCoverEverySample) {
    // The tile decoder leaves its planes uncleared: every side x side sample must come from a block,
    // at the sides where blocks overlap (12, 4) too.
    CoderTest::loadShippedTables();
    std::mt19937 rng(25);
    const QVQTableSet& tables = QVQTables();
    for (int32_t side : {64, 32, 24, 16, 12, 8, 4}) {
        std::vector<uint8_t> plane(64 * 64);
        for (auto& v : plane) v = uint8_t(rng());
        std::vector<uint8_t> stream(16384);
        const size_t length = QVBlockTransformDCT(plane.data(), side, side, tables.forwardChroma[1], stream.data(),
                                                  stream.size(), 0);
        ASSERT_LE(length, stream.size());
        std::vector<uint8_t> zeros(64 * 64, 0x00), ones(64 * 64, 0xFF);
        EXPECT_EQ(QVBlockTransformIDCT(stream.data(), length, side, side, tables.inverseChroma[1], nullptr, zeros.data(), 0),
                  length);
        EXPECT_EQ(QVBlockTransformIDCT(stream.data(), length, side, side, tables.inverseChroma[1], nullptr, ones.data(), 0),
                  length);
        const auto used = std::ptrdiff_t(side * side);
        EXPECT_TRUE(std::equal(zeros.begin(), zeros.begin() + used, ones.begin())) << "side " << side;
    }
}
