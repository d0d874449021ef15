#pragma once
#include <cstdio>
// DravelDisplayStream: the platform-neutral half of the frame-ring capture engine.
//
// Captured frames wait in a ring of four slots (at most three frames; a full ring drops its
// oldest). A tick thread, timed on the injected clock, processes the newest frame when there is
// one (letting the older ones go), and, when nothing was submitted to the codec for more than 16 ms and the ring is empty,
// submits an empty frame so the codec keeps planning while the screen is still. Frames are
// processed one at a time, in order, on the tick thread. The thread ticks every 500 us while
// something waits (a frame held back by a busy compressor, an empty frame that is due) and
// otherwise sleeps until a frame arrives or the next empty frame is due.
//
// Owned by one object (QVDisplayStream), which calls start, stop, pause, resume and destroys it,
// all from one thread. The capture source's queue stores frames (storeFrameInQueue); everything
// else runs on the tick thread. A derived engine's destructor must call stop() before its own
// members go, so that no tick runs into a half-destroyed object.
//
// Generations continue across engines of one process: a new engine starts where the last
// destroyed one stopped (at 1 for the first).
#include <DravelCodec/QVCodecTypes.h>
#include <DravelGPU/CircularBuffer.h>
#include <DravelGPU/PerformanceProfiler.h>
#include <Platform/Base/Clock.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Platform::Display {
class PixelBuffer;
}

namespace Codec {

// One captured frame in the ring.
struct DravelFrame_t {
    uint64_t generation = 0;  // the engine's generation when it was stored
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytesPerElement = 0;
    uint64_t bytesPerRow = 0;
    uint64_t size = 0;  // bytesPerRow * height
    // Keeps the pixels alive while the frame waits; null marks the absence of a frame.
    std::shared_ptr<const Platform::Display::PixelBuffer> surface;
    Platform::Clock::TimePoint stored{};  // when it entered the ring, on the engine's clock
};

}  // namespace Codec

class DravelDisplayStream : private Platform::ClockListener {
public:
    static constexpr size_t kRingCapacity = 4;
    static constexpr std::chrono::microseconds kTickInterval{500};
    static constexpr std::chrono::milliseconds kEmptyFrameInterval{16};
    static constexpr std::chrono::milliseconds kPausedPoll{50};
    // Frame tasks allowed at once; the tick waits for each, so one runs at a time.
    static constexpr int kMaxInFlight = 2;
    static constexpr uint64_t kReportEvery = 1000;

    // Phases timed per frame; indices of timers and averages.
    enum Phase { kDiff = 0, kCopy = 1, kComp = 2, kTotal = 3 };

    DravelDisplayStream(uint64_t width, uint64_t height,
                        std::shared_ptr<Platform::Clock> clock = Platform::Clock::shared());
    ~DravelDisplayStream() override;
    DravelDisplayStream(const DravelDisplayStream&) = delete;
    DravelDisplayStream& operator=(const DravelDisplayStream&) = delete;

    virtual int init() { return 0; }
    virtual void storeFrameInQueue(Codec::DravelFrame_t frame);
    virtual void processFrame() {}
    // Whether a frame taken from the ring waits to be handed to the codec (any thread).
    virtual bool framePending() const { return false; }
    virtual void submitEmptyFrame() {}
    virtual Codec::Coord tileCoordClosestToCursor() { return {}; }
    // Called for every 1000th generation.
    virtual void reportFrameProcessingAnalytics() {}
    virtual void logComputeMode() {}
    // Starts the tick thread; nothing when running.
    virtual void start();
    // Stops and joins the tick thread; nothing when stopping already.
    virtual void stop();

    void pause();
    void resume();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    bool isPaused() const { return paused_.load(std::memory_order_acquire); }

    // One tick: the oldest frame is processed when there is one, then the empty-frame rule.
    void frameTimerTick();
    // (generation, milliseconds since the last submission to the codec).
    std::pair<uint64_t, double> getFrameTock();

    uint64_t agreedWidth() const { return agreedWidth_; }
    uint64_t agreedHeight() const { return agreedHeight_; }
    uint64_t numTilesX() const { return numTilesX_; }
    uint64_t numTilesY() const { return numTilesY_; }
    uint64_t generation() const;
    // Debug output no part of the system calls: the engine's generation, then the results
    // (numTilesX() x numTilesY() words, row-major) as a grid with an empty line after each row.
    void printDiffResults(const uint32_t* results, std::FILE* out = stdout) const;
    // Captured frames not yet handed to the codec: those in the ring and a differenced one.
    size_t framesWaiting() const { return ring_.count() + (framePending() ? 1 : 0); }
    double averageMilliseconds(Phase phase) const;
    // The longest any frame waited, from entering the ring to reaching the codec, since the last
    // call (0 when none reached it), in milliseconds; for measurement.
    double takeLongestWaitMilliseconds();

protected:
    // Runs submit(generation) under the submission lock, then steps the generation and notes the
    // time of submission, so submissions reach the codec one at a time and in generation order.
    // Returns the generation used. Inside submit, submitInterval() is the time since the
    // submission before (since the engine was made, for the first).
    template <class Submit>
    uint64_t submitInOrder(Submit&& submit) {
        std::lock_guard lock(submitMutex_);
        const uint64_t used = generation_;
        const auto now = clock_->now();
        submitInterval_ = std::chrono::duration_cast<std::chrono::microseconds>(now - lastSubmit_);
        submit(used);
        generation_ += 1;
        lastSubmit_ = now;
        return used;
    }
    // Only inside a submission (under its lock).
    std::chrono::microseconds submitInterval() const { return submitInterval_; }

    // Puts a frame into the ring; a dropped oldest frame is released.
    void putFrame(Codec::DravelFrame_t frame);
    // Puts a frame into the ring and lets every older one go, in one step of the ring: an engine
    // that serves the newest frame keeps no stale frame (nor its pixels) waiting, and a take at
    // the same time gets either the older frames' newest (this one then stays) or this one.
    void putNewestFrame(Codec::DravelFrame_t frame);
    // A frame stored at `stored` has reached the codec.
    void noteHandedOver(Platform::Clock::TimePoint stored);
    Codec::DravelFrame_t takeFrame() { return ring_.get(); }
    // The newest frame, taken with the older ones in one step of the ring; the older ones are
    // let go (the difference against the frame processed before holds their changes too), so no
    // frame waits behind a staler one.
    Codec::DravelFrame_t takeNewestFrame();
    bool ringEmpty() const { return ring_.empty(); }
    // For tests: runs hook on the calling thread before each of the ring's locked operations.
    // Set before the ring is shared.
    void setRingStepHook(std::function<void()> hook) { ring_.setStepHook(std::move(hook)); }

    // Waits on the engine's clock for the interval or until stopped or resumed; false once
    // stopping.
    bool waitFor(std::chrono::nanoseconds interval);
    bool isStopping() const { return stopping_.load(std::memory_order_acquire); }

    // Records one phase in the running average and the trace.
    void recordPhase(Phase phase, std::chrono::nanoseconds duration);

    const std::shared_ptr<Platform::Clock>& clock() const { return clock_; }

private:
    void clockDidChange() override;
    // Wakes the tick thread for a frame put into the ring.
    void wakeTick();
    void frameTickLoop();
    // Waits until the next tick after the one at tickTime can do something; false once stopping.
    bool waitForNextTick(Platform::Clock::TimePoint tickTime);

    const std::shared_ptr<Platform::Clock> clock_;
    const uint64_t agreedWidth_;
    const uint64_t agreedHeight_;
    const uint64_t numTilesX_;
    const uint64_t numTilesY_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> inFlight_{0};

    mutable std::mutex submitMutex_;
    uint64_t generation_;                    // guarded by submitMutex_
    Platform::Clock::TimePoint lastSubmit_;  // guarded by submitMutex_
    std::chrono::microseconds submitInterval_{0};  // guarded by submitMutex_

    mutable std::mutex statsMutex_;
    std::array<double, 4> averages_{};  // guarded by statsMutex_
    std::unique_ptr<PerformanceProfiler> profiler_;  // guarded by statsMutex_

    CircularBuffer<Codec::DravelFrame_t> ring_{kRingCapacity};
    std::atomic<int64_t> longestWaitNs_{0};

    std::mutex tickMutex_;
    std::condition_variable tickWake_;
    std::thread tickThread_;
};
