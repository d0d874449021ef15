#pragma once
// QVDisplayStreamWorker: the serial-queue capture engine. A display stream delivers each captured
// buffer on the worker's serial queue; the worker differences it against the previous frame on a
// compute back end (QVFrameDiffer), pastes the changed rectangle into the codec's frame and
// compresses it synchronously on the queue. A 16 ms timer on the same queue compresses an empty
// frame when no frame was processed for more than 16 ms, so the codec keeps planning (lost tiles)
// while the screen is still. The first frame after start is sent whole.
//
// Made by QVDisplayStream for one start (create), held through std::shared_ptr until the worker
// reports that its display stream stopped. start, stop and setPaused come from the owner's
// thread; everything else runs on the queue. frame and compressor may be replaced at any time.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelGPU/PerformanceProfiler.h>
#include <DravelGPU/QVCaptureScreen.h>
#include <DravelGPU/QVFrameDiffer.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Display/DisplayStream.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

class QVDisplayStreamWorker;

class QVDisplayStreamWorkerDelegate {
public:
    virtual ~QVDisplayStreamWorkerDelegate() = default;
    // On the worker's queue, once its display stream reported that it stopped.
    virtual void displayStreamWorkerDidStop(QVDisplayStreamWorker* worker) = 0;
};

class QVDisplayStreamWorker : public std::enable_shared_from_this<QVDisplayStreamWorker> {
public:
    static constexpr std::chrono::milliseconds kFrameTickInterval{16};
    static constexpr std::chrono::milliseconds kPausedPoll{1};
    static constexpr std::chrono::microseconds kBusyPoll{500};

    // Sets the process-wide frame generation to 1.
    static void displayStreamInitialization();
    static uint32_t currentGeneration();

    // A worker capturing rect (points of screen) at size (pixels), or null when no compute back
    // end can be set up for that size. kernelDirectory holds the OpenCL kernel source.
    static std::shared_ptr<QVDisplayStreamWorker> initWithSizeOnScreenWithSourceRectDestColorGamutDestComputeMode(
        Platform::Size size, const QVCaptureScreen& screen, Platform::Rect rect, int destColorGamut,
        int destComputeMode, const std::filesystem::path& kernelDirectory = {});
    ~QVDisplayStreamWorker();
    QVDisplayStreamWorker(const QVDisplayStreamWorker&) = delete;
    QVDisplayStreamWorker& operator=(const QVDisplayStreamWorker&) = delete;

    // Creates and starts the display stream and the frame timer. False when the display stream
    // cannot be made (the timer still sends empty frames until stop).
    bool start();
    // Stops the display stream and the timer; the delegate hears displayStreamWorkerDidStop once
    // the stream reported it stopped.
    void stop();

    bool paused() const { return paused_.load(std::memory_order_acquire); }
    void setPaused(bool paused) { paused_.store(paused, std::memory_order_release); }
    bool running() const { return running_.load(std::memory_order_acquire); }
    bool useColorSync() const { return useColorSync_.load(); }
    void setUseColorSync(bool use) { useColorSync_.store(use); }
    int computeMode() const { return computeMode_; }
    void setDelegate(std::weak_ptr<QVDisplayStreamWorkerDelegate> delegate);
    std::shared_ptr<Codec::Frame> frame() const;
    void setFrame(std::shared_ptr<Codec::Frame> frame);
    std::shared_ptr<Codec::Compressor> compressor() const;
    void setCompressor(std::shared_ptr<Codec::Compressor> compressor);
    uint32_t numTilesX() const { return numTilesX_; }
    uint32_t numTilesY() const { return numTilesY_; }
    // Debug output no part of the system calls: "Frame: <generation>", then the results of the
    // last changed frame, one tile row per line, and an empty line.
    void printDiff(std::FILE* out = stdout) const;

private:
    struct Private {
        explicit Private() = default;
    };

public:
    QVDisplayStreamWorker(Private, std::unique_ptr<QVFrameDiffer> differ, Platform::Size size,
                          const QVCaptureScreen& screen, Platform::Rect rect, int destColorGamut);

private:
    void processFrame(const Platform::Display::PixelBuffer& buffer);
    void frameTimerTick();
    void updateFrameTick();
    void submitEmptyFrame();
    Codec::Coord tileCoordClosestToCursor() const;
    void streamDidStop();

    const Platform::Size agreedSize_;
    const Platform::Rect logicalSourceRect_;
    const QVCaptureScreen screen_;
    [[maybe_unused]] const int destColorGamut_;
    const uint32_t numTilesX_;
    const uint32_t numTilesY_;
    [[maybe_unused]] const uint64_t totalNumTiles_;
    const std::unique_ptr<QVFrameDiffer> differ_;
    const int computeMode_;
    const std::shared_ptr<Platform::SerialQueue> processingQueue_;
    PerformanceProfiler profiler_;

    std::atomic<bool> useColorSync_{true};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};

    mutable std::mutex mutex_;  // guards the references below
    std::weak_ptr<QVDisplayStreamWorkerDelegate> delegate_;
    std::shared_ptr<Codec::Frame> frame_;
    std::shared_ptr<Codec::Compressor> compressor_;
    std::shared_ptr<Platform::Display::DisplayStream> displayStream_;
    std::unique_ptr<Platform::TimerSource> frameTickTimer_;

    // Queue only.
    Platform::Clock::TimePoint timeOfLastFrameTick_;
    Platform::Rect streamSourceRect_;
};
