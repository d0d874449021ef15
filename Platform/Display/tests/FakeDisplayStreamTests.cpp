#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/PixelBuffer.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace Platform;
using namespace Platform::Display;

namespace {

struct Call {
    FrameStatus status;
    std::shared_ptr<PixelBuffer> buffer;
    FrameUpdate update;
};

// Records handler calls; reads happen after a sync on the queue.
struct Recorder {
    std::mutex mutex;
    std::vector<Call> calls;
    DisplayStreamHandler handler() {
        return [this](FrameStatus status, uint64_t, std::shared_ptr<PixelBuffer> buffer, const FrameUpdate& update) {
            std::lock_guard lock(mutex);
            calls.push_back({status, std::move(buffer), update});
        };
    }
};

DisplayStreamConfig config(std::size_t w = 128, std::size_t h = 64) {
    DisplayStreamConfig c;
    c.display = 42;
    c.outputWidth = w;
    c.outputHeight = h;
    return c;
}

}  // namespace

TEST(PixelBufferTests, GeometryStrideAndRefusals) {
    auto tight = PixelBuffer::create(16, 2, 64);
    ASSERT_TRUE(tight);
    EXPECT_EQ(tight->bytesPerRow(), 64u);
    auto padded = PixelBuffer::create(17, 3);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->bytesPerRow(), 128u);  // 68 rounded up to 64-byte rows
    EXPECT_EQ(padded->dataSize(), 384u);
    EXPECT_EQ(padded->row(2) - padded->baseAddress(), 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(padded->baseAddress()) % PixelBuffer::kRowAlignment, 0u);
    EXPECT_EQ(padded->pixelFormat(), 0x42475241u);  // "BGRA"
    for (std::size_t i = 0; i < padded->dataSize(); ++i) ASSERT_EQ(padded->baseAddress()[i], 0);

    EXPECT_FALSE(PixelBuffer::create(0, 1));
    EXPECT_FALSE(PixelBuffer::create(1, 0));
    EXPECT_FALSE(PixelBuffer::create(PixelBuffer::kMaxDimension + 1, 1));
    EXPECT_FALSE(PixelBuffer::create(16, 1, 63));  // stride shorter than a row
}

TEST(PixelBufferTests, PoolHandsOutAtMostCapacityAndReusesReleasedBuffers) {
    auto pool = PixelBufferPool::create(8, 8, 2);
    ASSERT_TRUE(pool);
    auto a = pool->acquire();
    auto b = pool->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(pool->acquire());
    EXPECT_EQ(pool->outstanding(), 2u);
    a->setContentTag(7);
    const uint8_t* memory = a->baseAddress();
    a.reset();
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->baseAddress(), memory);  // reused, with its content and tag
    EXPECT_EQ(c->contentTag(), 7u);
    // A buffer outliving its pool is freed, not returned (ASan checks the rest).
    pool.reset();
    c.reset();
    b.reset();
    EXPECT_FALSE(PixelBufferPool::create(8, 8, 0));
}

TEST(DisplayStreamTests, ConfigValidationRefusesBadValues) {
    struct Case {
        const char* name;
        void (*change)(DisplayStreamConfig&);
    };
    const Case cases[] = {
        {"no display", [](DisplayStreamConfig& c) { c.display = 0; }},
        {"zero width", [](DisplayStreamConfig& c) { c.outputWidth = 0; }},
        {"huge height", [](DisplayStreamConfig& c) { c.outputHeight = PixelBuffer::kMaxDimension + 1; }},
        {"queue depth 0", [](DisplayStreamConfig& c) { c.options.queueDepth = 0; }},
        {"queue depth 9", [](DisplayStreamConfig& c) { c.options.queueDepth = 9; }},
        {"negative origin", [](DisplayStreamConfig& c) { c.options.sourceRect = makeRect(-1, 0, 10, 10); }},
        {"NaN size", [](DisplayStreamConfig& c) { c.options.sourceRect = makeRect(0, 0, 0.0 / 0.0, 10); }},
        {"negative interval", [](DisplayStreamConfig& c) { c.options.minimumFrameInterval = std::chrono::nanoseconds(-1); }},
    };
    EXPECT_TRUE(validateDisplayStreamConfig(config(), nullptr));
    for (const Case& k : cases) {
        DisplayStreamConfig c = config();
        k.change(c);
        QVError error;
        EXPECT_FALSE(validateDisplayStreamConfig(c, &error)) << k.name;
        EXPECT_EQ(error.domain, "DisplayStream") << k.name;
        EXPECT_EQ(error.code, DisplayStream::invalidArgument) << k.name;
    }
}

TEST(DisplayStreamTests, RectHelpers) {
    EXPECT_EQ(intersection({0, 0, 10, 10}, {5, 5, 10, 10}), (PixelRect{5, 5, 5, 5}));
    EXPECT_TRUE(intersection({0, 0, 10, 10}, {10, 0, 5, 5}).isEmpty());
    EXPECT_EQ(unionRect({0, 0, 2, 2}, {5, 6, 1, 1}), (PixelRect{0, 0, 6, 7}));
    EXPECT_EQ(unionRect({}, {5, 6, 1, 1}), (PixelRect{5, 6, 1, 1}));
}

TEST(DisplayStreamTests, CoveringRectsCopyRepeatedAreasOnce) {
    struct Case {
        const char* name;
        std::vector<PixelRect> in, out;
    };
    const PixelRect whole{0, 0, 100, 50};
    const Case cases[] = {
        {"nothing", {}, {}},
        {"empty ones dropped", {{0, 0, 0, 5}, {1, 1, 2, 2}, {3, 3, 4, 0}}, {{1, 1, 2, 2}}},
        {"the whole area repeated, with a cursor inside", {whole, {10, 10, 16, 16}, whole, whole}, {whole}},
        {"a repeated rectangle", {{5, 5, 10, 10}, {5, 5, 10, 10}}, {{5, 5, 10, 10}}},
        {"apart: kept apart, larger first", {{0, 0, 4, 4}, {90, 40, 10, 10}}, {{90, 40, 10, 10}, {0, 0, 4, 4}}},
        {"side by side: their bounding box", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"overlapping, box no larger than both", {{0, 0, 10, 10}, {5, 0, 10, 10}}, {{0, 0, 15, 10}}},
        {"overlapping in an L: kept", {{0, 0, 10, 2}, {0, 0, 2, 10}}, {{0, 0, 10, 2}, {0, 0, 2, 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(coveringRects(c.in), c.out) << c.name;
}

TEST(FakeDisplayStreamTests, DeliversPushedFramesOnTheQueueAndStoppedLast) {
    auto queue = SerialQueue::create("fake");
    Recorder recorder;
    auto stream = FakeDisplayStream::create(config(), queue, recorder.handler());
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->pushSolidFrame(0x112233));  // not started
    ASSERT_TRUE(stream->start());
    EXPECT_FALSE(stream->start());
    stream->setCursorOnDisplay(Point{64, 32});
    EXPECT_TRUE(stream->pushSolidFrame(0x00112233));
    auto buffer = PixelBuffer::create(128, 64);
    EXPECT_TRUE(stream->pushFrame(buffer, {{120, 60, 20, 20}, {200, 200, 5, 5}}));
    EXPECT_FALSE(stream->pushFrame(PixelBuffer::create(64, 64)));  // wrong size
    EXPECT_TRUE(stream->pushStatus(FrameStatus::idle));
    EXPECT_FALSE(stream->pushStatus(FrameStatus::stopped));
    stream->stop();
    stream->stop();
    EXPECT_FALSE(stream->pushSolidFrame(0));
    queue->sync([] {});

    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.calls.size(), 4u);
    const Call& first = recorder.calls[0];
    EXPECT_EQ(first.status, FrameStatus::frameComplete);
    ASSERT_TRUE(first.buffer);
    EXPECT_EQ(first.buffer->baseAddress()[0], 0x33);
    EXPECT_EQ(first.buffer->baseAddress()[3], 0xFF);  // X byte forced
    EXPECT_EQ(first.update.dirtyRects, (std::vector<PixelRect>{{0, 0, 128, 64}}));
    EXPECT_EQ(first.update.frameNumber, 1u);
    ASSERT_TRUE(first.update.cursorPosition);
    EXPECT_EQ(*first.update.cursorPosition, (Point{64, 32}));
    // Dirty rects are clipped to the output; one wholly outside is dropped.
    EXPECT_EQ(recorder.calls[1].update.dirtyRects, (std::vector<PixelRect>{{120, 60, 8, 4}}));
    EXPECT_EQ(recorder.calls[1].buffer, buffer);
    EXPECT_EQ(recorder.calls[2].status, FrameStatus::idle);
    EXPECT_EQ(recorder.calls[3].status, FrameStatus::stopped);
    EXPECT_FALSE(recorder.calls[3].buffer);
}

TEST(FakeDisplayStreamTests, FactoryRecordsStreamsAndCanFail) {
    auto factory = std::make_shared<FakeDisplayStreamFactory>();
    DisplayStream::setFactory(factory->factory());
    auto queue = SerialQueue::create("factory");
    Recorder recorder;
    factory->failNextCreate();
    QVError error;
    EXPECT_FALSE(DisplayStream::create(config(), queue, recorder.handler(), &error));
    EXPECT_EQ(error.code, DisplayStream::displayNotFound);
    auto stream = DisplayStream::create(config(64, 32), queue, recorder.handler(), &error);
    ASSERT_TRUE(stream);
    EXPECT_EQ(factory->lastStream().get(), stream.get());
    EXPECT_EQ(stream->config().options.sourceRect, makeRect(0, 0, 64, 32));
    ASSERT_EQ(factory->configs().size(), 2u);
    // Destroying a stream that never started still ends with a stopped call.
    stream.reset();
    EXPECT_FALSE(factory->lastStream());
    queue->sync([] {});
    DisplayStream::setFactory(nullptr);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].status, FrameStatus::stopped);
}
