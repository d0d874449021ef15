// The plane coder transforms blocks a batch at a time and codes each batch in one pass: the bits
// must be those of coding block after block, whatever the batch boundaries and writer state.
#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "CoderTestSupport.h"
#include "QVCodecKernels.h"
#include "QVHuffmanCoder.h"

namespace {

class BatchCoding : public testing::Test {
protected:
    void SetUp() override { CoderTest::loadShippedTables(); }
};

// A writer fed some bits by the word writer first, so the batch starts mid-word with up to 64
// pending bits.
void primeWriter(QVBitWriter* writer, std::mt19937& rng) {
    const uint32_t blocks = rng() % 4;
    int32_t dc = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        int16_t block[64] = {};
        block[0] = int16_t(int(rng() % 200) - 100);
        for (int k = 1; k < 64; ++k)
            if (rng() % 6 == 0) block[k] = int16_t(int(rng() % 61) - 30);
        dc = JPEGEncodeMCUReference(1, block, writer, dc, 0);
    }
}

}  // namespace

TEST_F(BatchCoding, BatchEqualsBlockAfterBlock) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t tableSet = trial % 2;
        const size_t count = 1 + rng() % 70;
        std::vector<int16_t> blocks(64 * count);
        std::vector<uint64_t> masks(count);
        for (size_t b = 0; b < count; ++b) {
            int16_t* block = blocks.data() + 64 * b;
            // Empty, sparse (runs of 16 and more), dense, and values past the merged entries and the
            // codable range.
            const uint32_t density = rng() % 5 == 0 ? 0 : rng() % 65;
            for (int k = 0; k < 64; ++k)
                if (rng() % 64 < density)
                    block[k] = rng() % 8 ? int16_t(int(rng() % 255) - 127) : int16_t(rng());
            block[0] = int16_t(int(rng() % 4000) - 2000);
            // A uniform block: mask 0, whatever the other coefficients hold; now and then a mask
            // that leaves some non-zero coefficients out.
            const uint32_t maskKind = rng() % 12;
            masks[b] = maskKind < 2 ? 0 : QVNonZeroMask(block);
            if (maskKind == 2) masks[b] &= uint64_t(rng()) << 32 | rng();
        }
        const size_t capacity = rng() % 4 == 0 ? rng() % 96 : 64 + count * 200;
        std::vector<uint8_t> batch(capacity + 8), single(capacity + 8, 0x6B);
        QVBitWriter singleWriter(single.data(), capacity);
        std::mt19937 primeRng{uint32_t(trial)};
        primeWriter(&singleWriter, primeRng);
        const int32_t firstDC = int32_t(rng() % 100) - 50;

        int32_t singleDC = firstDC;
        for (size_t b = 0; b < count; ++b)
            singleDC = JPEGEncodeMCUNonZero(tableSet, blocks.data() + 64 * b, masks[b], &singleWriter, singleDC);
        const QVBitWriter singlePending = singleWriter;
        FlushCode(&singleWriter);
        // Every kernel level's batch coder, each from the same primed writer.
        for (const QVSIMDLevel level : {QVSIMDLevel::None, QVSIMDLevel::SSE2, QVSIMDLevel::AVX2, QVSIMDLevel::AVX512}) {
            if (level > QVSIMDLevelSupported()) continue;
            SCOPED_TRACE(QVSIMDLevelName(level));
            std::fill(batch.begin(), batch.end(), uint8_t(0x6B));
            QVBitWriter batchWriter(batch.data(), capacity);
            std::mt19937 levelPrimeRng{uint32_t(trial)};
            primeWriter(&batchWriter, levelPrimeRng);
            const int32_t batchDC = QVCodecKernelsFor(level).encodeBlocks(tableSet, blocks.data(), masks.data(), count,
                                                                          &batchWriter, firstDC);
            ASSERT_EQ(batchDC, singleDC) << trial;
            // The state handed back is the word writer's own, to the last pending bit.
            ASSERT_EQ(batchWriter.written, singlePending.written) << trial;
            ASSERT_EQ(batchWriter.count, singlePending.count) << trial;
            ASSERT_EQ(batchWriter.acc, singlePending.acc) << trial;
            FlushCode(&batchWriter);
            EXPECT_EQ(batchWriter.overflowed, singleWriter.overflowed) << trial;
            // The stream's bytes that fit, and nothing past the capacity (bytes between are scratch).
            const ptrdiff_t kept = ptrdiff_t(std::min(batchWriter.written, capacity));
            ASSERT_TRUE(std::equal(batch.begin(), batch.begin() + kept, single.begin())) << trial;
            ASSERT_TRUE(std::all_of(batch.begin() + ptrdiff_t(capacity), batch.end(), [](uint8_t b) { return b == 0x6B; }))
                << trial;
        }
    }
}

// Planes of more blocks than one batch holds (the tile coder's are at most 64): the batches
// carry the DC predictor and the writer across their boundary.
TEST_F(BatchCoding, PlanesLargerThanABatchMatchTheReference) {
    std::mt19937 rng(8);
    const QVQTableSet& tables = QVQTables();
    for (const auto& [width, height] : {std::pair{72, 72}, std::pair{128, 40}, std::pair{65, 9}, std::pair{8, 520}}) {
        std::vector<uint8_t> plane(size_t(width) * size_t(height) + 64 * 8);
        for (size_t i = 0; i < plane.size(); ++i) {
            const size_t x = i % size_t(width), y = i / size_t(width);
            // Flat stretches (uniform blocks), edges and noise.
            plane[i] = (x / 8 + y / 8) % 3 == 0 ? uint8_t(40 * (x / 8 % 5)) : (x ^ y) & 8 ? uint8_t(rng()) : 200;
        }
        for (const uint8_t isLuma : {uint8_t(0), uint8_t(1)}) {
            const float* forward = isLuma ? tables.forwardLuma[3] : tables.forwardChroma[3];
            std::vector<uint8_t> fast(64 * 1024, 0x11), reference(64 * 1024, 0x11);
            const size_t fastBytes =
                QVBlockTransformDCT(plane.data(), width, height, forward, fast.data(), fast.size(), isLuma);
            const size_t referenceBytes = QVBlockTransformDCTReference(plane.data(), width, height, forward,
                                                                       reference.data(), reference.size(), isLuma);
            ASSERT_GT(fastBytes, 0u);
            ASSERT_EQ(fastBytes, referenceBytes) << width << "x" << height;
            EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + ptrdiff_t(fastBytes), reference.begin()))
                << width << "x" << height;
        }
    }
}
