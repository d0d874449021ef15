// The display stream: size agreement, engine choice, the cursor tile, the frame ring, the tick's
// empty-frame rule, and both capture engines end to end on the fake capture source.
#include "DisplayStreamTestSupport.h"

#include <DravelGPU/CircularBuffer.h>
#include <DravelGPU/DravelDisplayStream.h>
#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/DravelGPUVersion.h>
#include <DravelGPU/QVCaptureLog.h>
#include <DravelGPU/QVDisplayStream.h>
#include <DravelGPU/QVDisplayStreamWorker.h>
#include <Platform/Base/Clock.h>
#include <Platform/Display/Reconfiguration.h>
#include <DravelCodec/QVImageHelpers.h>
#include <QVTestSupport/TempFolder.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <limits>

namespace {

using namespace DisplayStreamTesting;
using Platform::Display::PixelRect;

QVCaptureScreen testScreen(double scale = 1) {
    QVCaptureScreen screen;
    screen.displayID = 7;
    screen.frame = Platform::makeRect(0, 0, 1024, 768);
    screen.backingScaleFactor = scale;
    return screen;
}

TEST(DisplayStreamSize, AgreementTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        uint64_t w, h;
        float scale;
        double backing;
        double rectW, rectH;
        uint64_t sizeW, sizeH, nativeW, nativeH;
        float g;
    } cases[] = {
        {1280, 800, 2, 2, 1440, 900, 1280, 800, 2560, 1600, 2},
        {1280, 800, 2, 1, 1400, 900, 1280, 800, 1280, 800, 1},   // area 1,260,000 is not above 1.25x
        {1280, 800, 2, 1, 1440, 900, 1280, 800, 2560, 1600, 2},  // area 1,296,000 is
        {1280, 800, 1, 2, 1440, 900, 1280, 800, 1280, 800, 1},   // requested scale 1: always 1
        {1280, 800, 1, 1, 1000, 900, 1000, 800, 1000, 800, 1},   // one side from the rectangle
        {1280, 800, 2, 2, 1000.5, 700.25, 1000, 700, 2000, 1400, 2},  // fractional points
        {1280, 800, 2, 1, -5, nan, 0, 0, 0, 0, 1},               // nonsense extents count as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rectW << "x" << c.rectH << " @" << c.backing);
        const QVDisplaySize requested = QVDisplaySizeMake(c.w, c.h, c.scale);
        const auto a = QVDisplayStreamAgreeSize(requested, c.backing, Platform::makeRect(10, 20, c.rectW, c.rectH));
        EXPECT_EQ(a.displaySize.size.width, c.sizeW);
        EXPECT_EQ(a.displaySize.size.height, c.sizeH);
        EXPECT_EQ(a.displaySize.nativeSize.width, c.nativeW);
        EXPECT_EQ(a.displaySize.nativeSize.height, c.nativeH);
        EXPECT_EQ(a.displaySize.scale, c.g);
        // The capture is exactly the frame the caller builds from the native size.
        EXPECT_EQ(a.captureSize.width, double(a.displaySize.nativeSize.width));
        EXPECT_EQ(a.captureSize.height, double(a.displaySize.nativeSize.height));
    }
}

TEST(DisplayStreamEngine, ChoiceTable) {
    using E = QVDisplayStreamEngine;
    const struct {
        int version;
        bool support;
        E engine;
    } cases[] = {
        {0, true, E::version3}, {2, true, E::version3}, {1, true, E::version2}, {3, true, E::none},
        {-1, true, E::none},    {0, false, E::version2}, {2, false, E::version2}, {3, false, E::version2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVDisplayStreamEngineFor(c.version, c.support), c.engine) << c.version << " " << c.support;

    EXPECT_FALSE(QVDisplayStreamCanUseDravelV3({false, false, false}));
    EXPECT_TRUE(QVDisplayStreamCanUseDravelV3({true, false, false}));
    EXPECT_TRUE(QVDisplayStreamCanUseDravelV3({false, false, true}));
    EXPECT_TRUE(QVDisplayStreamCanUseDravelV3({false, true, false}));
}

TEST(DisplayStreamEngine, VersionIsExported) {
    EXPECT_EQ(DravelGPUVersionNumber, 1.0);
    EXPECT_NE(std::strlen(reinterpret_cast<const char*>(DravelGPUVersionString)), 0u);
}

TEST(DisplayStreamCursor, TileIsScaledAndClampedToTheGrid) {
    const struct {
        Platform::Point cursor;
        Platform::Rect source;
        uint64_t w, h;
        uint32_t col, row;
    } cases[] = {
        {{100, 100}, Platform::makeRect(0, 0, 640, 480), 1280, 960, 3, 3},   // 200 px at twice the size
        {{100, 100}, Platform::makeRect(0, 0, 1280, 960), 1280, 960, 1, 1},  // same size
        {{90, 50}, Platform::makeRect(20, 30, 640, 480), 640, 480, 1, 0},    // offset origin
        {{5000, 5000}, Platform::makeRect(0, 0, 640, 480), 1000, 1000, 15, 15},  // right of the area: last tile
        {{-40, -1}, Platform::makeRect(0, 0, 640, 480), 640, 480, 0, 0},
        {{std::nan(""), 10}, Platform::makeRect(0, 0, 640, 480), 640, 480, 0, 0},
    };
    for (const auto& c : cases) {
        const Codec::Coord t = QVCursorTile(c.cursor, c.source, c.w, c.h);
        EXPECT_EQ(t.x, c.col) << c.cursor.x;
        EXPECT_EQ(t.y, c.row) << c.cursor.y;
    }
}

TEST(DisplayStreamRing, FullRingDropsTheOldest) {
    CircularBuffer<int> ring(4);
    EXPECT_EQ(ring.get(), 0);  // empty: a default value
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(ring.put(i).has_value());
    const auto dropped = ring.put(4);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(*dropped, 1);
    EXPECT_EQ(ring.count(), 3u);
    EXPECT_EQ(ring.get(), 2);
    EXPECT_EQ(ring.get(), 3);
    EXPECT_EQ(ring.get(), 4);
    EXPECT_TRUE(ring.empty());
}

TEST(DisplayStreamRing, PuttingTheNewestLetsTheOlderGoAndTakingTheNewestTakesThemAll) {
    CircularBuffer<int> ring(4);
    EXPECT_EQ(ring.takeNewest(), 0);  // empty: a default value
    EXPECT_EQ(ring.putNewest(1), 0u);
    ring.put(2);
    ring.put(3);
    EXPECT_EQ(ring.putNewest(4), 3u);
    EXPECT_EQ(ring.count(), 1u);
    ring.put(5);
    ring.put(6);
    ring.put(7);  // full: 4 goes
    EXPECT_EQ(ring.takeNewest(), 7);
    EXPECT_TRUE(ring.empty());
    // The indices wrap round the slots without losing track.
    for (int i = 10; i < 20; ++i) {
        ring.put(i);
        EXPECT_EQ(ring.putNewest(i + 100), 1u);
        EXPECT_EQ(ring.takeNewest(), i + 100);
    }
}

// The neutral engine with counting hooks.
class TickProbe : public DravelDisplayStream {
public:
    using DravelDisplayStream::DravelDisplayStream;
    ~TickProbe() override { stop(); }
    void storeFrameInQueue(Codec::DravelFrame_t frame) override { putFrame(std::move(frame)); }
    void processFrame() override {
        ++processed;
        takeFrame();
    }
    void submitEmptyFrame() override {
        submitInOrder([&](uint64_t generation) { empties.push_back(generation); });
    }
    void store() {
        Codec::DravelFrame_t f;
        f.surface = Platform::Display::PixelBuffer::create(1, 1);
        storeFrameInQueue(std::move(f));
    }
    int processed = 0;
    std::vector<uint64_t> empties;
};

TEST(DisplayStreamTick, EmptyFramesOnlyAfterSixteenQuietMillisecondsWithAnEmptyRing) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    TickProbe probe(640, 480, clock);
    probe.frameTimerTick();
    clock->advance(16ms);
    probe.frameTimerTick();
    EXPECT_TRUE(probe.empties.empty()) << "16 ms is not more than 16 ms";
    clock->advance(1ms);
    probe.store();
    probe.frameTimerTick();
    EXPECT_EQ(probe.processed, 1) << "a waiting frame is processed first";
    ASSERT_EQ(probe.empties.size(), 1u) << "then the ring is empty and 17 ms have passed";
    probe.frameTimerTick();
    clock->advance(10ms);
    probe.frameTimerTick();
    EXPECT_EQ(probe.empties.size(), 1u);
    clock->advance(7ms);
    probe.frameTimerTick();
    ASSERT_EQ(probe.empties.size(), 2u);
    EXPECT_EQ(probe.empties[1], probe.empties[0] + 1);
}

TEST(DisplayStreamTick, GenerationsContinueFromOneEngineToTheNext) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    uint64_t last = 0;
    {
        TickProbe first(64, 64, clock);
        for (int i = 0; i < 3; ++i) {
            clock->advance(17ms);
            first.frameTimerTick();
        }
        last = first.generation();
        EXPECT_EQ(first.empties.size(), 3u);
    }
    TickProbe second(64, 64, clock);
    EXPECT_EQ(second.generation(), last);
}

TEST(DisplayStreamTick, ThreadTicksOnTheInjectedClockAndStopsPromptly) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto probe = std::make_unique<TickProbe>(64, 64, clock);
    const uint64_t before = probe->generation();
    probe->start();
    EXPECT_TRUE(probe->isRunning());
    clock->advance(17ms);
    // An empty frame steps the generation.
    EXPECT_TRUE(eventually([&] { return probe->generation() > before; }));
    probe->stop();
    EXPECT_FALSE(probe->isRunning());
}

// The frame-ring engine on the fake capture source.
class FrameRingEngineTest : public testing::Test {
protected:
    static constexpr uint64_t kW = 256, kH = 130;  // 4 x 3 tiles, a ragged last row

    DravelDisplayStreamImpl settings(CodecRig& rig) const {
        DravelDisplayStreamImpl s;
        s.agreedWidth = kW;
        s.agreedHeight = kH;
        s.frame = rig.frame;
        s.compressor = rig.compressor;
        s.screen = testScreen();
        s.sourceRect = Platform::makeRect(0, 0, double(kW), double(kH));
        s.computeMode = 1;  // the CPU back end
        return s;
    }
    // Hands a first frame (0x1 everywhere) to the compressor, which then waits at the gate;
    // whether it is busy.
    static bool busyWithAFirstFrame(CodecRig& rig, DravelDisplayStreamLinux& engine) {
        rig.scheduler->setOpen(false);
        engine.storeFrameInQueue(makeBuffer(kW, kH, 0x1));
        engine.frameTimerTick();
        return rig.compressor->busy();
    }

    FakeCapture capture;
};

TEST_F(FrameRingEngineTest, FirstFrameWholeThenExactlyTheChangedTiles) {
    CodecRig rig(kW, kH);
    auto engine = std::make_unique<DravelDisplayStreamLinux>(settings(rig));
    ASSERT_TRUE(engine->hasBackEnd());
    engine->start();
    auto stream = capture.waitForStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->config().display, 7u);
    EXPECT_EQ(stream->config().outputWidth, kW);
    EXPECT_EQ(stream->config().outputHeight, kH);

    // Black is content too: the first frame is sent whole.
    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x000000)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
    TileSet all;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) all.insert({x, y});
    EXPECT_EQ(rig.scheduler->changes()[0].dirty, all);

    // A rectangle inside tile (2, 1) and reaching into (3, 1).
    const PixelRect drawn{150, 70, 50, 10};
    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x000000, drawn, 0x3366CC)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 2; }));
    EXPECT_EQ(rig.scheduler->changes()[1].dirty, (TileSet{{2, 1}, {3, 1}}));
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.bgr(150, 70), bgrOf(0x3366CC));
    EXPECT_EQ(rig.bgr(199, 79), bgrOf(0x3366CC));
    EXPECT_EQ(rig.bgr(200, 79), bgrOf(0));

    // A change in the ragged last row stays inside the frame; the rectangle's tiles change back.
    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x000000, PixelRect{0, 129, 1, 1}, 0xFFFFFF)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 3; }));
    EXPECT_EQ(rig.scheduler->changes()[2].dirty, (TileSet{{0, 2}, {2, 1}, {3, 1}}));
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.bgr(0, 129), bgrOf(0xFFFFFF));

    engine->stop();
    const auto planned = rig.scheduler->planned();
    for (size_t i = 1; i < planned.size(); ++i) EXPECT_GT(planned[i].generation, planned[i - 1].generation);
}

TEST_F(FrameRingEngineTest, RestartSendsEveryTileAgain) {
    CodecRig rig(kW, kH);
    for (int run = 0; run < 2; ++run) {
        auto engine = std::make_unique<DravelDisplayStreamLinux>(settings(rig));
        engine->start();
        auto stream = capture.waitForStream(size_t(run + 1));
        ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x102030)));
        ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == size_t(run + 1); }));
        EXPECT_EQ(rig.scheduler->changes().back().dirty.size(), 12u) << "run " << run;
        engine->stop();
    }
}

TEST_F(FrameRingEngineTest, FrameOfAnotherSizeIsNeverPastedInto) {
    CodecRig rig(kW, kH, 128, 64);  // the caller built a smaller frame
    std::vector<uint8_t> before(rig.frame->pixels(), rig.frame->pixels() + 128 * 64 * 4);
    auto engine = std::make_unique<DravelDisplayStreamLinux>(settings(rig));
    engine->start();
    auto stream = capture.waitForStream();
    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0xABCDEF)));
    ASSERT_TRUE(eventually([&] { return engine->framesWaiting() == 0; }));
    std::this_thread::sleep_for(20ms);
    engine->stop();
    EXPECT_TRUE(rig.scheduler->changes().empty());
    EXPECT_EQ(0, std::memcmp(before.data(), rig.frame->pixels(), before.size()));
}

TEST_F(FrameRingEngineTest, StaticScreenGetsEmptyFramesAtTheTickPaceEvenWhilePaused) {
    CodecRig rig(kW, kH);
    auto clock = std::make_shared<Platform::VirtualClock>();
    // Not started: the test is the tick thread.
    DravelDisplayStreamLinux engine(settings(rig), clock);
    engine.pause();
    const auto tickAndSettle = [&] {
        engine.frameTimerTick();
        rig.compressor->waitUntilIdle();
    };
    tickAndSettle();
    clock->advance(16ms);
    tickAndSettle();
    EXPECT_EQ(rig.scheduler->emptyCount(), 0u);
    for (int i = 1; i <= 3; ++i) {
        clock->advance(17ms);
        tickAndSettle();
        tickAndSettle();
        EXPECT_EQ(rig.scheduler->emptyCount(), size_t(i));
    }
    const auto planned = rig.scheduler->planned();
    EXPECT_EQ(planned[2].generation, planned[1].generation + 1);
}

TEST_F(FrameRingEngineTest, RingKeepsOnlyTheNewestFrameOfTheCaptureSizeAndSendsIt) {
    CodecRig rig(kW, kH);
    auto clock = std::make_shared<Platform::VirtualClock>();
    DravelDisplayStreamLinux engine(settings(rig), clock);
    std::weak_ptr<const Platform::Display::PixelBuffer> stale;
    {
        auto first = makeBuffer(kW, kH, 0x1);
        stale = first;
        engine.storeFrameInQueue(std::move(first));
    }
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x2));
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x3));
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x4));
    EXPECT_EQ(engine.framesWaiting(), 1u) << "the staler ones are let go as a newer one arrives";
    EXPECT_TRUE(stale.expired()) << "with their pixels";
    engine.storeFrameInQueue(makeBuffer(kW + 1, kH, 0x5));
    EXPECT_EQ(engine.framesWaiting(), 1u) << "a buffer of another size is not stored";
    clock->advance(7ms);
    engine.frameTimerTick();
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.bgr(0, 0), bgrOf(0x4)) << "the newest frame goes";
    EXPECT_EQ(engine.framesWaiting(), 0u);
    EXPECT_DOUBLE_EQ(engine.takeLongestWaitMilliseconds(), 7.0) << "from the ring to the codec";
    EXPECT_EQ(engine.takeLongestWaitMilliseconds(), 0.0) << "taken";
}

TEST_F(FrameRingEngineTest, FrameWaitsInTheRingWhileTheCompressorIsBusy) {
    CodecRig rig(kW, kH);
    auto clock = std::make_shared<Platform::VirtualClock>();
    DravelDisplayStreamLinux engine(settings(rig), clock);
    ASSERT_TRUE(busyWithAFirstFrame(rig, engine));
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x2, PixelRect{0, 0, 1, 1}, 0x3));
    clock->advance(20ms);
    engine.frameTimerTick();
    EXPECT_EQ(engine.framesWaiting(), 1u) << "not pasted while the compressor is busy";
    EXPECT_EQ(rig.bgr(0, 0), bgrOf(0x1));
    engine.takeLongestWaitMilliseconds();
    rig.scheduler->setOpen(true);
    rig.compressor->waitUntilIdle();
    clock->advance(5ms);
    engine.frameTimerTick();
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(engine.framesWaiting(), 0u);
    EXPECT_EQ(rig.bgr(0, 0), bgrOf(0x3));
    EXPECT_DOUBLE_EQ(engine.takeLongestWaitMilliseconds(), 25.0) << "its wait counts the busy compressor's time";
    ASSERT_EQ(rig.scheduler->changes().size(), 2u);
    EXPECT_EQ(rig.scheduler->changes()[1].dirty.size(), 12u) << "everything differs from the first frame";
}

// A frame captured while the compressor is busy is differenced at once and pasted once the
// compressor is idle; a frame captured meanwhile takes its place, with the changes of both.
TEST_F(FrameRingEngineTest, AFrameIsDifferencedWhileTheCompressorIsBusyAndANewerOneTakesItsPlace) {
    CodecRig rig(kW, kH);
    DravelDisplayStreamLinux engine(settings(rig), std::make_shared<Platform::VirtualClock>());
    ASSERT_TRUE(busyWithAFirstFrame(rig, engine));
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x1, PixelRect{70, 0, 1, 1}, 0x2));
    engine.frameTimerTick();
    const auto results = engine.lastChangedResults();
    ASSERT_EQ(results.size(), 12u);
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i] != 0, i == 1) << "differenced already: " << i;
    EXPECT_EQ(rig.bgr(70, 0), bgrOf(0x1)) << "not pasted while the compressor is busy";
    EXPECT_EQ(engine.framesWaiting(), 1u);

    // Tile (1, 0) keeps the waiting frame's change; tile (2, 1) changes in the newer frame only.
    auto newer = makeBuffer(kW, kH, 0x1, PixelRect{70, 0, 1, 1}, 0x2);
    uint8_t* pixel = newer->row(70) + 140 * 4;
    pixel[0] = 0x3;
    pixel[1] = pixel[2] = 0;
    engine.storeFrameInQueue(std::move(newer));
    engine.frameTimerTick();
    EXPECT_EQ(engine.framesWaiting(), 1u) << "the newer frame took the waiting one's place";
    rig.scheduler->setOpen(true);
    rig.compressor->waitUntilIdle();
    engine.frameTimerTick();
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.bgr(70, 0), bgrOf(0x2)) << "the change of the frame that was replaced";
    EXPECT_EQ(rig.bgr(140, 70), bgrOf(0x3)) << "the newer frame's own change";
    EXPECT_EQ(engine.framesWaiting(), 0u);
    const auto changes = rig.scheduler->changes();
    ASSERT_EQ(changes.size(), 2u) << "one hand-over for both";
    EXPECT_EQ(changes[1].dirty, (TileSet{{1, 0}, {2, 1}}));

    // The reference is the newer frame: the same picture again changes nothing.
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x1, PixelRect{70, 0, 1, 1}, 0x2));
    engine.frameTimerTick();
    rig.compressor->waitUntilIdle();
    ASSERT_EQ(rig.scheduler->changes().size(), 3u);
    EXPECT_EQ(rig.scheduler->changes()[2].dirty, (TileSet{{2, 1}})) << "tile (2, 1) changes back";
}

// The time between submissions on the engine's clock reaches the codec with each frame, empty
// ones included, and sizes its budget there.
TEST_F(FrameRingEngineTest, EachFrameCarriesTheTimeSinceTheSubmissionBefore) {
    CodecRig rig(kW, kH);
    auto clock = std::make_shared<Platform::VirtualClock>();
    DravelDisplayStreamLinux engine(settings(rig), clock);
    clock->advance(50ms);
    engine.storeFrameInQueue(makeBuffer(kW, kH, 0x1));
    engine.frameTimerTick();
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.frame->interval(), 50ms);
    EXPECT_DOUBLE_EQ(rig.scheduler->frameIntervals(), 1.5) << "a quarter of the way from 1 to 3 send intervals";
    clock->advance(20ms);
    engine.frameTimerTick();  // nothing captured: an empty frame
    rig.compressor->waitUntilIdle();
    EXPECT_EQ(rig.scheduler->emptyCount(), 1u);
    EXPECT_EQ(rig.frame->interval(), 20ms);
    EXPECT_DOUBLE_EQ(rig.scheduler->frameIntervals(), 1.2) << "the latest interval, shorter than the mean";
}

// The display stream itself.
class DisplayStreamTest : public testing::Test {
protected:
    void configure(QVDisplayStream& s, CodecRig& rig, uint64_t w, uint64_t h) {
        const auto agreed = s.configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
            QVDisplaySizeMake(w, h, 1), testScreen(), Platform::makeRect(0, 0, double(w), double(h)), 0, {});
        ASSERT_EQ(agreed.nativeSize.width, w);
        s.setFrame(rig.frame);
        s.setCompressor(rig.compressor);
        s.setComputeMode(1);
    }

    FakeCapture capture;
};

TEST_F(DisplayStreamTest, ConfiguringWithoutAScreenClearsTheConfiguration) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);
    EXPECT_TRUE(s->isConfigured());
    const auto zero = s->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
        QVDisplaySizeMake(128, 128, 1), std::nullopt, Platform::makeRect(0, 0, 128, 128), 0, {});
    EXPECT_EQ(zero.size.width, 0u);
    EXPECT_EQ(zero.scale, 0.0f);
    EXPECT_FALSE(s->isConfigured());
    QVCaptureLog::resetLineBudget();
    testing::internal::CaptureStdout();
    s->start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s->isActive());
    EXPECT_TRUE(capture.factory->configs().empty());
    EXPECT_NE(out.find("not configured"), std::string::npos) << out;
}

TEST_F(DisplayStreamTest, StartStopAndEngineVersions) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);

    s->setDravelEngineVersion(3);  // no such engine: nothing starts, but start still reports
    QVCaptureLog::resetLineBudget();
    testing::internal::CaptureStdout();
    s->start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("QVDisplayStream::start(): stopStartDelta: "), std::string::npos);
    EXPECT_NE(out.find("QVDisplayStream::start(): start latency: "), std::string::npos);
    EXPECT_FALSE(s->isActive());

    s->setDravelEngineVersion(0);
    s->start();
    ASSERT_TRUE(s->isActive());
    const auto engine = s->dravelDisplayStream();
    s->start();  // already running
    EXPECT_EQ(s->dravelDisplayStream(), engine);
    EXPECT_EQ(capture.factory->configs().size(), 1u);
    s->stop();
    EXPECT_FALSE(s->isActive());
    s->stop();

    s->setDravelEngineVersion(1);  // the worker
    s->start();
    ASSERT_TRUE(s->isActive());
    ASSERT_TRUE(s->activeWorker());
    s->stop();
    EXPECT_FALSE(s->isActive());
    // The stopped worker stays alive until its stream reports that it stopped.
    EXPECT_TRUE(eventually([&] { return s->shuttingDownWorkerCount() == 0; }));
}

TEST_F(DisplayStreamTest, OneEngineRunsAtATimeWhateverTheVersionSaysAtStop) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);
    s->start();
    ASSERT_TRUE(s->dravelDisplayStream());
    s->setDravelEngineVersion(1);
    EXPECT_FALSE(s->isActive());  // as the version now reads it
    s->start();
    EXPECT_TRUE(s->activeWorker());
    EXPECT_FALSE(s->dravelDisplayStream()) << "the frame-ring engine was stopped first";
    s->setDravelEngineVersion(0);
    s->stop();
    EXPECT_FALSE(s->activeWorker()) << "stopped though the version names the other engine";
    EXPECT_TRUE(eventually([&] { return s->shuttingDownWorkerCount() == 0; }));
}

TEST_F(DisplayStreamTest, StartAndStopLinesAreBounded) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);
    s->setDravelEngineVersion(3);  // starts nothing, so each start is quick and prints two lines
    QVCaptureLog::resetLineBudget();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) s->start();
    const std::string out = testing::internal::GetCapturedStdout();
    const auto lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_GE(lines, QVCaptureLog::kLinesPerSecond);
    EXPECT_LE(lines, 3 * QVCaptureLog::kLinesPerSecond) << out;
}

TEST(DisplayStreamLog, LinesGoToAPrivateFileAndNeverThroughALink) {
    const auto dir = std::filesystem::path(testing::TempDir()) / ("capture-log-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const auto path = dir / "diagnostics" / "console.log";
    {
        QVCaptureLog::resetLineBudget();
        QVCaptureLog log(path);
        ASSERT_TRUE(log.toFile());
        log.line("first");
        log.line("second");
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\nsecond\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto target = dir / "elsewhere";
    const auto link = dir / "diagnostics" / "linked.log";
    std::filesystem::create_symlink(target, link);
    QVCaptureLog refused(link);
    EXPECT_FALSE(refused.toFile());
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove_all(dir);
}

TEST_F(DisplayStreamTest, CapturesTheAreaInDisplayPixelsAtTheFrameSize) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    // 64 x 64 points on a screen of two pixels per point.
    const auto agreed = s->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
        QVDisplaySizeMake(100, 100, 2), testScreen(2), Platform::makeRect(10, 20, 64, 64), 0, {});
    EXPECT_EQ(agreed.nativeSize.width, 128u);
    s->setFrame(rig.frame);
    s->setCompressor(rig.compressor);
    for (int version : {0, 1}) {
        s->setDravelEngineVersion(version);
        s->start();
        ASSERT_TRUE(s->isActive());
        const auto config = capture.factory->configs().back();
        EXPECT_EQ(config.display, 7u);
        EXPECT_EQ(config.outputWidth, 128u);
        EXPECT_EQ(config.outputHeight, 128u);
        EXPECT_EQ(config.options.sourceRect, Platform::makeRect(20, 40, 128, 128));
        s->stop();
    }
}

TEST_F(DisplayStreamTest, OpenCLAndCPUBackEndsHandTheSameChangesToTheCodec) {
    if (!canUseCPUCL()) GTEST_SKIP() << "no OpenCL CPU device";
    constexpr uint64_t w = 201, h = 131;  // ragged last column and row of tiles
    std::vector<std::vector<Planned>> changes;
    std::vector<std::vector<uint8_t>> pixels;
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        CodecRig rig(w, h);
        auto s = QVDisplayStream::create();
        s->setCanUseDravelV3(true);
        configure(*s, rig, w, h);
        s->setComputeMode(mode);
        s->start();
        ASSERT_TRUE(s->dravelDisplayStream());
        // The kernels are found in the library's bundle.
        ASSERT_EQ(s->dravelDisplayStream()->computeMode(), mode);
        auto stream = capture.waitForStream(capture.factory->configs().size());
        const PixelRect rects[] = {{0, 0, 0, 0}, {200, 130, 1, 1}, {63, 64, 2, 1}, {0, 0, 201, 131}};
        uint32_t colour = 0;
        for (const auto& r : rects) {
            const size_t before = rig.scheduler->changes().size();
            ASSERT_TRUE(stream->pushFrame(makeBuffer(w, h, 0, r, colour += 0x102030)));
            ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == before + 1; }));
        }
        s->stop();
        changes.push_back(rig.scheduler->changes());
        pixels.emplace_back(rig.frame->pixels(), rig.frame->pixels() + w * h * 4);
    }
    ASSERT_EQ(changes[0].size(), changes[1].size());
    for (size_t i = 0; i < changes[0].size(); ++i) EXPECT_EQ(changes[0][i].dirty, changes[1][i].dirty) << i;
    EXPECT_EQ(changes[1][1].dirty, (TileSet{{3, 2}}));
    EXPECT_EQ(changes[1][2].dirty, (TileSet{{3, 2}, {0, 1}, {1, 1}}));
    EXPECT_TRUE(pixels[0] == pixels[1]);
}

TEST_F(DisplayStreamTest, SetModeReconfigurationRestartsCapture) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);
    s->start();
    const auto first = s->dravelDisplayStream();
    ASSERT_TRUE(first);

    Platform::Display::deliverReconfiguration(7, Platform::Display::DisplayAddFlag);
    EXPECT_EQ(s->dravelDisplayStream(), first) << "a display added without a mode change";
    Platform::Display::deliverReconfiguration(7, Platform::Display::DisplaySetModeFlag);
    ASSERT_TRUE(s->isActive());
    EXPECT_NE(s->dravelDisplayStream(), first);
    EXPECT_EQ(capture.factory->configs().size(), 2u);

    // The restarted capture sends its first frame whole.
    auto stream = capture.waitForStream();
    ASSERT_TRUE(stream->pushFrame(makeBuffer(128, 128, 0)));
    ASSERT_TRUE(eventually([&] { return !rig.scheduler->changes().empty(); }));
    EXPECT_EQ(rig.scheduler->changes().back().dirty.size(), 4u);
    s->stop();

    Platform::Display::deliverReconfiguration(7, Platform::Display::DisplaySetModeFlag);
    EXPECT_FALSE(s->isActive()) << "a stopped stream is not restarted";
}

// The serial-queue worker on the fake capture source.
// The grid of the debug outputs: a field of 6 characters per tile, rows ended by rowEnd.
std::string grid(const std::vector<uint32_t>& results, size_t columns, const char* rowEnd) {
    std::string text;
    for (size_t i = 0; i < results.size(); ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%6u", results[i]);
        text += field;
        if ((i + 1) % columns == 0) text += rowEnd;
    }
    return text;
}

std::string printed(const std::function<void(std::FILE*)>& print) {
    std::FILE* file = std::tmpfile();
    if (!file) return {};
    print(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    std::fclose(file);
    return text;
}

TEST_F(DisplayStreamTest, WorkerSendsTheChangedTilesAndEmptyFramesWhileStill) {
    QVDisplayStreamWorker::displayStreamInitialization();
    CodecRig rig(256, 128);
    auto worker = QVDisplayStreamWorker::initWithSizeOnScreenWithSourceRectDestColorGamutDestComputeMode(
        {256, 128}, testScreen(), Platform::makeRect(0, 0, 256, 128), 0, 1);
    ASSERT_TRUE(worker);
    worker->setFrame(rig.frame);
    worker->setCompressor(rig.compressor);
    ASSERT_TRUE(worker->start());
    auto stream = capture.waitForStream();
    ASSERT_TRUE(stream->pushFrame(makeBuffer(256, 128, 0)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
    EXPECT_EQ(rig.scheduler->changes()[0].dirty.size(), 8u) << "the first frame is whole";
    ASSERT_TRUE(stream->pushFrame(makeBuffer(256, 128, 0, PixelRect{64, 64, 64, 64}, 0x445566)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 2; }));
    EXPECT_EQ(rig.scheduler->changes()[1].dirty, (TileSet{{1, 1}}));
    EXPECT_EQ(rig.bgr(64, 64), bgrOf(0x445566));
    // Nothing changes: the 16 ms timer keeps the codec planning.
    const size_t empties = rig.scheduler->emptyCount();
    EXPECT_TRUE(eventually([&] { return rig.scheduler->emptyCount() >= empties + 2; }));
    worker->stop();

    // The debug print: "Frame: <generation>", the last change's results row by row (2 rows of 4
    // tiles, only tile (1, 1) changed), an empty line.
    const std::string text = printed([&](std::FILE* out) { worker->printDiff(out); });
    ASSERT_EQ(text.rfind("Frame: ", 0), 0u) << text;
    const size_t headEnd = text.find('\n');
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_GE(std::stol(text.substr(7, headEnd - 7)), 1);
    const std::string body = text.substr(headEnd + 1);
    ASSERT_EQ(body.size(), 2 * (4 * 6 + 1) + 1) << body;
    EXPECT_EQ(body.back(), '\n');
    for (size_t tile = 0; tile < 8; ++tile) {
        const long value = std::stol(body.substr(tile / 4 * 25 + tile % 4 * 6, 6));
        EXPECT_EQ(value != 0, tile == 5) << body;
    }
}

// The frame-ring engine's debug outputs show the last change: its results as printed text, and
// its read-back rectangle as a PNG in the caller's folder, replacing a link rather than
// following it.
TEST_F(FrameRingEngineTest, DebugOutputsShowTheLastChange) {
    CodecRig rig(kW, kH);
    auto engine = std::make_unique<DravelDisplayStreamLinux>(settings(rig));
    ASSERT_TRUE(engine->hasBackEnd());
    TempFolder folder;
    EXPECT_FALSE(engine->saveDiffRegionAsPng(folder.path()));
    engine->start();
    auto stream = capture.waitForStream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x000000)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
    EXPECT_FALSE(engine->saveDiffRegionAsPng(folder.path())) << "a whole first frame has no read-back";

    ASSERT_TRUE(stream->pushFrame(makeBuffer(kW, kH, 0x000000, PixelRect{150, 70, 50, 10}, 0x3366CC)));
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 2; }));
    engine->stop();  // no more frames, empty ones included: the generation stays
    const auto results = engine->lastChangedResults();
    ASSERT_EQ(results.size(), 12u);
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i] != 0, i == 6 || i == 7) << i;

    const std::string text = printed([&](std::FILE* out) { engine->printDiffResults(results.data(), out); });
    EXPECT_EQ(text, "DravelDisplayStream::printDiffResults(): frame number: " + std::to_string(engine->generation()) +
                        "\n" + grid(results, 4, "\n\n") + "\n\n");

    // The rectangle of tiles (2, 1) and (3, 1); a link where the file goes is replaced.
    const auto expectedPath = folder.path() / (std::to_string(engine->generation()) + ".png");
    const auto elsewhere = folder.write("elsewhere", "untouched");
    std::filesystem::create_symlink(elsewhere, expectedPath);
    const auto written = engine->saveDiffRegionAsPng(folder.path());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, expectedPath);
    EXPECT_FALSE(std::filesystem::is_symlink(*written));
    EXPECT_EQ(readFile(elsewhere), "untouched");
    const std::string png = readFile(*written);
    const auto image = QVImageFromData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 128u);
    ASSERT_EQ(image->height, 64u);
    auto rgb = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &image->pixels[(size_t(y) * image->width + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgb(150 - 128, 70 - 64), 0x3366CCu);
    EXPECT_EQ(rgb(199 - 128, 79 - 64), 0x3366CCu);
    EXPECT_EQ(rgb(0, 0), 0u);
    // A folder that cannot be made: nothing written.
    EXPECT_FALSE(engine->saveDiffRegionAsPng(folder.write("a-file", "x")));
}

// The burn-in test restarts capture with a random rectangle in the stated ranges until told to
// stop.
TEST_F(DisplayStreamTest, BurnInRestartsWithRandomRectanglesUntilStopped) {
    CodecRig rig(128, 128);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    configure(*s, rig, 128, 128);
    std::atomic<bool> stop{false};
    std::vector<std::chrono::milliseconds> delays;
    const uint64_t rounds = s->runWicketBurnInTest(stop, [&](std::chrono::milliseconds delay) {
        EXPECT_TRUE(s->isActive());
        delays.push_back(delay);
        if (delays.size() == 3) stop = true;
    });
    EXPECT_EQ(rounds, 3u);
    ASSERT_EQ(capture.factory->configs().size(), 3u);
    for (const auto& delay : delays) {
        EXPECT_GE(delay.count(), 250);
        EXPECT_LE(delay.count(), 1250);
    }
    for (const auto& config : capture.factory->configs()) {
        const auto r = config.options.sourceRect;
        EXPECT_LT(r.origin.x, 640);
        EXPECT_LT(r.origin.y, 480);
    }
    s->stop();
    EXPECT_EQ(s->runWicketBurnInTest(stop), 0u);  // already told to stop
}

}  // namespace
