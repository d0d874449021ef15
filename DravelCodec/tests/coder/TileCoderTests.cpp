#include <DravelCodec/QVCodecPack.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>
#include <FastLZ/fastlz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "CoderTestSupport.h"
#include "QVHuffmanCoder.h"

using namespace CoderTest;

namespace {

struct TileFree {
    void operator()(QVCompressedTile* t) const { QVCompressedTileFree(t); }
};
using Encoded = std::unique_ptr<QVCompressedTile, TileFree>;

std::vector<uint8_t> flatTile(uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

Encoded encode(const std::vector<uint8_t>& px, QVQualityTuple q, int column = 0, int row = 0, uint32_t generation = 0,
               bool last = false, QVTileI* record = nullptr) {
    auto tile = std::make_unique<QVTileI>();
    QVCreateTileI(column, row, px.data(), generation, last, tile.get());
    Encoded encoded(QVEncodeTileI(tile.get(), q));
    if (record) *record = *tile;
    return encoded;
}

std::vector<uint8_t> bytes(const QVCompressedTile& t) { return {t.data, t.data + t.length}; }

// The tile's pixels placed at column 1, row 1 of a 3 x 2 tile picture whose rows are padded; the
// rest is noise. Returns the tile's top-left pixel and stores the stride.
const uint8_t* placeInPicture(const std::vector<uint8_t>& px, std::vector<uint8_t>& picture, uint64_t* stride) {
    *stride = 3 * 64 * 4 + 44;
    picture.assign(*stride * 2 * 64, 0);
    std::mt19937 rng(5);
    for (auto& v : picture) v = uint8_t(rng());
    uint8_t* origin = picture.data() + 64 * *stride + 64 * 4;
    for (size_t r = 0; r < 64; ++r) std::memcpy(origin + r * *stride, px.data() + r * 64 * 4, 64 * 4);
    return origin;
}

// The tile coded where it lies in a wider picture; the record as it was left.
Encoded encodeInPlace(const std::vector<uint8_t>& px, QVQualityTuple q, QVTileI* record) {
    std::vector<uint8_t> picture;
    uint64_t stride = 0;
    const uint8_t* origin = placeInPicture(px, picture, &stride);
    QVCreateTileI(2, 1, nullptr, 7, true, record);
    return Encoded(QVEncodeTileIFromPicture(origin, stride, record, q));
}

std::vector<uint8_t> stream(const QVCompressedTile& t) {
    std::vector<uint8_t> out(QVTileMaxDecodedStream);
    const int n = fastlz_decompress(t.data + 8, int(t.length - 8), out.data(), int(out.size()));
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

class TileCoder : public testing::Test {
protected:
    void SetUp() override {
        loadShippedTables();
        QVTileCoderSetLogHandler(nullptr);
    }
    void TearDown() override { QVTileCoderSetLogHandler(nullptr); }
};

}  // namespace

TEST_F(TileCoder, GreyScaleEightTileIsTwelveBytes) {
    auto t = encode(flatTile(128, 128, 128), QVQualityTupleMake(0, 8, false));
    ASSERT_TRUE(t);
    EXPECT_EQ(bytes(*t), std::vector<uint8_t>({0x08, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x28, 0x00, 0x00}));
    EXPECT_EQ(t->messageID, 0u);
}

TEST_F(TileCoder, HeaderBytes) {
    const struct {
        QVQualityState state;
        int column, row;
        uint32_t generation;
        bool last;
        std::vector<uint8_t> header;
    } cases[] = {
        {0, 0, 0, 1, true, {0x81, 0, 0, 6, 0x01, 0, 0, 0}},
        {0, 0, 0, 1, false, {0x01, 0, 0, 6, 0x01, 0, 0, 0}},
        {4, 3, 200, 256, false, {0x42, 3, 200, 4, 0x00, 0x01, 0, 0}},
        {4, 255, 7, 0xA1B2C3D4, true, {0xC2, 255, 7, 4, 0xD4, 0xC3, 0xB2, 0xA1}},
        {8, 300, 1, 9, false, {0x44, 44, 1, 4, 9, 0, 0, 0}},  // column kept to 8 bits
        {9, 1, 1, 0, false, {0x43, 1, 1, 1, 0, 0, 0, 0}},      // the unknown state's tuple (1, 3, yes)
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const QVQualityTuple q = QVQQualityTupleFromQualityState(c.state);
        testing::internal::GetCapturedStdout();
        QVTileI record;
        auto t = encode(makeTile(Picture::UI, 1), q, c.column, c.row, c.generation, c.last, &record);
        ASSERT_TRUE(t);
        EXPECT_EQ(std::vector<uint8_t>(t->data, t->data + 8), c.header) << c.state;
        EXPECT_EQ(record.qtable, q.qtable);
        EXPECT_EQ(record.scale, q.scale);
        EXPECT_EQ(record.chroma, q.chroma);
        QVTileBase header{};
        EXPECT_EQ(QVDecodeTileHeader(t->data, &header), t->data + 8);
        EXPECT_EQ(header.column, c.header[1]);
        EXPECT_EQ(header.row, c.header[2]);
        EXPECT_EQ(header.qtable, q.qtable);
        EXPECT_EQ(header.scale, q.scale);
        EXPECT_EQ(header.chroma, q.chroma);
        EXPECT_EQ(header.generation, c.generation);
        EXPECT_EQ(header.lastTile, c.last);
        EXPECT_EQ(header.reserved, 0u);
    }
    const uint8_t reserved[8] = {0xB4, 1, 2, 3, 4, 0, 0, 0};
    QVTileBase header{};
    EXPECT_EQ(QVDecodeTileHeaderChecked(reserved, 7, &header), nullptr);
    EXPECT_EQ(QVDecodeTileHeaderChecked(reserved, 8, &header), reserved + 8);
    EXPECT_EQ(header.reserved, 3u);
    EXPECT_EQ(header.scale, 4u);
    EXPECT_TRUE(header.lastTile);
    EXPECT_FALSE(header.chroma);
}

TEST_F(TileCoder, FlatTileCodesUniformBlocksWithZeroDifferences) {
    auto t = encode(flatTile(10, 200, 90), QVQualityTupleMake(6, 1, false));
    ASSERT_TRUE(t);
    const auto s = stream(*t);
    size_t offset = 0;
    for (int plane = 0; plane < 3; ++plane) {
        QVBitReader reader(s.data() + offset, s.size() - offset);
        int32_t predictor = 0;
        int16_t first = 0;
        for (int block = 0; block < 64; ++block) {
            int16_t coefficients[64];
            ASSERT_EQ(JPEGDecodeMCU(&reader, coefficients, &predictor, plane ? 1 : 0), QVHuffOK);
            if (block == 0) first = coefficients[0];
            ASSERT_EQ(coefficients[0], first) << "plane " << plane << " block " << block;
            for (int i = 1; i < 64; ++i) ASSERT_EQ(coefficients[i], 0);
        }
        offset += reader.bytesConsumed();
    }
    // Each plane ends on a byte boundary and nothing follows the last.
    EXPECT_EQ(offset, s.size());
}

TEST_F(TileCoder, UniformBlockTruncatesItsDC) {
    float forward[64];
    std::fill_n(forward, 64, 1.0f / 128);
    uint8_t plane[4096] = {};
    std::fill_n(plane, 64, 131);
    uint8_t out[16];
    // Uniform: 192 / 128 = 1.5 truncates to 1 (DC 010 1, end-of-block 1010).
    ASSERT_EQ(QVBlockTransformDCT(plane, 8, 8, forward, out, sizeof out, 1), 1u);
    EXPECT_EQ(out[0], 0x5A);
    // Through the transform the same DC rounds to 2 (011 10 ...).
    plane[63] = 132;
    plane[62] = 130;
    ASSERT_GE(QVBlockTransformDCT(plane, 8, 8, forward, out, sizeof out, 1), 1u);
    EXPECT_EQ(out[0] >> 3, 0x0E);
}

TEST_F(TileCoder, PlaneGeometryAndByteAlignedPlanes) {
    const struct {
        uint32_t scale;
        bool chroma;
        int lumaBlocks, chromaBlocks;
    } cases[] = {{1, false, 64, 64}, {1, true, 64, 16}, {2, true, 16, 4}, {3, true, 9, 4},
                 {3, false, 9, 9},   {4, true, 4, 1},   {8, true, 1, 1},  {8, false, 1, 1}};
    for (const auto& c : cases) {
        auto t = encode(makeTile(Picture::Photo, 3), QVQualityTupleMake(3, c.scale, c.chroma));
        ASSERT_TRUE(t);
        const auto s = stream(*t);
        const uint32_t n = QVTileLumaSide(c.scale), m = c.chroma ? n / 2 : n;
        const QVQTableSet& tables = QVQTables();
        uint8_t plane[4096];
        const size_t y = QVBlockTransformIDCT(s.data(), s.size(), int32_t(n), int32_t(n), tables.inverseLuma[3], nullptr, plane, 1);
        const size_t co = QVBlockTransformIDCT(s.data() + y, s.size() - y, int32_t(m), int32_t(m), tables.inverseChroma[3], nullptr, plane, 0);
        const size_t cg = QVBlockTransformIDCT(s.data() + y + co, s.size() - y - co, int32_t(m), int32_t(m), tables.inverseChroma[3], nullptr, plane, 0);
        EXPECT_EQ(y + co + cg, s.size()) << c.scale << c.chroma;
        // The block counts: an accumulator collects exactly one block per coded block.
        std::vector<int16_t> accumulator((size_t(c.lumaBlocks) + 1) * 64, 0x1234);
        QVBlockTransformIDCT(s.data(), s.size(), int32_t(n), int32_t(n), tables.inverseLuma[3], accumulator.data(), plane, 1);
        EXPECT_EQ(accumulator[size_t(c.lumaBlocks) * 64], 0x1234);
        for (int b = 0; b < c.lumaBlocks; ++b)
            EXPECT_NE(std::count(&accumulator[size_t(b) * 64], &accumulator[size_t(b + 1) * 64], int16_t(0x1234)), 64)
                << "block " << b;
        const int blocksPerSide = int(m + 7) / 8;
        EXPECT_EQ(blocksPerSide * blocksPerSide, c.chromaBlocks);
        // The encoder's own plane sizes match what the decoder consumes.
        QVTileI decoded;
        QVCreateTileI(0, 0, nullptr, 0, false, &decoded);
        EXPECT_EQ(QVDecodeTileI(t->data, t->length, &decoded), QVTileDecodeResult::Decoded);
    }
}

TEST_F(TileCoder, PlaneCoderMatchesReferenceKernels) {
    std::mt19937 rng(23);
    const QVQTableSet& tables = QVQTables();
    std::vector<uint8_t> plane(64 * 64);
    for (int trial = 0; trial < 120; ++trial) {
        // Noise, flat squares of any value (uniform blocks) and hard 0/255 edges, mixed.
        const uint32_t style = rng() % 4;
        uint8_t flat[64];
        for (uint8_t& v : flat) v = uint8_t(rng());
        for (size_t i = 0; i < plane.size(); ++i) {
            const size_t x = i % 64, y = i / 64, square = y / 8 * 8 + x / 8;
            const bool inSquare = (square + size_t(trial)) % 3 != 0;
            plane[i] = style == 0   ? uint8_t(rng())
                       : style == 1 ? (inSquare ? flat[square] : uint8_t(rng()))
                       : style == 2 ? ((x ^ y) & 4 ? 255 : 0)
                                    : uint8_t(x * 4 + y);
        }
        const int32_t sides[] = {4, 8, 12, 16, 24, 32, 64};
        const int32_t side = sides[rng() % std::size(sides)];
        // A shipped slot (unfilled ones saturate every coefficient) or random steps, whose uneven
        // DC steps tell a truncated uniform DC from a rounded one.
        const uint32_t slot = rng() % QVQTableSlotCount;
        const uint8_t isLuma = uint8_t(rng() % 2);
        int16_t steps[64];
        float random[64];
        for (int16_t& step : steps) step = int16_t(1 + rng() % 60);
        QVPrepareForwardQTable(steps, random);
        const float* forward = rng() % 2 ? random : isLuma ? tables.forwardLuma[slot] : tables.forwardChroma[slot];
        // Some runs through a writer too small for the plane.
        const size_t capacity = rng() % 5 == 0 ? rng() % 200 : QVTileMaxEncodedStream;
        std::vector<uint8_t> fast(capacity + 8, 0x33), reference(capacity + 8, 0x33);
        const size_t fastBytes = QVBlockTransformDCT(plane.data(), side, side, forward, fast.data(), capacity, isLuma);
        const size_t referenceBytes =
            QVBlockTransformDCTReference(plane.data(), side, side, forward, reference.data(), capacity, isLuma);
        ASSERT_EQ(fastBytes, referenceBytes) << trial;
        // Never past the capacity; the stream itself where it fitted (the rest is scratch).
        ASSERT_TRUE(std::all_of(fast.begin() + ptrdiff_t(capacity), fast.end(), [](uint8_t b) { return b == 0x33; }));
        if (fastBytes <= capacity) {
            ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + ptrdiff_t(fastBytes), reference.begin())) << trial;
        }
    }
}

TEST_F(TileCoder, EveryStateRoundTripsAboveItsFloor) {
    const Picture kinds[] = {Picture::Text, Picture::UI, Picture::Gradient, Picture::Photo, Picture::Noise, Picture::Flat};
    // Worst PSNR (dB) over four tiles of each kind, measured and lowered by about 1 dB.
    const double floors[9][6] = {
        {41, 48, 47, 38, 36, 48}, {39, 41, 46, 34, 12, 48}, {34, 36, 45, 33, 12, 48},
        {30, 31, 43, 32, 12, 48}, {12, 20, 42, 29, 10, 48}, {12, 19, 40, 29, 10, 48},
        {12, 19, 39, 28, 10, 41}, {12, 19, 37, 28, 9.5, 39}, {10.5, 18, 36, 25, 9.5, 48},
    };
    for (QVQualityState state = 0; state < 9; ++state)
        for (int k = 0; k < 6; ++k)
            for (uint32_t seed = 0; seed < 4; ++seed) {
                const auto px = makeTile(kinds[k], seed);
                const QVQualityTuple q = QVQQualityTupleFromQualityState(state);
                auto t = encode(px, q, 5, 6, 77, state == 8);
                ASSERT_TRUE(t);
                auto again = encode(px, q, 5, 6, 77, state == 8);
                EXPECT_EQ(bytes(*t), bytes(*again)) << "encoding is deterministic";
                EXPECT_LE(t->length, QVTileOutputBlockSize);
                EXPECT_LE(stream(*t).size(), QVTileMaxEncodedStream);
                QVTileI out;
                QVCreateTileI(0, 0, nullptr, 0, false, &out);
                ASSERT_EQ(QVDecodeTileI(t->data, t->length, &out), QVTileDecodeResult::Decoded);
                EXPECT_EQ(out.column, 5);
                EXPECT_EQ(out.row, 6);
                EXPECT_EQ(out.generation, 77u);
                EXPECT_EQ(out.lastTile, state == 8);
                EXPECT_GE(psnr(px, out.buffer.data), floors[state][k])
                    << "state " << state << " " << pictureName(kinds[k]) << " seed " << seed;
            }
}

TEST_F(TileCoder, EverySlotRoundTripsAndFinerSlotsAreSharper) {
    const Picture kinds[] = {Picture::Text, Picture::UI, Picture::Gradient, Picture::Photo};
    const double floors[7][4] = {{23, 27, 36, 30}, {25, 28, 39, 31}, {27, 30, 43, 32}, {30, 31, 43, 32},
                                 {34, 36, 45, 33}, {37, 40, 46, 34}, {39, 41, 46, 34}};
    for (int k = 0; k < 4; ++k)
        for (bool chroma : {false, true}) {
            double coarsest = 0, finest = 0;
            for (uint32_t slot = 0; slot < QVQTables().filled; ++slot) {
                const auto px = makeTile(kinds[k], 9);
                QVTileI record;
                auto t = encode(px, QVQualityTupleMake(slot, 1, chroma), 0, 0, 0, false, &record);
                ASSERT_TRUE(t);
                EXPECT_EQ(record.qtable, slot);
                QVTileI out;
                QVCreateTileI(0, 0, nullptr, 0, false, &out);
                ASSERT_EQ(QVDecodeTileI(t->data, t->length, &out), QVTileDecodeResult::Decoded);
                const double p = psnr(px, out.buffer.data);
                EXPECT_GE(p, floors[slot][k]) << pictureName(kinds[k]) << " slot " << slot;
                (slot == 0 ? coarsest : finest) = p;
            }
            EXPECT_GT(finest, coarsest + 3) << pictureName(kinds[k]);
        }
}

TEST_F(TileCoder, TileTooLargeIsCodedAgainCoarser) {
    // Steps of 1 make a noise tile far larger than the encoder's block at full size.
    std::string text = "{\"qtables\":[";
    for (int i = 0; i < 7; ++i) {
        std::string table = "[2";
        for (int k = 1; k < 64; ++k) table += ",1";
        text += std::string(i ? "," : "") + "{\"luma\":" + table + "],\"chroma\":" + table + "]}";
    }
    auto config = Codec::CodecConfig::fromText(text + "]}");
    ASSERT_TRUE(config);
    ASSERT_TRUE(QVInitQTables(*config));
    const auto px = makeTile(Picture::Noise, 4);
    const auto tupleOf = [](const QVTileI& r) { return std::tuple(r.qtable, r.scale, r.chroma); };
    const auto stateTuple = [](QVQualityState s) {
        const QVQualityTuple q = QVQQualityTupleFromQualityState(s);
        return std::tuple(q.qtable, q.scale, q.chroma);
    };
    // The first state at which the tile fits is the one whose own encoding keeps its tuple.
    QVQualityState fits = 0;
    for (QVTileI r; fits < QVQualityStateCount; ++fits) {
        ASSERT_TRUE(encode(px, QVQQualityTupleFromQualityState(fits), 0, 0, 0, false, &r));
        if (tupleOf(r) == stateTuple(fits)) break;
    }
    ASSERT_GT(fits, 0u) << "the fixture must overflow state 0";
    ASSERT_LT(fits, QVQualityStateCount);
    QVTileI record;
    auto t = encode(px, QVQQualityTupleFromQualityState(0), 0, 0, 0, false, &record);
    ASSERT_TRUE(t);
    EXPECT_LE(t->length, QVTileOutputBlockSize);
    EXPECT_LE(stream(*t).size(), QVTileMaxEncodedStream);
    EXPECT_EQ(tupleOf(record), stateTuple(fits)) << "coded at the next coarser state that fits";
    // Coded where it lies in a wider picture, the fallback to a scaled state gives the same tile.
    QVTileI inPlaceRecord;
    auto inPlace = encodeInPlace(px, QVQQualityTupleFromQualityState(0), &inPlaceRecord);
    QVTileI cutRecord;
    auto cut = encode(px, QVQQualityTupleFromQualityState(0), 2, 1, 7, true, &cutRecord);
    ASSERT_TRUE(inPlace && cut);
    EXPECT_EQ(bytes(*inPlace), bytes(*cut));
    EXPECT_EQ(tupleOf(inPlaceRecord), stateTuple(fits));
    EXPECT_EQ(t->data[0] & 0x0F, record.scale);
    EXPECT_EQ(t->data[3], record.qtable);
    QVTileI out;
    QVCreateTileI(0, 0, nullptr, 0, false, &out);
    EXPECT_EQ(QVDecodeTileI(t->data, t->length, &out), QVTileDecodeResult::Decoded);
    loadShippedTables();
}

TEST_F(TileCoder, TileCodedInPlaceMatchesTheCutTile) {
    // Every state, so the scaled tuples (which take the pixels into the record's buffer) and the
    // halved-chroma conversions are covered as well as the full-size ones.
    for (Picture kind : {Picture::Text, Picture::Photo, Picture::Gradient})
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
            SCOPED_TRACE(testing::Message() << pictureName(kind) << " state " << s);
            const auto px = makeTile(kind, s + 3);
            const QVQualityTuple q = QVQQualityTupleFromQualityState(s);
            QVTileI cut, inPlace;
            const Encoded expected = encode(px, q, 2, 1, 7, true, &cut);
            const Encoded actual = encodeInPlace(px, q, &inPlace);
            ASSERT_TRUE(expected && actual);
            EXPECT_EQ(bytes(*actual), bytes(*expected));
            EXPECT_EQ(std::tuple(inPlace.qtable, inPlace.scale, inPlace.chroma),
                      std::tuple(cut.qtable, cut.scale, cut.chroma));
        }
    std::vector<uint8_t> picture;
    uint64_t stride = 0;
    const uint8_t* origin = placeInPicture(makeTile(Picture::UI, 1), picture, &stride);
    QVTileI record;
    QVCreateTileI(0, 0, nullptr, 0, false, &record);
    EXPECT_EQ(QVEncodeTileIFromPicture(origin, 64 * 4 - 4, &record, QVQQualityTupleFromQualityState(0)), nullptr)
        << "rows overlapping each other";
    EXPECT_EQ(QVEncodeTileIFromPicture(nullptr, stride, &record, QVQQualityTupleFromQualityState(0)), nullptr);
}

TEST_F(TileCoder, TileDecodedInPlaceMatchesTheDecodedTile) {
    // Every state: full-size tiles are converted row by row into the picture, scaled ones go
    // through the up-scaler with the picture's stride.
    for (Picture kind : {Picture::Text, Picture::Photo, Picture::Gradient})
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
            SCOPED_TRACE(testing::Message() << pictureName(kind) << " state " << s);
            const Encoded t = encode(makeTile(kind, s + 3), QVQQualityTupleFromQualityState(s), 2, 1, 7, true);
            ASSERT_TRUE(t);
            QVTileI record;
            QVCreateTileI(0, 0, nullptr, 0, false, &record);
            ASSERT_EQ(QVDecodeTileI(t->data, t->length, &record), QVTileDecodeResult::Decoded);
            std::vector<uint8_t> picture;
            uint64_t stride = 0;
            placeInPicture(makeTile(Picture::Noise, s), picture, &stride);
            const std::vector<uint8_t> before = picture;
            uint8_t* origin = picture.data() + 64 * stride + 64 * 4;
            QVTileBase header{};
            ASSERT_EQ(QVDecodeTileIToPicture(t->data, t->length, origin, stride, &header), QVTileDecodeResult::Decoded);
            EXPECT_EQ(std::tuple(header.column, header.row, header.generation, header.lastTile),
                      std::tuple(uint8_t{2}, uint8_t{1}, 7u, true));
            // The tile's pixels where it lies, and not a byte written around them.
            std::vector<uint8_t> expected = before;
            for (size_t r = 0; r < 64; ++r)
                std::memcpy(expected.data() + (64 + r) * stride + 64 * 4, record.buffer.data + r * 64 * 4, 64 * 4);
            EXPECT_TRUE(picture == expected);
        }
    // A refused tile writes nothing.
    const Encoded good = encode(makeTile(Picture::Photo, 2), QVQQualityTupleFromQualityState(0));
    ASSERT_TRUE(good);
    std::vector<uint8_t> cut = bytes(*good);
    cut.resize(cut.size() - 5);
    std::vector<uint8_t> picture;
    uint64_t stride = 0;
    placeInPicture(makeTile(Picture::Noise, 1), picture, &stride);
    const std::vector<uint8_t> before = picture;
    QVTileBase header{};
    QVTileCoderSetLogHandler([](const char*) {});
    EXPECT_EQ(QVDecodeTileIToPicture(cut.data(), cut.size(), picture.data() + 64 * stride + 64 * 4, stride, &header),
              QVTileDecodeResult::CorruptBody);
    EXPECT_TRUE(picture == before);
}

TEST_F(TileCoder, InvalidTuplesAreRefused) {
    const auto px = makeTile(Picture::Photo, 1);
    for (QVQualityTuple q : {QVQualityTupleMake(0, 0, false), QVQualityTupleMake(0, 5, true),
                             QVQualityTupleMake(0, 16, false), QVQualityTupleMake(15, 1, false),
                             QVQualityTupleMake(7, 1, false), QVQualityTupleMake(14, 2, true)})
        EXPECT_FALSE(encode(px, q)) << q.qtable << " " << q.scale;
}

TEST_F(TileCoder, BrokenTilesLeavePixelsUntouched) {
    auto good = encode(makeTile(Picture::Photo, 2), QVQualityTupleMake(3, 1, true), 4, 9, 12);
    ASSERT_TRUE(good);
    const std::vector<uint8_t> valid = bytes(*good);
    const auto withByte = [&](size_t at, uint8_t v) {
        auto b = valid;
        b[at] = v;
        return b;
    };
    // A stream whose Y plane ends early, stored as one FastLZ literal run.
    const std::vector<uint8_t> truncated = {0x01, 4, 9, 3, 12, 0, 0, 0, 0x01, 0x28, 0x00};
    const std::vector<uint8_t> oversized = [] {
        std::vector<uint8_t> raw(QVTileMaxDecodedStream + 1, 0x28), block(fastlz_bound(raw.size()));
        block.resize(size_t(fastlz_compress_level(1, raw.data(), int(raw.size()), block.data())));
        block.insert(block.begin(), {0x01, 4, 9, 3, 12, 0, 0, 0});
        return block;
    }();
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        QVTileDecodeResult result;
        bool headerRead;
    } cases[] = {
        {"empty", {}, QVTileDecodeResult::TooShort, false},
        {"seven bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 7), QVTileDecodeResult::TooShort, false},
        {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 8), QVTileDecodeResult::CorruptBody, true},
        {"scale 0", withByte(0, 0x40), QVTileDecodeResult::BadScale, true},
        {"scale 5", withByte(0, 0x45), QVTileDecodeResult::BadScale, true},
        {"scale 15", withByte(0, 0x4F), QVTileDecodeResult::BadScale, true},
        {"slot 7 not loaded", withByte(3, 7), QVTileDecodeResult::BadQTable, true},
        {"slot 255", withByte(3, 255), QVTileDecodeResult::BadQTable, true},
        {"body cut", std::vector<uint8_t>(valid.begin(), valid.end() - 5), QVTileDecodeResult::CorruptBody, true},
        {"body not FastLZ", withByte(8, 0xE0), QVTileDecodeResult::CorruptBody, true},
        {"stream over 15,360 bytes", oversized, QVTileDecodeResult::CorruptBody, true},
        {"stream runs out", truncated, QVTileDecodeResult::TruncatedStream, true},
    };
    std::vector<std::string> lines;
    static std::vector<std::string>* sink;
    sink = &lines;
    QVTileCoderSetLogHandler([](const char* line) { sink->push_back(line); });
    for (const auto& c : cases) {
        QVTileI tile;
        QVCreateTileI(1, 1, makeTile(Picture::Noise, 5).data(), 3, true, &tile);
        const QVTileI before = tile;
        // A fresh heap copy of exactly the tile's size, so any read past it is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.data.size() + 1]);
        if (!c.data.empty()) std::memcpy(copy.get(), c.data.data(), c.data.size());
        lines.clear();
        EXPECT_EQ(QVDecodeTileI(c.data.empty() ? nullptr : copy.get(), c.data.size(), &tile), c.result) << c.name;
        EXPECT_EQ(std::memcmp(tile.buffer.data, before.buffer.data, sizeof tile.buffer.data), 0) << c.name;
        EXPECT_EQ(tile.column, c.headerRead ? 4 : 1) << c.name;
        EXPECT_EQ(tile.generation, c.headerRead ? 12u : 3u) << c.name;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(QVTileDecodeResultDescription(c.result)), std::string::npos) << lines[0];
    }
    QVTileCoderSetLogHandler(nullptr);
    // Without decoder tables nothing is decoded.
    QVHuffTerminate();
    QVTileI tile;
    QVCreateTileI(0, 0, nullptr, 0, false, &tile);
    EXPECT_EQ(QVDecodeTileI(valid.data(), valid.size(), &tile), QVTileDecodeResult::NotInitialised);
    EXPECT_EQ(encode(makeTile(Picture::UI, 0), QVQualityTupleMake(3, 1, true)), nullptr);
    QVHuffInitEncode();
    QVHuffInitDecode();
}

TEST(TileRecords, FrameGridAndTiles) {
    QVFrameI frame = QVCreateFrameI({3, 2});
    ASSERT_NE(frame.columns, nullptr);
    EXPECT_EQ(frame.numTiles.tilesX, 3u);
    EXPECT_EQ(frame.numTiles.tilesY, 2u);
    for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t y = 0; y < 2; ++y) {
            const QVTileI& t = frame.columns[x][y];
            EXPECT_EQ(t.column, x);
            EXPECT_EQ(t.row, y);
            EXPECT_EQ(t.generation, 0u);
            EXPECT_EQ(t.buffer.side, 64u);
            EXPECT_EQ(t.buffer.byteSize, 16384u);
            EXPECT_EQ(t.buffer.data[16383], 0);
        }
    QVDestroyFrameI(&frame);
    EXPECT_EQ(frame.columns, nullptr);
    QVFrameI empty = QVCreateFrameI({0, 5});
    EXPECT_EQ(empty.columns, nullptr);
    EXPECT_EQ(empty.numTiles.tilesY, 5u);
    QVDestroyFrameI(&empty);
    QVFrameI tooWide = QVCreateFrameI({257, 1});
    EXPECT_EQ(tooWide.columns, nullptr);
    EXPECT_EQ(tooWide.numTiles.tilesX, 0u);

    QVTileI tile;
    tile.qtable = 9;
    tile.scale = 2;
    std::vector<uint8_t> px(16384, 0xAB);
    QVCreateTileI(258, -1, px.data(), 42, true, &tile);
    EXPECT_EQ(tile.column, 2);
    EXPECT_EQ(tile.row, 255);
    EXPECT_EQ(tile.generation, 42u);
    EXPECT_TRUE(tile.lastTile);
    EXPECT_EQ(tile.qtable, 9u);
    EXPECT_EQ(tile.scale, 2u);
    EXPECT_EQ(tile.buffer.data[16383], 0xAB);
    QVCreateTileI(1, 1, nullptr, 0, false, &tile);
    EXPECT_EQ(tile.buffer.data[0], 0xAB);
}

TEST(CodecPack, ByteOrders) {
    uint8_t buf[15];
    uint8_t* p = Codec::QVPacki8(buf, 0xA5);
    p = Codec::QVPacki16(p, 0x1234);
    p = Codec::QVPacki32(p, 0x89ABCDEF);
    p = Codec::QVPacki64(p, 0x0102030405060708ull);
    EXPECT_EQ(p, buf + 15);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 15),
              std::vector<uint8_t>({0xA5, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 1, 2, 3, 4, 5, 6, 7, 8}));
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    const uint8_t* q = Codec::QVUnpacki8(buf, &a);
    q = Codec::QVUnpacki16(q, &b);
    q = Codec::QVUnpacki32(q, &c);
    q = Codec::QVUnpacki64(q, &d);
    EXPECT_EQ(q, buf + 15);
    EXPECT_EQ(a, 0xA5);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0x89ABCDEFu);
    EXPECT_EQ(d, 0x0102030405060708ull);
}
