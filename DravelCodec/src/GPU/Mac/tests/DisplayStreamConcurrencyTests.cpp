// The frame-ring engine under load: capture delivering on its queue while the tick thread
// processes, the owner pausing and resuming, and stop racing with all of it. Run under
// ThreadSanitizer too.
#include "DisplayStreamTestSupport.h"

#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/QVDisplayStream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Holds threads at the ring's operations so that they run in a scripted order. Each thread of the
// script has a letter; when it reaches a ring operation it waits until the script's next step
// names it, and that step lasts until it reaches its next operation or finishes. Steps of a
// finished thread are skipped; past the end of the script everyone runs freely. Threads without
// a letter are never held.
class StepScript {
public:
    explicit StepScript(std::string order) : order_(std::move(order)) {}

    static inline thread_local char letter = 0;

    // The ring's step hook.
    void step() {
        if (!letter) return;
        std::unique_lock lock(mutex_);
        endStepOf(letter);
        const bool mine = wake_.wait_for(lock, 10s, [&] {
            while (!holding_ && pos_ < order_.size() && finished_.find(order_[pos_]) != std::string::npos) ++pos_;
            return pos_ >= order_.size() || (!holding_ && order_[pos_] == letter);
        });
        if (!mine) {
            stuck_ = true;  // a thread the script waits for never came: let everyone go
            pos_ = order_.size();
            holding_ = false;
            wake_.notify_all();
        } else if (pos_ < order_.size()) {
            holding_ = true;
        }
    }
    // The calling thread is done with the ring.
    void finish() {
        std::lock_guard lock(mutex_);
        endStepOf(letter);
        finished_ += letter;
        wake_.notify_all();
    }
    bool stuck() const {
        std::lock_guard lock(mutex_);
        return stuck_;
    }

private:
    void endStepOf(char who) {
        if (!holding_ || pos_ >= order_.size() || order_[pos_] != who) return;
        holding_ = false;
        ++pos_;
        wake_.notify_all();
    }

    const std::string order_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    size_t pos_ = 0;
    bool holding_ = false;  // the thread named at pos_ is inside its step
    std::string finished_;
    bool stuck_ = false;
};

class RingProbe : public DravelDisplayStream {
public:
    RingProbe() : DravelDisplayStream(64, 64) {}
    using DravelDisplayStream::putNewestFrame;
    using DravelDisplayStream::setRingStepHook;
    using DravelDisplayStream::takeFrame;
    using DravelDisplayStream::takeNewestFrame;
};

Codec::DravelFrame_t frameNumbered(uint64_t n) {
    Codec::DravelFrame_t frame;
    frame.generation = n;
    frame.surface = Platform::Display::PixelBuffer::create(1, 1);
    return frame;
}

// Frame 1 waits; the capture thread (C) puts frame 2 as the newest while the tick thread (T)
// takes the newest. In every order of their ring operations, frame 2 is either what the tick
// took or the one frame still waiting: the newest capture is never lost.
TEST(DisplayStreamConcurrency, PuttingAndTakingTheNewestFrameNeverLosesIt) {
    std::string order = "CCCCTTTT";
    do {
        RingProbe probe;
        probe.putNewestFrame(frameNumbered(1));
        StepScript script(order);
        probe.setRingStepHook([&script] { script.step(); });
        std::thread capture([&] {
            StepScript::letter = 'C';
            probe.putNewestFrame(frameNumbered(2));
            script.finish();
        });
        uint64_t took = 0;
        std::thread tick([&] {
            StepScript::letter = 'T';
            took = probe.takeNewestFrame().generation;
            script.finish();
        });
        capture.join();
        tick.join();
        probe.setRingStepHook({});
        EXPECT_FALSE(script.stuck()) << order;
        std::vector<uint64_t> waiting;
        for (auto f = probe.takeFrame(); f.surface; f = probe.takeFrame()) waiting.push_back(f.generation);
        if (took == 2) EXPECT_TRUE(waiting.empty()) << order;
        else EXPECT_EQ(waiting, std::vector<uint64_t>{2}) << order << ": the tick took frame " << took;
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
