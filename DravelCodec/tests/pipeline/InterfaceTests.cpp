// The encoder and decoder C interfaces, end to end.
#include "CoderTestSupport.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/QVEncoder.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using CoderTest::Picture;
using Codec::Coord;

constexpr Picture kColumnKinds[4] = {Picture::Text, Picture::UI, Picture::Gradient, Picture::Photo};

// Every compressed tile in the queue, in queue order; frees them on destruction.
struct Tiles {
    explicit Tiles(QVBoundedQueue* queue) {
        while (QVBoundedQueue_Count(queue) > 0) {
            auto* t = static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue));
            owned.push_back(t);
            data.push_back(t->data);
            lengths.push_back(uint32_t(t->length));
        }
    }
    ~Tiles() {
        for (auto* t : owned) QVCompressedTileFree(t);
    }
    QVTileBase header(size_t i) const {
        QVTileBase h;
        QVDecodeTileHeader(data[i], &h);
        return h;
    }
    std::vector<QVCompressedTile*> owned;
    std::vector<const uint8_t*> data;
    std::vector<uint32_t> lengths;
};

struct Picture3 {
    uint64_t width, height;
    std::vector<uint8_t> bgra;
    uint8_t* at(uint64_t x, uint64_t y) { return bgra.data() + (y * width + x) * 4; }
};

// 4 x 3 tiles: column x holds kind kColumnKinds[x], row y seed y, as the coder's quality floors
// were measured on.
Picture3 sourcePicture() {
    Picture3 p{256, 192, std::vector<uint8_t>(256 * 192 * 4)};
    for (uint32_t ty = 0; ty < 3; ++ty)
        for (uint32_t tx = 0; tx < 4; ++tx) {
            const auto tile = CoderTest::makeTile(kColumnKinds[tx], ty);
            QVPaste(tx * 64, int32_t(ty * 64), 64, 64, 256, 256 * 4, tile.data(), p.bgra.data());
        }
    return p;
}

std::vector<uint8_t> cutTile(const uint8_t* picture, uint64_t stride, uint32_t tx, uint32_t ty) {
    std::vector<uint8_t> tile(64 * 64 * 4);
    QVCut(tx * 64, int32_t(ty * 64), 64, 64, stride, 256, picture, tile.data());
    return tile;
}

struct Capture {
    int calls = 0;
    std::vector<uint8_t> pixels;
    static void onFrame(const uint8_t* pixels, uint64_t length, void* context) {
        auto* c = static_cast<Capture*>(context);
        ++c->calls;
        c->pixels.assign(pixels, pixels + length);
    }
};

class InterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QVEncoderGlobalInit(CoderTest::shippedTablesPath().c_str()));
        queue = QVBoundedQueue_New(256);
    }
    void TearDown() override {
        QVBoundedQueue_Close(queue);
        Tiles leftover(queue);
        QVBoundedQueue_Free(queue);
    }
    QVBoundedQueue* queue = nullptr;
};

TEST_F(InterfaceTest, FullFrameAtEveryStateDecodesAboveThatStatesFloor) {
    // The coder's worst PSNR per state for text, UI, gradient and photo tiles (dB).
    const double floors[9][4] = {{41, 48, 47, 38}, {39, 41, 46, 34}, {34, 36, 45, 33}, {30, 31, 43, 32}, {12, 20, 42, 29},
                                 {12, 19, 40, 29}, {12, 19, 39, 28}, {12, 19, 37, 28}, {10.5, 18, 36, 25}};
    Picture3 source = sourcePicture();
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(256, 192, 256 * 4);
    for (QVQualityState state = 0; state < 9; ++state) {
        QVEncoder* encoder = QVEncoderCreate(QVDimensionMake(256, 192), QVEncoderSettings{0, 1}, state, queue);
        ASSERT_TRUE(encoder);
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 4, 3);  // ignored in fixed-quality mode
        QVEncoderSubmitFullFrame(encoder, QVInputFrame{source.bgra.data(), diff, Coord{}}, nullptr, nullptr);
        QVFrameDiff_Free(diff);
        QVEncoderFree(encoder);

        Tiles tiles(queue);
        ASSERT_EQ(tiles.data.size(), 12u) << state;
        const QVQualityTuple q = QVQQualityTupleFromQualityState(state);
        for (size_t i = 0; i < tiles.data.size(); ++i) {
            EXPECT_EQ(tiles.header(i).scale, q.scale);
            EXPECT_EQ(tiles.header(i).lastTile, i == 11);
        }
        QVDecoder* decoder = QVDecoderCreate(format, format);
        ASSERT_TRUE(decoder);
        Capture capture;
        QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
        QVDecoderPushTiles(decoder, tiles.data.data(), tiles.lengths.data(), uint32_t(tiles.data.size()));
        QVDecoderFree(decoder);
        ASSERT_EQ(capture.calls, 1);
        ASSERT_EQ(capture.pixels.size(), source.bgra.size());
        for (uint32_t ty = 0; ty < 3; ++ty)
            for (uint32_t tx = 0; tx < 4; ++tx) {
                const auto expected = cutTile(source.bgra.data(), 1024, tx, ty);
                const auto decoded = cutTile(capture.pixels.data(), 1024, tx, ty);
                EXPECT_GE(CoderTest::psnr(expected, decoded.data()), floors[state][tx])
                    << "state " << state << " tile " << tx << "," << ty;
            }
    }
}

// One compressed tile of a flat colour at (x, y) with the given generation.
std::vector<uint8_t> flatTile(uint32_t x, uint32_t y, uint32_t generation, uint8_t value, bool last = false) {
    QVTileI tile;
    std::vector<uint8_t> px(64 * 64 * 4, value);
    QVCreateTileI(int32_t(x), int32_t(y), px.data(), generation, last, &tile);
    QVCompressedTile* t = QVEncodeTileI(&tile, QVQQualityTupleFromQualityState(0));
    std::vector<uint8_t> bytes(t->data, t->data + t->length);
    QVCompressedTileFree(t);
    return bytes;
}

struct Batch {
    void add(std::vector<uint8_t> tile) { tiles.push_back(std::move(tile)); }
    void push(QVDecoder* decoder) {
        std::vector<const uint8_t*> data;
        std::vector<uint32_t> lengths;
        for (const auto& t : tiles) {
            data.push_back(t.data());
            lengths.push_back(uint32_t(t.size()));
        }
        QVDecoderPushTiles(decoder, data.data(), lengths.data(), uint32_t(data.size()));
    }
    std::vector<std::vector<uint8_t>> tiles;
};

TEST_F(InterfaceTest, OlderGenerationsAreIgnoredAndTheSameGenerationDecodesAgain) {
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(128, 64, 512);
    QVDecoder* decoder = QVDecoderCreate(format, format);
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    const struct {
        uint32_t generation;
        uint8_t value;
        uint8_t expected;
    } steps[] = {{7, 100, 100}, {5, 200, 100}, {7, 60, 60}, {8, 30, 30}, {0, 250, 30}};
    for (const auto& s : steps) {
        Batch batch;
        batch.add(flatTile(1, 0, s.generation, s.value, true));
        batch.push(decoder);
        ASSERT_FALSE(capture.pixels.empty());
        EXPECT_NEAR(capture.pixels[64 * 4 + 1], s.expected, 2) << "generation " << s.generation;
        EXPECT_EQ(capture.pixels[0], 0) << "tile (0, 0) was never sent";
    }
    QVDecoderFree(decoder);
}

TEST_F(InterfaceTest, EdgeTilesFillOnlyThePictureAndTheCallbackNeedsAnEndOfFrame) {
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(100, 100, 400);
    QVDecoder* decoder = QVDecoderCreate(format, format);
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    Batch noEnd;
    noEnd.add(flatTile(1, 1, 1, 90));
    noEnd.push(decoder);
    EXPECT_EQ(capture.calls, 0) << "no end-of-frame tile: no callback";
    Batch ended;
    ended.add(flatTile(0, 0, 1, 40));
    ended.add(flatTile(5, 0, 1, 10, true));  // outside the 2 x 2 grid: ignored, but ends the frame
    ended.push(decoder);
    ASSERT_EQ(capture.calls, 1);
    ASSERT_EQ(capture.pixels.size(), 100u * 400);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) {
            const int expected = x >= 64 && y >= 64 ? 90 : (x < 64 && y < 64 ? 40 : 0);
            ASSERT_NEAR(capture.pixels[(y * 100 + x) * 4], expected, 2) << x << "," << y;
        }
    QVDecoderFree(decoder);
}

TEST_F(InterfaceTest, SmallerDestinationIsClippedAndBrokenTilesAreNotPasted) {
    testing::internal::CaptureStdout();
    QVDecoder* decoder = QVDecoderCreate(QVDravelFrameFormatMake(128, 128, 512), QVDravelFrameFormatMake(80, 70, 336));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Assertion failure: srcFormat.width == destFormat.width in QVDecoderCreate"), std::string::npos);
    EXPECT_NE(out.find("srcFormat.height == destFormat.height"), std::string::npos);
    ASSERT_TRUE(decoder);
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    auto corrupt = flatTile(0, 0, 3, 77);
    for (size_t i = 8; i < corrupt.size(); ++i) corrupt[i] = 0xFF;  // not a FastLZ block
    Batch batch;
    batch.add(flatTile(1, 1, 3, 120));
    batch.add(corrupt);
    batch.add(std::vector<uint8_t>{0x81, 0, 0});  // shorter than a header: ignored whole
    batch.add(flatTile(1, 0, 3, 50, true));
    batch.push(decoder);
    ASSERT_EQ(capture.calls, 1);
    ASSERT_EQ(capture.pixels.size(), 70u * 336);
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 84; ++x) {
            const int expected = x >= 80 ? 0 : (x >= 64 ? (y >= 64 ? 120 : 50) : 0);
            ASSERT_NEAR(capture.pixels[y * 336 + x * 4], expected, 2) << x << "," << y;
        }
    QVDecoderFree(decoder);
}

TEST_F(InterfaceTest, MutatedBatchesStayInsideTheDestination) {
    // Seeded flips and cuts of real tiles, including their headers (position, scale, Q-table
    // slot, generation): whatever is accepted must decode and paste inside the picture.
    std::mt19937 rng(11);
    const QVDravelFrameFormat src = QVDravelFrameFormatMake(130, 100, 520), dest = QVDravelFrameFormatMake(120, 90, 480);
    testing::internal::CaptureStdout();  // the size mismatch is reported
    QVDecoder* decoder = QVDecoderCreate(src, dest);
    testing::internal::GetCapturedStdout();
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    int completed = 0;
    for (int round = 0; round < 300; ++round) {
        Batch batch;
        for (int i = 0; i < 4; ++i) {
            auto tile = flatTile(rng() % 3, rng() % 2, rng() % 4, uint8_t(rng()), rng() % 2);
            for (int flips = rng() % 4; flips > 0; --flips) tile[rng() % tile.size()] ^= uint8_t(1 + rng() % 255);
            if (rng() % 4 == 0) tile.resize(rng() % tile.size());
            batch.add(std::move(tile));
        }
        const int before = capture.calls;
        batch.push(decoder);
        completed += capture.calls - before;
    }
    QVDecoderFree(decoder);
    EXPECT_GT(completed, 0);
    EXPECT_EQ(capture.pixels.size(), 90u * 480);
}

TEST_F(InterfaceTest, NullHandlesAndEmptyBatches) {
    QVDecoderPushTiles(nullptr, nullptr, nullptr, 3);
    QVDecoderSetFrameDecodedCallback(nullptr, Capture::onFrame, nullptr);
    QVDecoderFree(nullptr);
    EXPECT_FALSE(QVEncoderIsBusy(nullptr));
    EXPECT_EQ(QVEncoderGetOutputQueue(nullptr), nullptr);
    EXPECT_EQ(Tile64Analyze(), 0);
    QVEncoderFree(nullptr);
    EXPECT_EQ(QVEncoderCreate(QVDimensionMake(0, 10), QVEncoderSettings{0, 1}, 0, queue), nullptr);
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(64, 64, 256);
    QVDecoder* decoder = QVDecoderCreate(format, format);
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    QVDecoderPushTiles(decoder, nullptr, nullptr, 0);
    QVDecoderRemoveFrameDecodedCallback(decoder);
    Batch batch;
    batch.add(flatTile(0, 0, 1, 9, true));
    batch.push(decoder);
    EXPECT_EQ(capture.calls, 0) << "callback removed";
    QVDecoderFree(decoder);
}

TEST_F(InterfaceTest, SubmissionsStampConsecutiveGenerations) {
    QVEncoder* encoder = QVEncoderCreate(QVDimensionMake(64, 64), QVEncoderSettings{0, 1}, 8, queue);
    EXPECT_EQ(QVEncoderGetOutputQueue(encoder), queue);
    std::vector<uint8_t> px(64 * 64 * 4, 128);
    const uint32_t before = gFrameGeneration.load();
    QVEncoderSubmitFullFrame(encoder, QVInputFrame{px.data(), nullptr, Coord{}}, nullptr, nullptr);
    QVEncoderSubmitPartialFrame(nullptr, QVInputFrame{px.data(), nullptr, Coord{}}, QVCoordMake(0, 0),
                                QVDimensionMake(64, 64), nullptr, nullptr);  // advances the counter all the same
    QVEncoderSubmitFullFrame(nullptr, QVInputFrame{px.data(), nullptr, Coord{}}, nullptr, nullptr);  // does not
    QVEncoderSubmitPartialFrame(encoder, QVInputFrame{px.data(), nullptr, Coord{}}, QVCoordMake(0, 0),
                                QVDimensionMake(64, 64), nullptr, nullptr);
    EXPECT_EQ(gFrameGeneration.load(), before + 3);
    QVEncoderFree(encoder);
    Tiles tiles(queue);
    ASSERT_EQ(tiles.data.size(), 2u);
    EXPECT_EQ(tiles.header(0).generation, before);
    EXPECT_EQ(tiles.header(1).generation, before + 2);
}

TEST_F(InterfaceTest, CallbacksMayMakeTheNextCall) {
    // A blocking submission's callback submits the next frame; a decoder's callback removes itself.
    struct Chain {
        QVEncoder* encoder;
        std::vector<uint8_t> px = std::vector<uint8_t>(64 * 64 * 4, 33);
        int calls = 0;
    } chain{QVEncoderCreate(QVDimensionMake(64, 64), QVEncoderSettings{0, 1}, 0, queue)};
    QVEncoderFrameCallback again = [](const void* c) {
        auto* ch = static_cast<Chain*>(const_cast<void*>(c));
        if (++ch->calls == 1)
            QVEncoderSubmitFullFrame(ch->encoder, QVInputFrame{ch->px.data(), nullptr, Coord{}}, nullptr, nullptr);
    };
    QVEncoderSubmitFullFrame(chain.encoder, QVInputFrame{chain.px.data(), nullptr, Coord{}}, again, &chain);
    QVEncoderFree(chain.encoder);
    EXPECT_EQ(chain.calls, 1);
    Tiles tiles(queue);
    ASSERT_EQ(tiles.data.size(), 2u);

    const QVDravelFrameFormat format = QVDravelFrameFormatMake(64, 64, 256);
    struct Once {
        QVDecoder* decoder;
        int calls = 0;
    } once{QVDecoderCreate(format, format)};
    QVDecoderSetFrameDecodedCallback(
        once.decoder,
        [](const uint8_t*, uint64_t, void* c) {
            auto* o = static_cast<Once*>(c);
            ++o->calls;
            QVDecoderRemoveFrameDecodedCallback(o->decoder);
        },
        &once);
    QVDecoderPushTiles(once.decoder, tiles.data.data(), tiles.lengths.data(), 2);
    QVDecoderPushTiles(once.decoder, tiles.data.data(), tiles.lengths.data(), 2);
    QVDecoderFree(once.decoder);
    EXPECT_EQ(once.calls, 1);
}

uint64_t meteredRate(void*) {
    return 1'200'000;
}

TEST_F(InterfaceTest, DroppedTileIsSentAgainWithTheNextFrame) {
    QVEncoder* encoder = QVEncoderCreate(QVDimensionMake(256, 256), QVEncoderSettings{0, 0}, 0, queue);
    QVEncoderSetMeteredBytesPerSecondCallback(encoder, meteredRate, nullptr);
    QVEncoderSetMeteredBytesPerSecond(encoder, 1);  // no effect
    QVEncoderNotifyDroppedTile(encoder, 0x0102);
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 4, 4);
    std::vector<uint8_t> px(256 * 256 * 4, 70);
    QVEncoderSubmitFullFrame(encoder, QVInputFrame{px.data(), diff, Coord{}}, nullptr, nullptr);
    EXPECT_EQ(QVFrameDiff_GetPixelsChangedAtXY(diff, 1, 2), 4096u);
    QVEncoderFree(encoder);
    QVFrameDiff_Free(diff);
    Tiles tiles(queue);
    ASSERT_EQ(tiles.data.size(), 1u);
    EXPECT_EQ(tiles.owned[0]->messageID, 0x0102u);
    EXPECT_EQ(tiles.header(0).column, 1);
    EXPECT_EQ(tiles.header(0).row, 2);
    EXPECT_TRUE(tiles.header(0).lastTile);
}

TEST_F(InterfaceTest, NonBlockingSubmissionsNeverPasteIntoAFrameBeingCut) {
    // Run under ThreadSanitizer: a paste racing with the workers' cuts would be reported, and the
    // decoded picture would mix two frames.
    QVEncoder* encoder = QVEncoderCreate(QVDimensionMake(256, 192), QVEncoderSettings{0, 1}, 2, queue);
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(256, 192, 1024);
    QVDecoder* decoder = QVDecoderCreate(format, format);
    Capture capture;
    QVDecoderSetFrameDecodedCallback(decoder, Capture::onFrame, &capture);
    std::vector<int> frameValues;
    std::thread meter([&] {
        std::vector<std::vector<uint8_t>> batch;
        while (void* item = QVBoundedQueue_Dequeue(queue)) {
            auto* t = static_cast<QVCompressedTile*>(item);
            batch.emplace_back(t->data, t->data + t->length);
            QVCompressedTileFree(t);
            if (!(batch.back()[0] & 0x80)) continue;
            Batch b;
            b.tiles = std::move(batch);
            batch.clear();
            b.push(decoder);
            frameValues.push_back(capture.pixels[0]);
        }
    });
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 6; ++f) frames.emplace_back(256 * 192 * 4, uint8_t(20 + 40 * f));
    for (const auto& px : frames)
        QVEncoderSubmitFullFrameNonBlocking(encoder, QVInputFrame{px.data(), nullptr, Coord{}}, nullptr, nullptr);
    QVEncoderFree(encoder);  // every submitted frame is queued before this returns
    QVBoundedQueue_Close(queue);
    meter.join();
    QVDecoderFree(decoder);
    ASSERT_EQ(frameValues.size(), 6u);
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(frameValues[f], 20 + 40 * f, 3) << f;
}

}  // namespace
