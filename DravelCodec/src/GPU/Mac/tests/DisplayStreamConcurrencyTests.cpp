// The frame-ring engine under load: capture delivering on its queue while the tick thread
// processes, the owner pausing and resuming, and stop racing with all of it. Run under
// ThreadSanitizer too.
#include "DisplayStreamTestSupport.h"

#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/QVDisplayStream.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace DisplayStreamTesting;
using Platform::Display::PixelRect;

constexpr uint64_t kW = 192, kH = 128;

DravelDisplayStreamImpl settings(CodecRig& rig) {
    DravelDisplayStreamImpl s;
    s.agreedWidth = kW;
    s.agreedHeight = kH;
    s.frame = rig.frame;
    s.compressor = rig.compressor;
    s.screen = QVCaptureScreen{3, Platform::makeRect(0, 0, 1024, 768), 1};
    s.sourceRect = Platform::makeRect(0, 0, double(kW), double(kH));
    s.computeMode = 1;
    return s;
}

TEST(DisplayStreamConcurrency, FramesPauseAndStopRaceWithoutLosingTheNewestFrame) {
    FakeCapture capture;
    CodecRig rig(kW, kH);
    for (int round = 0; round < 3; ++round) {
        auto engine = std::make_unique<DravelDisplayStreamLinux>(settings(rig));
        engine->start();
        auto stream = capture.waitForStream(size_t(round + 1));
        ASSERT_TRUE(stream);

        std::atomic<bool> done{false};
        std::thread toggler([&] {
            while (!done) {
                engine->pause();
                std::this_thread::sleep_for(200us);
                engine->resume();
                std::this_thread::sleep_for(300us);
            }
        });
        // A moving square: each frame changes a different tile.
        for (int i = 0; i < 60; ++i) {
            const int tile = i % 6;
            stream->pushFrame(makeBuffer(kW, kH, 0x000000, PixelRect{(tile % 3) * 64, (tile / 3) * 64, 8, 8},
                                         uint32_t(0x010101 * (i + 1))));
            std::this_thread::sleep_for(100us);
        }
        done = true;
        toggler.join();
        engine->resume();
        // The newest frame always makes it: white over everything changes every tile.
        const size_t before = rig.scheduler->changes().size();
        const uint32_t last = 0xFFFFFF;
        stream->pushFrame(makeBuffer(kW, kH, last));
        ASSERT_TRUE(eventually([&] {
            const auto changes = rig.scheduler->changes();
            return changes.size() > before && changes.back().dirty.size() == 6;
        })) << "round " << round;
        engine->stop();
        // Stopped: nothing pastes any more.
        EXPECT_EQ(rig.bgr(0, 0), bgrOf(last));
        EXPECT_EQ(rig.bgr(kW - 1, kH - 1), bgrOf(last));
        engine.reset();
    }
    const auto planned = rig.scheduler->planned();
    ASSERT_FALSE(planned.empty());
    for (size_t i = 1; i < planned.size(); ++i)
        EXPECT_GT(planned[i].generation, planned[i - 1].generation) << "submissions keep generation order";
}

TEST(DisplayStreamConcurrency, ReconfigurationFromAnotherThreadRestartsCleanly) {
    FakeCapture capture;
    CodecRig rig(kW, kH);
    auto s = QVDisplayStream::create();
    s->setCanUseDravelV3(true);
    s->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
        QVDisplaySizeMake(kW, kH, 1), QVCaptureScreen{3, Platform::makeRect(0, 0, 1024, 768), 1},
        Platform::makeRect(0, 0, double(kW), double(kH)), 0, {});
    s->setFrame(rig.frame);
    s->setCompressor(rig.compressor);
    s->setComputeMode(1);
    s->start();
    std::thread display([] {
        for (int i = 0; i < 5; ++i) Platform::Display::deliverReconfiguration(3, Platform::Display::DisplaySetModeFlag);
    });
    for (int i = 0; i < 5; ++i) {
        s->pause();
        s->resume();
    }
    display.join();
    EXPECT_TRUE(s->isActive());
    EXPECT_EQ(capture.factory->configs().size(), 6u);
    s->stop();
    EXPECT_FALSE(s->isActive());
}

}  // namespace
