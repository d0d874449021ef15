#include <DravelCodec/QVDCT.h>
#include <DravelCodec/QVHuffman.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CoderTestSupport.h"
#include "QVHuffmanCoder.h"

namespace {

class Huffman : public testing::Test {
protected:
    void SetUp() override {
        QVHuffInitEncode();
        ASSERT_EQ(QVHuffInitDecode(), QVHuffOK);
    }
};

using Block = std::array<int16_t, 64>;

std::vector<uint8_t> encode(const std::vector<Block>& blocks, int tableSet, bool uniform = false) {
    std::vector<uint8_t> out(blocks.size() * 256 + 16);
    QVBitWriter writer(out.data(), out.size());
    int32_t dc = 0;
    for (const Block& b : blocks) dc = JPEGEncodeMCU(tableSet, b.data(), &writer, dc, uniform);
    FlushCode(&writer);
    EXPECT_FALSE(writer.overflowed);
    out.resize(writer.written);
    return out;
}

Block dcOnly(int16_t dc) {
    Block b{};
    b[0] = dc;
    return b;
}

// The DHT segments that the JPEG library writes for a baseline image with its default tables.
std::map<int, std::vector<uint8_t>> libraryTables() {
    std::vector<uint8_t> pixels(16 * 16 * 3, 100);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0), 0);
    std::map<int, std::vector<uint8_t>> tables;
    for (size_t i = 2; i + 4 <= size;) {
        if (jpeg[i] != 0xFF) break;
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xC4) {
            for (size_t p = i + 4; p < i + 2 + length;) {
                const int id = jpeg[p];
                size_t count = 0;
                for (int k = 0; k < 16; ++k) count += jpeg[p + 1 + k];
                tables[id].assign(jpeg + p + 1, jpeg + p + 17 + count);
                p += 17 + count;
            }
        }
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return tables;
}

// Code of symbol in the library's table by canonical assignment, as a bit string.
std::string libraryCode(const std::vector<uint8_t>& table, uint8_t symbol) {
    uint32_t code = 0;
    size_t k = 16;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table[length - 1]; ++i, ++code)
            if (table[k++] == symbol) {
                std::string bits;
                for (int b = length - 1; b >= 0; --b) bits += (code >> b) & 1 ? '1' : '0';
                return bits;
            }
        code <<= 1;
    }
    return "?";
}

}  // namespace

TEST_F(Huffman, SourceTablesAreTheLibraryDefaults) {
    auto tables = libraryTables();
    ASSERT_EQ(tables.size(), 4u);
    const struct {
        int id;
        const uint8_t* ours;
        size_t size;
    } cases[] = {{0x00, huffl_dc, sizeof huffl_dc}, {0x10, huffl_ac, sizeof huffl_ac},
                 {0x01, huffcr_dc, sizeof huffcr_dc}, {0x11, huffcr_ac, sizeof huffcr_ac}};
    for (const auto& c : cases) EXPECT_EQ(tables[c.id], std::vector<uint8_t>(c.ours, c.ours + c.size)) << c.id;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(cZigZag2[i], zigzag[i]);
}

TEST_F(Huffman, MagnitudeTable) {
    const struct {
        int value;
        uint32_t category, extra;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {-1, 1, 0}, {5, 3, 5}, {-5, 3, 2}, {-4, 3, 3}, {511, 9, 511},
                 {1023, 10, 1023}, {-1023, 10, 0}, {-1024, 11, 1023}, {512, 10, 512}};
    for (const auto& c : cases) {
        EXPECT_EQ(ulMagnitudeFix[size_t(c.value + 1024)], c.extra << 16 | c.category) << c.value;
        if (c.value >= 0 && c.value < 512) {
            EXPECT_EQ(cMagnitudes[size_t(c.value)], c.category);
        }
    }
}

TEST_F(Huffman, BlockEndingAtPosition63HasNoEndOfBlock) {
    auto tables = libraryTables();
    Block b{};
    b[zigzag[63]] = 1;
    const std::string zrl = libraryCode(tables[0x10], 0xF0);
    const std::string bits = "00" + zrl + zrl + zrl + libraryCode(tables[0x10], 0xE1) + "1";
    EXPECT_EQ(encode({b}, 0), CoderTest::bitsToBytes(bits));
    // The same value one position earlier is followed by the end-of-block code.
    Block c{};
    c[zigzag[62]] = -1;
    EXPECT_EQ(encode({c}, 1), CoderTest::bitsToBytes("00" + std::string(3, ' ') +
                                                     libraryCode(tables[0x11], 0xF0) + libraryCode(tables[0x11], 0xF0) +
                                                     libraryCode(tables[0x11], 0xF0) + libraryCode(tables[0x11], 0xD1) +
                                                     "0" + libraryCode(tables[0x11], 0x00)));
}

TEST_F(Huffman, DCCategories) {
    const struct {
        int16_t dc;
        const char* luma;
        const char* chroma;
    } cases[] = {
        {0, "00", "00"},
        {1, "010 1", "01 1"},
        {-1, "010 0", "01 0"},
        {-3, "011 00", "10 00"},
        {5, "100 101", "110 101"},
        {-5, "100 010", "110 010"},
        {12, "101 1100", "1110 1100"},
        {31, "110 11111", "11110 11111"},
        {-60, "1110 000011", "111110 000011"},
        {100, "11110 1100100", "1111110 1100100"},
        {200, "111110 11001000", "11111110 11001000"},
        {-300, "1111110 011010011", "111111110 011010011"},
        {1023, "11111110 1111111111", "1111111110 1111111111"},
        {-1024, "111111110 01111111111", "11111111110 01111111111"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode({dcOnly(c.dc)}, 0), CoderTest::bitsToBytes(std::string(c.luma) + "1010")) << c.dc;
        EXPECT_EQ(encode({dcOnly(c.dc)}, 1), CoderTest::bitsToBytes(std::string(c.chroma) + "00")) << c.dc;
    }
}

TEST_F(Huffman, DifferenceFromPreviousBlockAndUniformBlocks) {
    // An all-zero block after DC 5: difference -5 and end-of-block.
    EXPECT_EQ(encode({dcOnly(5), dcOnly(0)}, 0), CoderTest::bitsToBytes("100 101 1010  100 010 1010"));
    // A uniform block writes DC and end-of-block whatever its AC coefficients hold.
    Block b{};
    b[0] = 3;
    b[1] = 40;
    b[63] = -7;
    EXPECT_EQ(encode({b}, 0, true), CoderTest::bitsToBytes("011 11 1010"));
    EXPECT_EQ(encode({b}, 0, true), std::vector<uint8_t>({0x7D, 0x00}));
}

TEST_F(Huffman, FlushPadsWithZeroBits) {
    uint8_t out[16];
    std::fill_n(out, 16, 0xEE);
    QVBitWriter writer(out, sizeof out);
    FlushCode(&writer);
    EXPECT_EQ(writer.written, 0u);
    EXPECT_EQ(out[0], 0xEE);
    const Block zero{};
    JPEGEncodeMCU(1, zero.data(), &writer, 0, 1);  // chroma DC 00 + end-of-block 00: 4 bits
    EXPECT_EQ(writer.count, 4u);
    // The coder may leave scratch past its position; the flush writes the one pending byte only.
    std::fill_n(out, 16, 0xEE);
    FlushCode(&writer);
    EXPECT_EQ(writer.written, 1u);
    EXPECT_EQ(writer.count, 0u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xEE);
    JPEGEncodeMCU(0, dcOnly(1).data(), &writer, 0, 1);  // 010 1 1010: 8 bits
    JPEGEncodeMCU(0, zero.data(), &writer, 1, 1);        // 010 0 1010
    FlushCode(&writer);
    EXPECT_EQ(writer.written, 3u);
    EXPECT_EQ(out[1], 0x5A);
    EXPECT_EQ(out[2], 0x4A);
}

TEST_F(Huffman, OutOfRangeValuesAreClampedConsistently) {
    Block big{};
    big[0] = 3000;
    big[1] = 1500;
    big[2] = -2000;
    const auto bytes = encode({big, dcOnly(-3000)}, 0);
    QVBitReader reader(bytes.data(), bytes.size());
    int32_t predictor = 0;
    int16_t out[64];
    ASSERT_EQ(JPEGDecodeMCU(&reader, out, &predictor, 0), QVHuffOK);
    EXPECT_EQ(out[0], 1023);
    EXPECT_EQ(out[1], 1023);
    EXPECT_EQ(out[2], -1023);
    ASSERT_EQ(JPEGDecodeMCU(&reader, out, &predictor, 0), QVHuffOK);
    EXPECT_EQ(out[0], 1023 - 1024);
    // The encoder returns what the decoder reconstructs.
    std::vector<uint8_t> scratch(64);
    QVBitWriter writer(scratch.data(), scratch.size());
    EXPECT_EQ(JPEGEncodeMCU(0, big.data(), &writer, 0, 0), 1023);
    EXPECT_EQ(JPEGEncodeMCU(0, dcOnly(-3000).data(), &writer, 1023, 0), -1);
}

TEST_F(Huffman, RandomPlanesRoundTripExactly) {
    std::mt19937 rng(42);
    for (int tableSet = 0; tableSet < 2; ++tableSet)
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<Block> blocks(1 + rng() % 64);
            for (Block& b : blocks) {
                const int density = int(rng() % 64);
                for (int i = 0; i < 64; ++i)
                    if (int(rng() % 64) < density) b[i] = int16_t(int(rng() % 2047) - 1023);
                b[0] = int16_t(int(rng() % 1024) - 512);
            }
            const auto bytes = encode(blocks, tableSet);
            QVBitReader reader(bytes.data(), bytes.size());
            int32_t predictor = 0;
            for (const Block& b : blocks) {
                int16_t out[64];
                ASSERT_EQ(JPEGDecodeMCU(&reader, out, &predictor, tableSet), QVHuffOK);
                ASSERT_EQ(std::memcmp(out, b.data(), sizeof out), 0);
            }
            EXPECT_EQ(reader.bytesConsumed(), bytes.size());
        }
}

TEST_F(Huffman, EncoderMatchesReferenceBitForBit) {
    std::mt19937 rng(17);
    const int16_t extremes[] = {-32768, 32767, -1024, 1024, -1023, 1023, -1, 1, 2, -2, 511, -512};
    for (int trial = 0; trial < 400; ++trial) {
        const int tableSet = trial % 2;
        std::vector<Block> blocks(1 + rng() % 32);
        for (Block& b : blocks) {
            // Densities from empty to full; sparse blocks give runs of 16 and more. Small values
            // straddle the merged table's bound (QVHuffSmallAC).
            const uint32_t density = rng() % 4 == 0 ? 0 : rng() % 65;
            for (int i = 0; i < 64; ++i)
                if (rng() % 64 < density)
                    b[i] = rng() % 4 ? int16_t(int(rng() % (4 * QVHuffSmallAC + 1)) - 2 * QVHuffSmallAC)
                                     : rng() % 2 ? extremes[rng() % std::size(extremes)] : int16_t(rng());
            if (rng() % 3 == 0) b[zigzag[63]] = int16_t(1 + rng() % 5);
            if (rng() % 8 == 0) b[0] = extremes[rng() % std::size(extremes)];
        }
        // Small capacities make both writers overflow at the same word.
        const size_t capacity = rng() % 4 == 0 ? rng() % 64 : blocks.size() * 256;
        std::vector<uint8_t> fast(capacity + 8, 0x5A), reference(capacity + 8, 0x5A);
        QVBitWriter fastWriter(fast.data(), capacity), referenceWriter(reference.data(), capacity);
        int32_t fastDC = int32_t(rng() % 64), referenceDC = fastDC;
        for (const Block& b : blocks) {
            const int32_t uniform = rng() % 8 == 0;
            fastDC = JPEGEncodeMCU(tableSet, b.data(), &fastWriter, fastDC, uniform);
            referenceDC = JPEGEncodeMCUReference(tableSet, b.data(), &referenceWriter, referenceDC, uniform);
            ASSERT_EQ(fastDC, referenceDC);
            // The same bit position; the fast writer keeps fewer pending bits.
            ASSERT_EQ(fastWriter.written * 8 + fastWriter.count, referenceWriter.written * 8 + referenceWriter.count);
        }
        FlushCode(&fastWriter);
        FlushCode(&referenceWriter);
        EXPECT_EQ(fastWriter.overflowed, referenceWriter.overflowed);
        ASSERT_EQ(fastWriter.written, referenceWriter.written);
        // Nothing past the capacity; the stream itself where it fitted.
        ASSERT_TRUE(std::all_of(fast.begin() + ptrdiff_t(capacity), fast.end(), [](uint8_t b) { return b == 0x5A; }));
        if (!referenceWriter.overflowed) {
            ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + ptrdiff_t(fastWriter.written), reference.begin()))
                << trial;
        }
    }
}

TEST_F(Huffman, WriterNeverPassesItsCapacity) {
    std::vector<Block> blocks(8);
    for (Block& b : blocks)
        for (int i = 0; i < 64; ++i) b[i] = int16_t(i % 2 ? 700 : -700);
    const auto full = encode(blocks, 0);
    for (size_t capacity : {size_t(0), size_t(7), size_t(8), full.size() - 1}) {
        std::vector<uint8_t> out(capacity);
        QVBitWriter writer(out.data(), out.size());
        int32_t dc = 0;
        for (const Block& b : blocks) dc = JPEGEncodeMCU(0, b.data(), &writer, dc, 0);
        FlushCode(&writer);
        EXPECT_TRUE(writer.overflowed) << capacity;
        EXPECT_EQ(writer.written, full.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()) || capacity % 8 != 0) << capacity;
    }
}

TEST_F(Huffman, DecoderOnBrokenStreams) {
    int16_t out[64];
    // No bytes at all: the zero bits decode as codes but lie past the end.
    QVBitReader empty(nullptr, 0);
    int32_t predictor = 0;
    EXPECT_EQ(JPEGDecodeMCU(&empty, out, &predictor, 0), QVHuffExhausted);
    // All ones match no DC code: the reader stays where the block started.
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    QVBitReader reader(ones, sizeof ones);
    predictor = 9;
    EXPECT_EQ(JPEGDecodeMCU(&reader, out, &predictor, 0), QVHuffBadCode);
    EXPECT_EQ(reader.bytesConsumed(), 0u);
    EXPECT_EQ(predictor, 9);
    // A run that skips past position 63 ends the block: DC 0, then 15/1 codes repeated.
    auto tables = libraryTables();
    const std::string f1 = libraryCode(tables[0x10], 0xF1);
    const auto bytes = CoderTest::bitsToBytes("00" + f1 + "1" + f1 + "1" + f1 + "1" + f1 + "1" + f1 + "1");
    QVBitReader runs(bytes.data(), bytes.size());
    predictor = 0;
    EXPECT_EQ(JPEGDecodeMCU(&runs, out, &predictor, 0), QVHuffOK);
    EXPECT_EQ(out[zigzag[16]], 1);
    EXPECT_EQ(out[zigzag[32]], 1);
    EXPECT_EQ(out[zigzag[48]], 1);
    EXPECT_LE(runs.bytesConsumed(), bytes.size());
}
