// Compressor: planning with lost tiles, dealing to workers, the end-of-frame tile, the bounded
// output queue's back-pressure, estimator learning and colour transforms.
#include "CoderTestSupport.h"

#include <DravelCodec/Compressor.h>
#include <DravelCodec/DummyScheduler.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Codec::Coord;
using Codec::TileInfo;

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 20000 && !f(); ++i) std::this_thread::sleep_for(1ms);
    return f();
}

uint64_t rateOf(void* context) {
    return *static_cast<uint64_t*>(context);
}

// Returns a fixed plan, or the real scheduler's plan, and remembers what it returned.
class RecordingScheduler : public Codec::TileScheduler {
public:
    RecordingScheduler(QVDimension_t size, std::shared_ptr<Codec::TileEstimator> estimator)
        : TileScheduler(size, std::move(estimator)) {
        setBytesPerSecondCallback(rateOf, &rate);
    }
    std::vector<TileInfo> scheduleTiles(QVFrameDiff* diff, uint32_t generation, Coord cursor) override {
        last = canned.empty() ? TileScheduler::scheduleTiles(diff, generation, cursor) : canned;
        plannedOn = std::this_thread::get_id();
        return last;
    }
    std::thread::id plannedOn;
    uint64_t rate = 1'200'000;
    std::vector<TileInfo> canned;
    std::vector<TileInfo> last;
};

TileInfo entry(uint32_t x, uint32_t y, QVQualityState state = 0) {
    TileInfo t;
    t.coord = Coord{x, y};
    t.quality = QVQQualityTupleFromQualityState(state);
    t.pixelsChanged = 4096;
    t.qualityState = state;
    return t;
}

// Records the tiles each transform saw, and fails when one is used by two threads at once.
class RecordingTransform : public Codec::IBufferTileTransform {
public:
    void transformBufferTile(QVBufferTile* tile) override {
        EXPECT_FALSE(inUse.exchange(true)) << "a transform is used by one thread at a time";
        seen.push_back(tile->data[0]);  // tiles carry their column in the first byte
        if (*onTile) (*onTile)(tile->data[0]);
        inUse = false;
    }
    std::atomic<bool> inUse{false};
    std::vector<int> seen;
    const std::function<void(int)>* onTile = nullptr;
};

class RecordingFactory : public Codec::IBufferTileTransformFactory {
public:
    std::shared_ptr<Codec::IBufferTileTransform> createBufferTileTransform() override {
        made.push_back(std::make_shared<RecordingTransform>());
        made.back()->onTile = &onTile;
        return made.back();
    }
    std::vector<std::shared_ptr<RecordingTransform>> made;
    std::function<void(int)> onTile;  // called on the transforming worker, for each tile
};

struct OutTile {
    QVTileBase header;
    uint32_t messageID;
    uint64_t length;
};

class CompressorTest : public testing::Test {
protected:
    void SetUp() override {
        CoderTest::loadShippedTables();
        queue = QVBoundedQueue_New(capacity);
    }
    void TearDown() override {
        compressor.reset();
        drain();
        QVBoundedQueue_Free(queue);
    }

    // A compressor over a tilesX x tilesY frame whose tile (x, y) is filled with the byte x.
    void build(uint32_t tilesX, uint32_t tilesY, uint32_t workers, bool transforms = false) {
        const QVDimension_t size = QVDimensionMake(tilesX * 64, tilesY * 64);
        frame = Codec::Frame::create(size);
        for (uint32_t y = 0; y < tilesY; ++y)
            for (uint32_t x = 0; x < tilesX; ++x) {
                std::vector<uint8_t> px(64 * 64 * 4, uint8_t(x));
                frame->submitFrameUpdate(px.data(), Coord{x, y}, QVDimensionMake(64, 64), 0, Coord{});
            }
        frame->setGeneration(21);
        estimator = std::make_shared<Codec::TileEstimator>();
        scheduler = std::make_shared<RecordingScheduler>(size, estimator);
        dropped = std::make_shared<ThreadSafeQueue<TileInfo>>();
        factory = transforms ? std::make_shared<RecordingFactory>() : nullptr;
        compressor = std::make_unique<Codec::Compressor>(size, Codec::CompressorSubsystems{estimator, scheduler, dropped, factory},
                                                         queue, workers);
    }

    void useQueue(uint32_t slots) {
        QVBoundedQueue_Free(queue);
        queue = QVBoundedQueue_New(slots);
    }

    std::vector<OutTile> drain() {
        std::vector<OutTile> out;
        while (QVBoundedQueue_Count(queue) > 0) {
            auto* t = static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue));
            OutTile o{};
            QVDecodeTileHeader(t->data, &o.header);
            o.messageID = t->messageID;
            o.length = t->length;
            out.push_back(o);
            QVCompressedTileFree(t);
        }
        return out;
    }

    uint32_t capacity = 128;  // room for every tile of a test frame: the tests drain afterwards
    QVBoundedQueue* queue = nullptr;
    std::shared_ptr<Codec::Frame> frame;
    std::shared_ptr<Codec::TileEstimator> estimator;
    std::shared_ptr<RecordingScheduler> scheduler;
    std::shared_ptr<ThreadSafeQueue<TileInfo>> dropped;
    std::shared_ptr<RecordingFactory> factory;
    std::unique_ptr<Codec::Compressor> compressor;
};

TEST_F(CompressorTest, EveryEntryIsEncodedOnceAndTheLastEntryEndsTheFrame) {
    for (const uint32_t entries : {10u, 1u, 4u, 40u}) {
        build(40, 1, 4, true);
        for (uint32_t x = 0; x < entries; ++x) scheduler->canned.push_back(entry(x, 0));
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 40, 1);
        compressor->compressFrame(frame, diff, nullptr, nullptr);
        QVFrameDiff_Free(diff);
        ASSERT_EQ(factory->made.size(), 4u);
        std::vector<int> seen;  // columns the workers' transforms saw, each exactly once
        for (const auto& made : factory->made) seen.insert(seen.end(), made->seen.begin(), made->seen.end());
        std::sort(seen.begin(), seen.end());
        std::vector<int> all(entries);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(seen, all) << entries;
        const auto out = drain();
        ASSERT_EQ(out.size(), entries);
        std::vector<int> columns;
        for (size_t i = 0; i < out.size(); ++i) {
            const bool last = i + 1 == out.size();
            EXPECT_EQ(out[i].header.lastTile, last);
            EXPECT_EQ(out[i].header.generation, 21u);
            EXPECT_EQ(out[i].messageID, uint32_t(out[i].header.column) << 8 | out[i].header.row);
            columns.push_back(int(out[i].header.column));
        }
        EXPECT_EQ(out.back().header.column, entries - 1) << "the plan's last entry is the last out";
        std::sort(columns.begin(), columns.end());
        EXPECT_EQ(columns, all) << "every entry queued once";
    }
}

// The frame's interval since the one before sizes the plan's budget: a frame after 50 ms plans
// with the bytes of 1.5 send intervals (the running mean's first step towards 3).
TEST_F(CompressorTest, TheFramesIntervalSizesItsBudget) {
    build(8, 1, 2);
    const uint64_t oneInterval = scheduler->getBytesPerFrame();
    frame->setInterval(50ms);
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(4096, 8, 1);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    EXPECT_DOUBLE_EQ(scheduler->frameIntervals(), 1.5);
    EXPECT_EQ(scheduler->getBytesPerFrame(), oneInterval * 3 / 2);
    drain();
}

// A captured frame's changed tiles go into the frame from where they lie (rows further apart than
// the frame's), in bands over the workers; every other pixel keeps what it held.
TEST_F(CompressorTest, ChangedTilesArePastedFromTheCapturedRowsAndNothingElse) {
    const struct {
        const char* what;
        Coord corner;
        uint32_t width, height;
        bool everyTile;
    } cases[] = {
        {"a whole frame, every third tile changed", {0, 0}, 640, 512, false},
        {"a whole frame, every tile", {0, 0}, 640, 512, true},
        {"a rectangle ending inside tiles", {3, 2}, 300, 130, false},
    };
    for (const auto& c : cases) {
        build(10, 8, 4);  // 640 x 512 pixels: shared out over the workers
        const std::vector<uint8_t> before(frame->pixels(), frame->pixels() + 640 * 512 * 4);
        const size_t stride = size_t(c.width) * 4 + 96;
        std::vector<uint8_t> captured(stride * c.height);
        for (size_t i = 0; i < captured.size(); ++i) captured[i] = uint8_t(i * 7 + i / stride * 13 + 1);
        std::vector<uint32_t> changes(80, 0);
        for (uint32_t t = 0; t < 80; ++t) changes[t] = (t % 10 + t / 10) % 3 == 0 ? 17 : 0;
        const Codec::FrameUpdate update{captured.data(), c.corner, QVDimensionMake(c.width, c.height), stride};
        compressor->submitChangedTiles(*frame, update, c.everyTile ? nullptr : changes.data(), 33, Coord{2, 3});
        EXPECT_EQ(frame->generation(), 33u) << c.what;
        EXPECT_EQ(frame->cursorTile(), (Coord{2, 3})) << c.what;
        size_t wrong = 0;
        for (uint32_t y = 0; y < 512; ++y)
            for (uint32_t x = 0; x < 640 * 4; ++x) {
                const uint32_t px = x / 4, tile = (y / 64) * 10 + px / 64;
                const int64_t dx = int64_t(px) - c.corner.x * 64, dy = int64_t(y) - c.corner.y * 64;
                const bool inside = dx >= 0 && dy >= 0 && dx < c.width && dy < c.height;
                const bool pasted = inside && (c.everyTile || changes[tile] != 0);
                const uint8_t expected = pasted ? captured[size_t(dy) * stride + size_t(dx) * 4 + x % 4]
                                                : before[size_t(y) * 640 * 4 + x];
                wrong += frame->pixels()[size_t(y) * 640 * 4 + x] != expected ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0u) << c.what;
    }
}

// One worker stuck on a slow tile does not hold back the entries behind it: the others take them.
TEST_F(CompressorTest, FreeWorkersTakeTheEntriesBehindASlowOne) {
    build(12, 1, 3, true);
    for (uint32_t x = 0; x < 12; ++x) scheduler->canned.push_back(entry(x, 0));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> stalled{0};
    factory->onTile = [&](int column) {
        if (column == 0) {
            stalled = 1;
            released.wait();
        }
    };
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 12, 1);
    std::thread capture([&] { compressor->compressFrame(frame, diff, nullptr, nullptr); });
    // Entries 1 to 10 go through the two free workers while entry 0 is held (the worker that
    // took it may reach the hold after the others are through).
    EXPECT_TRUE(eventually([&] { return QVBoundedQueue_Count(queue) == 10 && stalled.load() == 1; }));
    EXPECT_EQ(QVBoundedQueue_Count(queue), 10u);
    release.set_value();
    capture.join();
    QVFrameDiff_Free(diff);
    const auto out = drain();
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out.back().header.column, 11u);
    EXPECT_TRUE(out.back().header.lastTile);
}

TEST_F(CompressorTest, OnlyFullQualityTilesAreTransformed) {
    build(6, 1, 2, true);
    scheduler->canned = {entry(0, 0, 0), entry(1, 0, 3), entry(2, 0, 0), entry(3, 0, 8), entry(4, 0, 1), entry(5, 0, 0)};
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 6, 1);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    std::vector<int> seen = factory->made[0]->seen;
    seen.insert(seen.end(), factory->made[1]->seen.begin(), factory->made[1]->seen.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 5}));
    const auto out = drain();
    ASSERT_EQ(out.size(), 6u);
    for (const auto& t : out) {
        const QVQualityTuple q = scheduler->canned[t.header.column].quality;
        EXPECT_EQ(t.header.qtable, q.qtable);
        EXPECT_EQ(t.header.scale, q.scale);
        EXPECT_EQ(t.header.chroma, q.chroma);
    }
}

TEST(FrameTileEncoding, WholeAndEdgeTilesMatchTheirCuts) {
    CoderTest::loadShippedTables();
    // 3 x 2 tiles; the last column and row are edge tiles, padded when cut.
    const QVDimension_t size{150, 70};
    auto frame = Codec::Frame::create(size);
    ASSERT_TRUE(frame);
    std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 2654435761u >> 13);
    frame->submitFrameUpdate(pixels.data(), Coord{0, 0}, size, 9, Coord{0, 0});
    EXPECT_NE(frame->wholeTilePixels(Coord{1, 0}), nullptr);
    EXPECT_EQ(frame->wholeTilePixels(Coord{2, 0}), nullptr);
    EXPECT_EQ(frame->wholeTilePixels(Coord{0, 1}), nullptr);
    QVTileI record, cut;
    for (QVQualityState s : {0u, 2u, 5u})
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y << " state " << s);
                const QVQualityTuple q = QVQQualityTupleFromQualityState(s);
                QVCompressedTile* actual = Codec::encodeFrameTile(*frame, Coord{x, y}, q, true, nullptr, record);
                ASSERT_TRUE(frame->getBufferTile(Coord{x, y}, &cut.buffer));
                QVCreateTileI(int32_t(x), int32_t(y), nullptr, 9, true, &cut);
                QVCompressedTile* expected = QVEncodeTileI(&cut, q);
                ASSERT_TRUE(actual && expected);
                EXPECT_EQ(std::vector<uint8_t>(actual->data, actual->data + actual->length),
                          std::vector<uint8_t>(expected->data, expected->data + expected->length));
                QVCompressedTileFree(actual);
                QVCompressedTileFree(expected);
            }
    EXPECT_EQ(Codec::encodeFrameTile(*frame, Coord{3, 0}, QVQQualityTupleFromQualityState(0), false, nullptr, record),
              nullptr);
}

TEST_F(CompressorTest, LostTileIsPlannedAgainAsAWholeChangedTile) {
    build(4, 4, 2);
    dropped->enqueue(TileInfo(0x0102));
    dropped->enqueue(TileInfo(0x0900));  // outside the 4 x 4 grid: discarded
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 4, 4);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    EXPECT_EQ(QVFrameDiff_GetPixelsChangedAtXY(diff, 1, 2), 4096u) << "marked in the caller's diff";
    EXPECT_EQ(QVFrameDiff_NumberDirtyBlocks(diff), 1u);
    QVFrameDiff_Free(diff);
    EXPECT_EQ(dropped->size(), 0u);
    ASSERT_EQ(scheduler->last.size(), 1u);
    EXPECT_EQ(scheduler->last[0].coord, (Coord{1, 2}));
    EXPECT_EQ(scheduler->last[0].pixelsChanged, 4096u);
    const auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].messageID, 0x0102u);
    EXPECT_TRUE(out[0].header.lastTile);
}

TEST_F(CompressorTest, EmptyPlanQueuesNothingAndStillCompletes) {
    build(3, 3, 2);
    int calls = 0;
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 3, 3);
    compressor->compressFrame(frame, diff, [](const void* c) { ++*static_cast<int*>(const_cast<void*>(c)); }, &calls);
    compressor->compressFrame(frame, nullptr, [](const void* c) { ++*static_cast<int*>(const_cast<void*>(c)); }, &calls);
    QVFrameDiff_Free(diff);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(compressor->busy());
    EXPECT_EQ(QVBoundedQueue_Count(queue), 0u);
}

TEST_F(CompressorTest, FullQueueKeepsTheCompressorBusyUntilDrained) {
    useQueue(2);
    build(5, 1, 2);
    for (uint32_t x = 0; x < 5; ++x) scheduler->canned.push_back(entry(x, 0));
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 5, 1);
    compressor->nonBlockingCompressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);  // the compressor works on its own copy
    EXPECT_TRUE(compressor->busy()) << "busy from the moment the frame is queued";
    std::vector<bool> lastFlags;
    for (int taken = 0; taken < 5; ++taken) {
        const uint32_t expected = std::min(2, 5 - taken);
        ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Count(queue) == expected; })) << taken;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(QVBoundedQueue_Count(queue), expected) << "producers wait while the queue is full";
        if (taken < 3) {
            EXPECT_TRUE(compressor->busy()) << taken;
        }
        auto* t = static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue));
        lastFlags.push_back(t->data[0] & 0x80);
        QVCompressedTileFree(t);
    }
    EXPECT_TRUE(eventually([&] { return !compressor->busy(); }));
    EXPECT_EQ(lastFlags, (std::vector<bool>{false, false, false, false, true}));
}

// A worker does not sleep on a full queue: it keeps what finds no room and encodes on, and the
// last worker out queues what is left before the end-of-frame tile.
TEST_F(CompressorTest, WorkersEncodeOnWhileTheQueueIsFull) {
    useQueue(1);
    build(20, 1, 1, true);
    for (uint32_t x = 0; x < 20; ++x) scheduler->canned.push_back(entry(x, 0));
    std::atomic<int> transformed{0};
    factory->onTile = [&](int) { ++transformed; };
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 20, 1);
    std::thread capture([&] { compressor->compressFrame(frame, diff, nullptr, nullptr); });
    EXPECT_TRUE(eventually([&] { return transformed.load() == 20; })) << "every tile encoded";
    EXPECT_EQ(QVBoundedQueue_Count(queue), 1u);
    EXPECT_TRUE(compressor->busy());
    std::vector<uint32_t> columns;
    bool lastFlagged = false;
    while (columns.size() < 20) {
        auto* t = static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue));
        QVTileBase header;
        QVDecodeTileHeader(t->data, &header);
        columns.push_back(header.column);
        lastFlagged = header.lastTile;
        QVCompressedTileFree(t);
    }
    capture.join();
    QVFrameDiff_Free(diff);
    std::vector<uint32_t> all(20);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(columns, all) << "one worker's tiles in plan order";
    EXPECT_TRUE(lastFlagged);
}

TEST_F(CompressorTest, ClosingTheQueueReleasesABlockedCompressor) {
    useQueue(1);
    build(8, 1, 3);
    for (uint32_t x = 0; x < 8; ++x) scheduler->canned.push_back(entry(x, 0));
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 8, 1);
    std::atomic<bool> returned{false};
    std::thread capture([&] {
        compressor->compressFrame(frame, diff, nullptr, nullptr);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Count(queue) == 1; }));
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(compressor->busy());
    QVBoundedQueue_Close(queue);
    capture.join();
    EXPECT_FALSE(compressor->busy());
    EXPECT_EQ(QVBoundedQueue_Count(queue), 1u) << "tiles refused by the closed queue are freed, not queued";
    // Frames submitted afterwards complete at once; destruction does not hang.
    compressor->nonBlockingCompressFrame(frame, diff, nullptr, nullptr);
    compressor.reset();
    QVFrameDiff_Free(diff);
}

// An update's frame returns once its tiles are encoded, with the last of them still waiting for
// the consumer (busy() meanwhile); the next frame's tiles come after them, and what a queue closed
// meanwhile refuses is freed.
TEST_F(CompressorTest, AnUpdateReturnsWithItsLastTilesWaitingAndTheNextFrameQueuesBehind) {
    useQueue(2);
    build(5, 1, 2);
    for (uint32_t x = 0; x < 5; ++x) scheduler->canned.push_back(entry(x, 0));
    const std::vector<uint8_t> pixels(5 * 64 * 64 * 4, 0x40);
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 5, 1);
    const auto update = [&](uint32_t generation) {
        compressor->compressUpdate(frame, pixels.data(), Coord{0, 0}, QVDimensionMake(5 * 64, 64), generation, Coord{},
                                   diff, nullptr, nullptr);
    };
    std::atomic<int> returned{0};
    std::thread capture([&] {
        for (uint32_t generation : {30u, 31u}) {
            update(generation);
            ++returned;
        }
    });
    // Nothing is taken yet: the first frame returns all the same.
    const bool first = eventually([&] { return returned.load() >= 1; });
    EXPECT_TRUE(first);
    if (!first) QVBoundedQueue_Close(queue);  // lets the frame end
    EXPECT_EQ(QVBoundedQueue_Count(queue), 2u);
    EXPECT_TRUE(compressor->busy()) << "busy until the last tile is queued";
    std::vector<std::pair<uint32_t, bool>> tiles;  // generation, end of frame
    while (tiles.size() < 10) {
        auto* t = static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue));
        if (!t) break;
        QVTileBase header;
        QVDecodeTileHeader(t->data, &header);
        tiles.emplace_back(header.generation, header.lastTile);
        QVCompressedTileFree(t);
    }
    capture.join();
    EXPECT_TRUE(eventually([&] { return !compressor->busy(); }));
    std::vector<std::pair<uint32_t, bool>> expected;
    for (uint32_t generation : {30u, 31u})
        for (uint32_t x = 0; x < 5; ++x) expected.emplace_back(generation, x == 4);
    EXPECT_EQ(tiles, expected) << "the second frame's tiles after the first's";

    // A frame left waiting when the queue closes: the refused tiles are freed (the leak checker
    // sees them otherwise), and destruction does not wait for them.
    update(32);
    EXPECT_TRUE(compressor->busy());
    QVBoundedQueue_Close(queue);
    EXPECT_FALSE(compressor->busy());
    compressor.reset();
    QVFrameDiff_Free(diff);
}

TEST_F(CompressorTest, NonBlockingFramesAreCompressedInSubmissionOrder) {
    build(2, 1, 2);
    scheduler->canned = {entry(0, 0), entry(1, 0)};
    std::mutex m;
    std::vector<int> done;
    struct Ctx {
        std::mutex* m;
        std::vector<int>* done;
        int id;
    } first{&m, &done, 1}, second{&m, &done, 2};
    auto note = [](const void* c) {
        auto* ctx = static_cast<const Ctx*>(c);
        std::lock_guard<std::mutex> lock(*ctx->m);
        ctx->done->push_back(ctx->id);
    };
    for (Ctx* ctx : {&first, &second}) {
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(1, 2, 1);
        compressor->nonBlockingCompressFrame(frame, diff, note, ctx);
        QVFrameDiff_Free(diff);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return done.size() == 2;
    }));
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
    const auto out = drain();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ((std::vector<bool>{out[0].header.lastTile, out[1].header.lastTile, out[2].header.lastTile,
                                 out[3].header.lastTile}),
              (std::vector<bool>{false, true, false, true}))
        << "the frames' tiles do not mix";
}

TEST_F(CompressorTest, AnIdleCompressorPlansAnUnchangedNonBlockingFrameOnTheCallersThread) {
    build(2, 1, 2);
    // Tiles planned for a frame without changes (refinements): encoded on the workers.
    scheduler->canned = {entry(0, 0), entry(1, 0)};
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 2, 1);
    compressor->nonBlockingCompressFrame(frame, diff, nullptr, nullptr);
    EXPECT_EQ(scheduler->plannedOn, std::this_thread::get_id());
    // The plan is made: changing the scheduler now only affects the next frame, which the
    // synchronous call plans once the first frame's tiles are queued.
    scheduler->canned = {entry(1, 0)};
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    EXPECT_FALSE(compressor->busy());
    const auto out = drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{out[0].header.column, out[1].header.column, out[2].header.column}),
              (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ((std::vector<bool>{out[0].header.lastTile, out[1].header.lastTile, out[2].header.lastTile}),
              (std::vector<bool>{false, true, true}));

    // Nothing to encode: done before the call returns, the frame worker not involved.
    scheduler->canned.clear();
    scheduler->plannedOn = {};
    QVFrameDiff* unchanged = QVFrameDiff_NewWithValue(0, 2, 1);
    compressor->nonBlockingCompressFrame(frame, unchanged, nullptr, nullptr);
    QVFrameDiff_Free(unchanged);
    ASSERT_TRUE(scheduler->last.empty());
    EXPECT_EQ(scheduler->plannedOn, std::this_thread::get_id());
    EXPECT_FALSE(compressor->busy());
    EXPECT_EQ(QVBoundedQueue_Count(queue), 0u);

    // A changed frame is planned on the frame worker, as before.
    QVFrameDiff* changed = QVFrameDiff_NewWithValue(1, 2, 1);
    compressor->nonBlockingCompressFrame(frame, changed, nullptr, nullptr);
    QVFrameDiff_Free(changed);
    compressor->waitUntilIdle();
    EXPECT_NE(scheduler->plannedOn, std::this_thread::get_id());
}

// --- estimator learning ------------------------------------------------------------------------

class CompressorLearningTest : public CompressorTest {
protected:
    // Frame tiles of varied content, so which tile a worker learns from matters.
    void fillVaried(uint32_t tilesX, uint32_t tilesY, Codec::Frame* into = nullptr) {
        for (uint32_t y = 0; y < tilesY; ++y)
            for (uint32_t x = 0; x < tilesX; ++x) {
                const auto px = CoderTest::makeTile(CoderTest::Picture((x + y) % 4), y * tilesX + x);
                (into ? into : frame.get())->submitFrameUpdate(px.data(), Coord{x, y}, QVDimensionMake(64, 64), 21, Coord{});
            }
    }
};

TEST_F(CompressorLearningTest, FirstFrameTakesTheSamplingWorkersEstimatesUnhalved) {
    build(4, 2, 4);
    fillVaried(4, 2);
    scheduler->canned = {entry(0, 0), entry(3, 1), entry(2, 0)};  // workers 0 and 1 busy, 2 and 3 idle
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 4, 2);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    drain();
    // What the two busy workers learn, replayed with their seeds (1 and 2).
    Codec::TileEstimator w0, w1;
    Codec::EstimatorWorkspace s0(1), s1(2);
    w0.updateEstimates(entry(0, 0), *frame, s0);
    w1.updateEstimates(entry(3, 1), *frame, s1);
    Codec::TileEstimator expected = w0;
    expected.merge(&w1);
    ASSERT_TRUE(estimator->hasInitialEstimate);
    for (int s = 0; s < 9; ++s) {
        EXPECT_EQ(estimator->estimate[s], expected.estimate[s]) << s;
        EXPECT_GT(estimator->estimate[s], 8u);
    }
}

TEST_F(CompressorLearningTest, SingleEntryFirstFrameLeavesTheEstimatorToSampleLater) {
    build(2, 1, 4);
    scheduler->canned = {entry(1, 0)};
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 2, 1);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    EXPECT_FALSE(estimator->hasInitialEstimate) << "no worker sampled: nothing to merge";
    EXPECT_EQ(estimator->estimate[0], 0u);
}

TEST_F(CompressorLearningTest, WorkerLearnsFromEveryFortiethTile) {
    build(10, 9, 1);
    fillVaried(10, 9);
    const uint64_t start[9] = {2000, 1500, 1200, 900, 700, 600, 500, 400, 300};
    estimator->hasInitialEstimate = true;
    for (int s = 0; s < 9; ++s) estimator->estimate[s] = start[s];
    for (uint32_t i = 0; i < 82; ++i) scheduler->canned.push_back(entry(i % 10, i / 10));  // 81 + end of frame
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 10, 9);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    compressor->waitUntilLearnt();
    drain();
    Codec::TileEstimator copy;
    copy.hasInitialEstimate = true;
    for (int s = 0; s < 9; ++s) copy.estimate[s] = start[s];
    Codec::EstimatorWorkspace work(1);
    for (uint32_t i : {0u, 40u, 80u}) copy.updateEstimates(entry(i % 10, i / 10), *frame, work);
    for (int s = 0; s < 9; ++s) EXPECT_EQ(estimator->estimate[s], (start[s] + copy.estimate[s]) >> 1) << s;
}

// Learning from copies after the frame gives what learning from the frame itself gives, even
// when the next frame is pasted over the sampled tiles before the learning is merged.
TEST_F(CompressorLearningTest, LearningAfterTheFrameUsesTheFramesOwnTiles) {
    useQueue(256);  // room for the whole frame
    build(16, 9, 3);
    fillVaried(16, 9);
    const uint64_t start[9] = {2000, 1500, 1200, 900, 700, 600, 500, 400, 300};
    estimator->hasInitialEstimate = true;
    for (int s = 0; s < 9; ++s) estimator->estimate[s] = start[s];
    for (uint32_t i = 0; i < 144; ++i) scheduler->canned.push_back(entry(i % 16, i / 16));
    const auto before = Codec::Frame::create(frame->size());
    fillVaried(16, 9, before.get());
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 16, 9);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    const std::vector<uint8_t> flat(16 * 64 * 9 * 64 * 4, 0x11);
    compressor->submitFrameUpdate(*frame, flat.data(), Coord{0, 0}, frame->size(), 22, Coord{});
    compressor->waitUntilLearnt();
    drain();
    // Worker t learns from entries t, t + 120 (positions 0 and 40 of a round-robin deal over 3).
    Codec::TileEstimator expected;
    expected.hasInitialEstimate = true;
    for (int s = 0; s < 9; ++s) expected.estimate[s] = start[s];
    for (uint32_t t = 0; t < 3; ++t) {
        Codec::TileEstimator copy = expected;
        for (int s = 0; s < 9; ++s) copy.estimate[s] = start[s];
        Codec::EstimatorWorkspace work(1 + t);
        for (uint32_t e = t; e < 143; e += 120) copy.updateEstimates(entry(e % 16, e / 16), *before, work);
        expected.merge(&copy);
    }
    for (int s = 0; s < 9; ++s) EXPECT_EQ(estimator->estimate[s], expected.estimate[s]) << s;
}

// The estimates do not depend on which thread encodes the samples: the dispatching thread with a
// core to spare, the workers once their entries are done (the dispatcher then encodes as one of
// them), or a worker whose tiles a full queue has no room for.
TEST_F(CompressorLearningTest, EstimatesDoNotDependOnWhichThreadSamples) {
    struct Case {
        uint32_t workers;
        bool dispatcherOnOneCore;
        uint32_t slots;
    };
    // More than a worker keeps before it turns to learning; the end-of-frame entry last.
    constexpr uint32_t kColumns = 32, kRows = (Codec::Compressor::kBacklog + 96) / kColumns;
    constexpr uint32_t kEntries = kColumns * kRows;
    const uint64_t start[9] = {2000, 1500, 1200, 900, 700, 600, 500, 400, 300};
    for (const Case c : {Case{3, false, kEntries}, Case{3, true, kEntries}, Case{1, true, 1}}) {
        useQueue(c.slots);
        build(kColumns, kRows, c.workers);
        fillVaried(kColumns, kRows);
        estimator->hasInitialEstimate = true;
        std::copy(std::begin(start), std::end(start), estimator->estimate);
        scheduler->canned.clear();
        for (uint32_t i = 0; i < kEntries; ++i) scheduler->canned.push_back(entry(i % kColumns, i / kColumns));
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, kColumns, kRows);
        std::thread capture([&] {
            if (c.dispatcherOnOneCore) {
                cpu_set_t allowed, one;
                CPU_ZERO(&one);
                if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
                    int first = 0;
                    while (!CPU_ISSET(first, &allowed)) ++first;
                    CPU_SET(first, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
            }
            compressor->compressFrame(frame, diff, nullptr, nullptr);
        });
        if (c.slots < kEntries) {
            // The worker keeps what finds no room, takes every learning job and only then waits.
            ASSERT_TRUE(eventually([&] { return QVBoundedQueue_Stats(queue).producerWaits > 0; })) << c.workers;
        }
        for (uint32_t taken = 0; taken < kEntries; ++taken)
            QVCompressedTileFree(static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue)));
        capture.join();
        QVFrameDiff_Free(diff);
        // Worker t learns from entries t, t + 40n ... with seed 1 + t; the copies merge in order.
        Codec::TileEstimator expected;
        expected.hasInitialEstimate = true;
        std::copy(std::begin(start), std::end(start), expected.estimate);
        for (uint32_t t = 0; t < c.workers; ++t) {
            Codec::TileEstimator copy;
            copy.hasInitialEstimate = true;
            std::copy(std::begin(start), std::end(start), copy.estimate);
            Codec::EstimatorWorkspace work(1 + t);
            for (uint32_t e = t; e < kEntries - 1; e += 40 * c.workers)
                copy.updateEstimates(entry(e % kColumns, e / kColumns), *frame, work);
            expected.merge(&copy);
        }
        for (int s = 0; s < 9; ++s)
            EXPECT_EQ(estimator->estimate[s], expected.estimate[s])
                << c.workers << " workers, dispatcher on one core " << c.dispatcherOnOneCore << ", state " << s;
    }
}

// The paste shared out over the workers and the calling thread leaves the frame as one paste on
// one thread does, whether every band gets rows or fewer bands cover them all.
TEST_F(CompressorTest, PasteOnTheWorkersMatchesOnePaste) {
    const QVDimension_t size = QVDimensionMake(1000, 900);  // edge tiles
    std::vector<uint8_t> pixels(size_t(640) * 833 * 4);      // 14 tile rows
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4099);
    auto single = Codec::Frame::create(size);
    single->submitFrameUpdate(pixels.data(), Coord{2, 1}, QVDimensionMake(640, 833), 9, Coord{40, 40});
    // 2 bands of 7 rows; 5 of 3 (the last 2); 9 bands asked for, 7 of 2 rows used.
    for (uint32_t workers : {1u, 4u, 8u}) {
        build(2, 2, workers);
        auto shared = Codec::Frame::create(size);
        compressor->submitFrameUpdate(*shared, pixels.data(), Coord{2, 1}, QVDimensionMake(640, 833), 9, Coord{40, 40});
        EXPECT_EQ(shared->generation(), 9u);
        EXPECT_EQ(shared->cursorTile().x, single->cursorTile().x);
        EXPECT_EQ(shared->cursorTile().y, single->cursorTile().y);
        std::vector<uint8_t> a(64 * 64 * 4), b(64 * 64 * 4);
        for (uint32_t y = 0; y < shared->numTiles().tilesY; ++y)
            for (uint32_t x = 0; x < shared->numTiles().tilesX; ++x) {
                ASSERT_TRUE(shared->getTilePixels(Coord{x, y}, a.data()));
                ASSERT_TRUE(single->getTilePixels(Coord{x, y}, b.data()));
                ASSERT_EQ(a, b) << workers << " workers, tile " << x << "," << y;
            }
    }
}

// Turns every byte of the tiles it sees, so that its output depends on the pixels it was given.
class InvertingTransform : public Codec::IBufferTileTransform {
public:
    void transformBufferTile(QVBufferTile* tile) override {
        for (uint8_t& byte : tile->data) byte = uint8_t(~byte);
    }
};

class InvertingFactory : public Codec::IBufferTileTransformFactory {
public:
    std::shared_ptr<Codec::IBufferTileTransform> createBufferTileTransform() override {
        return std::make_shared<InvertingTransform>();
    }
};

// A sampled entry's own encode gives its length at its state, and the estimates stay those of
// encoding every state apart: at any state, when a transform rewrites the frame's state-0 tiles
// (the estimates are of the tiles as they are), and when a closed queue encodes nothing.
TEST_F(CompressorLearningTest, SampledEntriesLearnAsIfEncodedApart) {
    struct Case {
        QVQualityState state;
        bool transforms, closed;
    };
    const uint64_t start[9] = {2000, 1500, 1200, 900, 700, 600, 500, 400, 300};
    for (const Case c : {Case{2, false, false}, Case{7, false, false}, Case{0, true, false}, Case{2, false, true}}) {
        useQueue(128);
        build(10, 9, 3);
        if (c.transforms) {
            auto inverting = std::make_shared<InvertingFactory>();
            compressor = std::make_unique<Codec::Compressor>(
                frame->size(), Codec::CompressorSubsystems{estimator, scheduler, dropped, inverting}, queue, 3);
        }
        fillVaried(10, 9);
        if (c.closed) QVBoundedQueue_Close(queue);
        estimator->hasInitialEstimate = true;
        std::copy(std::begin(start), std::end(start), estimator->estimate);
        scheduler->canned.clear();
        for (uint32_t i = 0; i < 90; ++i) scheduler->canned.push_back(entry(i % 10, i / 10, c.state));
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 10, 9);
        compressor->compressFrame(frame, diff, nullptr, nullptr);
        QVFrameDiff_Free(diff);
        compressor->waitUntilLearnt();
        drain();
        // Worker t learns from entry t alone (the next would be t + 120).
        Codec::TileEstimator expected;
        expected.hasInitialEstimate = true;
        std::copy(std::begin(start), std::end(start), expected.estimate);
        for (uint32_t t = 0; t < 3; ++t) {
            Codec::TileEstimator copy = expected;
            std::copy(std::begin(start), std::end(start), copy.estimate);
            Codec::EstimatorWorkspace work(1 + t);
            copy.updateEstimates(entry(t, 0, c.state), *frame, work);
            expected.merge(&copy);
        }
        for (int s = 0; s < 9; ++s)
            EXPECT_EQ(estimator->estimate[s], expected.estimate[s])
                << "state " << c.state << ", transforms " << c.transforms << ", closed " << c.closed << ": " << s;
    }
}

// A compressor over its own frame, scheduler (a fixed plan), estimator and queue.
struct UpdateRig {
    UpdateRig(QVDimension_t size, const std::vector<TileInfo>& plan, bool estimates, bool transforms, uint32_t workers = 3)
        : queue(QVBoundedQueue_New(1024)), frame(Codec::Frame::create(size)) {
        std::vector<uint8_t> before(size_t(size.width) * size.height * 4);
        for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 13 + i / 9001);
        frame->submitFrameUpdate(before.data(), Coord{0, 0}, size, 3, Coord{});
        estimator = std::make_shared<Codec::TileEstimator>();
        if (estimates) {
            estimator->hasInitialEstimate = true;
            for (int s = 0; s < 9; ++s) estimator->estimate[s] = 2000 - 200 * uint64_t(s);
        }
        scheduler = std::make_shared<RecordingScheduler>(size, estimator);
        scheduler->canned = plan;
        compressor = std::make_unique<Codec::Compressor>(
            size,
            Codec::CompressorSubsystems{estimator, scheduler, nullptr,
                                        transforms ? std::make_shared<InvertingFactory>() : nullptr},
            queue, workers);
    }
    ~UpdateRig() {
        compressor.reset();
        for (auto* tile : drain()) QVCompressedTileFree(tile);
        QVBoundedQueue_Free(queue);
    }
    std::vector<QVCompressedTile*> drain() {
        std::vector<QVCompressedTile*> out;
        while (QVBoundedQueue_Count(queue) > 0) out.push_back(static_cast<QVCompressedTile*>(QVBoundedQueue_Dequeue(queue)));
        return out;
    }
    // The queued tiles (message ID and bytes) in ID order, the last one's ID, the frame's pixels
    // and the estimates.
    struct Outcome {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tiles;
        uint32_t last = 0;
        std::vector<uint8_t> pixels;
        std::vector<uint64_t> estimates;
    };
    Outcome outcome() {
        Outcome o;
        for (auto* tile : drain()) {
            o.tiles.emplace_back(tile->messageID, std::vector<uint8_t>(tile->data, tile->data + tile->length));
            o.last = tile->messageID;
            QVCompressedTileFree(tile);
        }
        std::sort(o.tiles.begin(), o.tiles.end());
        const QVDimension_t size = frame->size();
        o.pixels.assign(frame->pixels(), frame->pixels() + size_t(size.width) * size.height * 4);
        o.estimates.assign(std::begin(estimator->estimate), std::end(estimator->estimate));
        return o;
    }

    QVBoundedQueue* queue;
    std::shared_ptr<Codec::Frame> frame;
    std::shared_ptr<Codec::TileEstimator> estimator;
    std::shared_ptr<RecordingScheduler> scheduler;
    std::unique_ptr<Codec::Compressor> compressor;
};

// Compressing an update in one call queues the same tiles in the same order, leaves the same
// frame and learns the same estimates as pasting it first and compressing after, whichever way
// each tile goes in: coded from the update, pasted first (edge tiles, partly covered ones,
// transformed ones), sampled, or only pasted (not planned, or the queue closed); and whoever
// pastes it: the encoders, or a spare core's thread beside them.
TEST(CompressUpdate, MatchesPastingThenCompressing) {
    CoderTest::loadShippedTables();
    const QVDimension_t size = QVDimensionMake(1000, 900);  // 16 x 15 tiles, edge tiles at right and bottom
    struct Case {
        const char* name;
        Coord corner;
        QVDimension_t update;
        uint32_t every;  // every n-th tile of the grid is planned, last tile first
        bool estimates, transforms, twice, closed;
        bool small = false;  // the update is pasted before the encodes
    };
    const Case cases[] = {
        {"whole frame, every tile", {0, 0}, size, 1, true, false, false, false},
        {"part of the frame, every other tile", {2, 1}, QVDimensionMake(640, 833), 2, true, false, false, false},
        {"update past the frame's edge", {13, 12}, QVDimensionMake(300, 300), 3, true, false, false, false},
        {"first frame, no estimates yet", {0, 0}, size, 1, false, false, false, false},
        {"colour transforms", {1, 0}, QVDimensionMake(700, 900), 1, true, true, false, false},
        {"a tile planned twice", {0, 0}, size, 2, true, false, true, false},
        {"queue closed", {0, 0}, size, 2, true, false, false, true},
        {"small update", {2, 1}, QVDimensionMake(640, 833), 2, true, false, false, false, true},
    };
    std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4099);
    // Without a spare core the encoders paste (or everyone pastes first, for a small update);
    // with one, its thread pastes every update below the tile-by-tile size.
    const uint32_t cores = QVCpuCount();
    for (const bool spare : {false, true})
    for (const Case& c : cases) {
        if (spare && cores < 2) GTEST_SKIP() << "no core to spare: this process may use one";
        SCOPED_TRACE(std::string(c.name) + (spare ? ", spare core pastes" : ""));
        std::vector<TileInfo> plan;
        for (uint32_t t = 16 * 15; t-- > 0;)
            if (t % c.every == 0) plan.push_back(entry(t % 16, t / 16, QVQualityState(t % 9)));
        if (c.twice) plan.insert(plan.begin() + 3, plan[7]);
        const uint32_t workers = spare ? std::min(3u, cores - 1) : std::max(3u, cores);
        UpdateRig pasted(size, plan, c.estimates, c.transforms, workers),
            fused(size, plan, c.estimates, c.transforms, workers);
        ASSERT_EQ(fused.compressor->spareCore(), spare);
        if (!c.small && !spare) fused.compressor->setTileByTilePastePixels(0);
        if (c.closed) {
            QVBoundedQueue_Close(pasted.queue);
            QVBoundedQueue_Close(fused.queue);
        }
        QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, 16, 15);
        pasted.compressor->submitFrameUpdate(*pasted.frame, pixels.data(), c.corner, c.update, 8, Coord{4, 4});
        pasted.compressor->compressFrame(pasted.frame, diff, nullptr, nullptr);
        fused.compressor->compressUpdate(fused.frame, pixels.data(), c.corner, c.update, 8, Coord{4, 4}, diff, nullptr,
                                         nullptr);
        QVFrameDiff_Free(diff);
        EXPECT_EQ(fused.frame->generation(), 8u);
        EXPECT_EQ(fused.frame->cursorTile(), (Coord{4, 4}));
        const auto expected = pasted.outcome(), actual = fused.outcome();
        EXPECT_EQ(actual.tiles.size(), c.closed ? 0 : plan.size());
        EXPECT_EQ(actual.tiles, expected.tiles);
        EXPECT_EQ(actual.last, expected.last);
        EXPECT_EQ(actual.last, c.closed ? 0u : plan.back().getMessageID());
        EXPECT_TRUE(actual.pixels == expected.pixels) << "the frames differ";
        EXPECT_EQ(actual.estimates, expected.estimates);
    }
}

TEST_F(CompressorTest, FixedQualityFramesCarryEveryTileAtThatQuality) {
    const QVDimension_t size = QVDimensionMake(130, 70);  // 3 x 2 tiles, ragged edges
    frame = Codec::Frame::create(size);
    frame->setGeneration(4);
    auto dummy = std::make_shared<Codec::DummyScheduler>(size, nullptr, QVQQualityTupleFromQualityState(8));
    compressor = std::make_unique<Codec::Compressor>(size, Codec::CompressorSubsystems{nullptr, dummy, nullptr, nullptr},
                                                     queue, 3);
    compressor->compressFrame(frame, nullptr, nullptr, nullptr);
    const auto out = drain();
    ASSERT_EQ(out.size(), 6u);
    for (const auto& t : out) {
        EXPECT_EQ(t.header.scale, 4u);
        EXPECT_EQ(t.header.qtable, 4u);
        EXPECT_TRUE(t.header.chroma);
        EXPECT_EQ(t.header.generation, 4u);
    }
    EXPECT_EQ(out.back().messageID, 0x0201u);
}

}  // namespace

// The worker count follows the cores the process may run on, not the machine's.
TEST(QVCpuCountTest, CountsTheCoresThisThreadMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(QVCpuCount(), uint32_t(CPU_COUNT(&allowed)));
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    uint32_t pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = QVCpuCount();
    }).join();
    EXPECT_EQ(pinned, 1u);
}
