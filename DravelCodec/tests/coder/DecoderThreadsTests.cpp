// The decoder's workers paste what they decode: any number of workers gives the picture that
// decoding and pasting the batch in order gives.
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include "CoderTestSupport.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kWidth = 300, kHeight = 200;  // 5 x 4 tiles, the last column and row partial

struct Batch {
    std::vector<std::vector<uint8_t>> tiles;
    std::vector<const uint8_t*> data;
    std::vector<uint32_t> lengths;
    void add(std::vector<uint8_t> tile) {
        tiles.push_back(std::move(tile));
    }
    void seal() {
        for (const auto& t : tiles) {
            data.push_back(t.data());
            lengths.push_back(uint32_t(t.size()));
        }
    }
};

std::vector<uint8_t> encode(CoderTest::Picture kind, uint32_t seed, uint32_t column, uint32_t row, uint32_t generation,
                            bool last, QVQualityState state) {
    const auto pixels = CoderTest::makeTile(kind, seed);
    auto record = std::make_unique<QVTileI>();
    QVCreateTileI(int32_t(column), int32_t(row), pixels.data(), generation, last, record.get());
    QVCompressedTile* tile = QVEncodeTileI(record.get(), QVQQualityTupleFromQualityState(state));
    std::vector<uint8_t> bytes(tile->data, tile->data + tile->length);
    QVCompressedTileFree(tile);
    return bytes;
}

// Every place once, then a second and third version of some places (one older, one broken).
Batch makeBatch() {
    const CoderTest::Picture kinds[] = {CoderTest::Picture::Text, CoderTest::Picture::UI, CoderTest::Picture::Photo,
                                        CoderTest::Picture::Gradient};
    Batch batch;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t column = 0; column < 5; ++column)
            batch.add(encode(kinds[(row + column) % 4], row * 5 + column, column, row, 2, false, (row + column) % 5));
    batch.add(encode(CoderTest::Picture::Noise, 1, 1, 1, 3, false, 0));     // newer: decoded and pasted last
    batch.add(encode(CoderTest::Picture::Noise, 2, 2, 1, 1, false, 0));     // older, yet newer than the grid's
    auto broken = encode(CoderTest::Picture::Noise, 3, 4, 3, 3, false, 0);  // body cut: not pasted
    broken.resize(broken.size() / 2);
    batch.add(broken);
    batch.add(encode(CoderTest::Picture::Flat, 4, 3, 2, 2, true, 1));  // same generation: decoded again
    batch.seal();
    return batch;
}

// A batch small enough for the pushing thread to decode alone, with two versions of one place
// whose order decides the picture.
Batch makeSmallBatch() {
    Batch batch;
    batch.add(encode(CoderTest::Picture::Text, 5, 1, 1, 2, false, 0));
    batch.add(encode(CoderTest::Picture::Photo, 6, 0, 0, 2, false, 2));
    batch.add(encode(CoderTest::Picture::Noise, 7, 1, 1, 2, true, 0));  // same place, same generation: pasted last
    batch.seal();
    return batch;
}

// The last frame a decoder made from decoderInto delivered, and how many it delivered.
struct Frames {
    std::vector<uint8_t> pixels;
    int calls = 0;
};

QVDecoder* decoderInto(uint32_t threads, Frames* frames) {
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(kWidth, kHeight, kWidth * 4);
    QVDecoder* decoder = QVDecoderCreateWithThreadCount(format, format, threads);
    QVDecoderSetFrameDecodedCallback(
        decoder,
        [](const uint8_t* pixels, uint64_t length, void* context) {
            auto* f = static_cast<Frames*>(context);
            f->pixels.assign(pixels, pixels + length);
            ++f->calls;
        },
        frames);
    return decoder;
}

std::vector<uint8_t> decodeWith(uint32_t threads, const Batch& batch, int* calls) {
    Frames frames;
    QVDecoder* decoder = decoderInto(threads, &frames);
    QVDecoderPushTiles(decoder, batch.data.data(), batch.lengths.data(), uint32_t(batch.data.size()));
    QVDecoderFree(decoder);
    *calls = frames.calls;
    return frames.pixels;
}

}  // namespace

// Every tile (all are newer than the fresh grid's) decoded and pasted in batch order.
std::vector<uint8_t> inOrderPicture(const Batch& batch) {
    std::vector<uint8_t> expected(kWidth * kHeight * 4, 0);
    for (size_t i = 0; i < batch.data.size(); ++i) {
        auto record = std::make_unique<QVTileI>();
        QVTileBase header;
        QVDecodeTileHeader(batch.data[i], &header);
        if (QVDecodeTileI(batch.data[i], batch.lengths[i], record.get()) != QVTileDecodeResult::Decoded) continue;
        for (uint64_t y = 0; y < 64 && header.row * 64u + y < kHeight; ++y)
            for (uint64_t x = 0; x < 64 && header.column * 64u + x < kWidth; ++x)
                std::memcpy(&expected[((header.row * 64u + y) * kWidth + header.column * 64u + x) * 4],
                            &record->buffer.data[(y * 64 + x) * 4], 4);
    }
    return expected;
}

TEST(DecoderThreads, AnyWorkerCountGivesTheInOrderPicture) {
    CoderTest::loadShippedTables();
    QVTileCoderSetLogHandler(nullptr);
    for (const Batch& batch : {makeBatch(), makeSmallBatch()}) {
        const std::vector<uint8_t> expected = inOrderPicture(batch);
        for (uint32_t threads : {1u, 2u, 3u, 8u, 0u}) {
            int calls = 0;
            const std::vector<uint8_t> picture = decodeWith(threads, batch, &calls);
            EXPECT_EQ(calls, 1) << threads << " workers, " << batch.data.size() << " tiles";
            ASSERT_EQ(picture.size(), expected.size()) << threads << " workers, " << batch.data.size() << " tiles";
            EXPECT_TRUE(picture == expected) << threads << " workers, " << batch.data.size() << " tiles";
        }
    }
}

namespace {

// Every place once, the kinds turned by seed, ending the frame.
Batch makeFrame(uint32_t seed, uint32_t generation) {
    const CoderTest::Picture kinds[] = {CoderTest::Picture::Photo, CoderTest::Picture::Text,
                                        CoderTest::Picture::Gradient, CoderTest::Picture::Noise};
    Batch batch;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t column = 0; column < 5; ++column)
            batch.add(encode(kinds[(row + column + seed) % 4], seed * 20 + row * 5 + column, column, row, generation,
                             row == 3 && column == 4, (row + column + seed) % 5));
    batch.seal();
    return batch;
}

}  // namespace

TEST(DecoderThreads, PushAfterPushGivesWhatOneThreadGives) {
    // Workers woken for one batch may come late, when it has been decoded and the next one is
    // being set up: they must take no part of it. Batches of every size and with repeated places,
    // pushed back to back, give after each push the picture a decoder without workers gives.
    CoderTest::loadShippedTables();
    QVTileCoderSetLogHandler(nullptr);
    const Batch batches[] = {makeBatch(), makeSmallBatch(), makeFrame(1, 2), makeFrame(2, 3), makeFrame(3, 3)};
    Frames single, many, all;
    QVDecoder* reference = decoderInto(1, &single);
    QVDecoder* workers = decoderInto(3, &many);
    QVDecoder* wide = decoderInto(8, &all);
    for (int push = 0; push < 60; ++push) {
        const Batch& batch = batches[(push * 3 + push / 5) % std::size(batches)];
        for (QVDecoder* d : {reference, workers, wide})
            QVDecoderPushTiles(d, batch.data.data(), batch.lengths.data(), uint32_t(batch.data.size()));
        ASSERT_EQ(many.calls, single.calls) << "push " << push;
        ASSERT_EQ(all.calls, single.calls) << "push " << push;
        ASSERT_TRUE(many.pixels == single.pixels) << "push " << push;
        ASSERT_TRUE(all.pixels == single.pixels) << "push " << push;
    }
    EXPECT_EQ(single.calls, 60);
    for (QVDecoder* d : {reference, workers, wide}) QVDecoderFree(d);
}
