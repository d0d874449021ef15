// Teardown with the pipeline jammed: the output queue full, the compressor's workers waiting for a
// slot and the meter holding a tile on a clock that never moves. Stop and destruction must still
// return.
#include "../video/VideoServiceTestSupport.h"

#include <Platform/Display/PixelBuffer.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace video_test;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// A frame of noise: every tile changes and codes large.
bool pushNoise(Platform::Display::FakeDisplayStream& stream, uint32_t seed) {
    const auto config = stream.config();
    auto buffer = Platform::Display::PixelBuffer::create(config.outputWidth, config.outputHeight);
    if (!buffer) return false;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t y = 0; y < buffer->height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer->row(y));
        for (size_t x = 0; x < buffer->width(); ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = state | 0xFF000000u;
        }
    }
    return stream.pushFrame(std::move(buffer));
}

class VideoTeardownTest : public VideoServiceFixture {
protected:
    void SetUp() override {
        VideoServiceFixture::SetUp();
        meterClock = clock;  // never advanced: the meter's first hold lasts for ever
        makeService();
    }

    // Capture runs and the pipeline is jammed: the meter has sent its first interval's budget
    // and holds on the stopped clock, the queue is full again and a frame is still being
    // compressed. (Workers keep what a full queue has no room for, so the queue refills only as
    // they hand over: a jam seen before the meter's first take would not last.)
    void jam() {
        deliver(0, {plistPayload(Dictionary{{"size", Value("{1280, 800}")}, {"scale", Value(1.0)},
                                            {"colorGamut", Value(0)}})});
        deliver(2, {{}});
        auto stream = factory->lastStream();
        ASSERT_TRUE(stream);
        QVBoundedQueue* queue = service->compressorOutputQueue();
        const uint32_t capacity = QVCpuCount() + 25;
        uint32_t seed = 0;
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                auto compressor = service->compressor();
                if (QVBoundedQueue_Count(queue) == capacity && compressor && compressor->busy() && tileCount() >= 1)
                    return true;
                if (!compressor || !compressor->busy()) pushNoise(*stream, ++seed);
                return false;
            },
            std::chrono::seconds(60)));
    }

    // Runs teardown here (the main thread) under a watchdog; a hang is reported and ends the
    // process, since the jammed threads could not be joined.
    static void expectFinishes(const std::function<void()>& teardown) {
        std::promise<void> finished;
        std::thread watchdog([done = finished.get_future()] {
            if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
            ADD_FAILURE() << "teardown hangs with a full queue and a stalled meter";
            std::_Exit(1);
        });
        teardown();
        finished.set_value();
        watchdog.join();
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
};

TEST_F(VideoTeardownTest, DestructionReturnsWithAFullQueueAndAStalledMeter) {
    jam();
    ASSERT_FALSE(HasFatalFailure());
    // The meter sends the first interval's budget, then holds; its tiles reach the sink on the
    // meter's thread, possibly after the queue has filled.
    EXPECT_TRUE(runMainLoopUntil([&] { return tileCount() >= 1u; }));
    expectFinishes([&] { service.reset(); });
    EXPECT_EQ(service, nullptr);
}

TEST_F(VideoTeardownTest, StopReturnsWithAFullQueueAndAStalledMeterAndTheQueueKeepsItsTiles) {
    jam();
    ASSERT_FALSE(HasFatalFailure());
    QVBoundedQueue* queue = service->compressorOutputQueue();
    expectFinishes([&] { service->stop(); });
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(QVBoundedQueue_IsClosed(queue));  // the meter still sends what is queued
    EXPECT_EQ(QVBoundedQueue_Count(queue), QVCpuCount() + 25);
    // The clock moves on: the meter drains the queue and the stopped compressor's last frame.
    const size_t before = tileCount();
    ASSERT_TRUE(runMainLoopUntil([&] {
        clock->advance(std::chrono::milliseconds(17));
        return QVBoundedQueue_Count(queue) == 0 && tileCount() > before;
    }));
    expectFinishes([&] { service.reset(); });
}

}  // namespace
