#pragma once
// DravelDisplayStreamLinux: the frame-ring capture engine on this platform. A display stream
// (Platform/Display: X11 in production, the fake in tests) delivers BGRX pixel buffers on the
// engine's serial queue into the ring; the tick thread differences each on a compute back end
// (QVFrameDiffer), pastes the changed rectangle into the codec's frame while the compressor is
// idle and queues the frame on the compressor without waiting (nonBlockingCompressFrame).
//
// Owned by QVDisplayStream, which makes one per start from a settings record, and calls start,
// stop, pause, resume and destroys it from one thread. The first frame after start is sent whole.
// A capture that cannot be set up (no display) still starts and sends empty frames.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVFrameDiff.h>
#include <DravelGPU/DravelDisplayStream.h>
#include <DravelGPU/DravelDisplayStreamImpl.h>
#include <DravelGPU/QVCaptureLog.h>
#include <DravelGPU/QVFrameDiffer.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Display/DisplayStream.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>
#include <memory>

class DravelDisplayStreamLinux final : public DravelDisplayStream {
public:
    // How long stop() waits for the display stream to report that it stopped.
    static constexpr std::chrono::seconds kStreamStopTimeout{2};
    static constexpr std::chrono::microseconds kBusyPoll{500};

    explicit DravelDisplayStreamLinux(const DravelDisplayStreamImpl& settings,
                                      std::shared_ptr<Platform::Clock> clock = Platform::Clock::shared());
    ~DravelDisplayStreamLinux() override;

    // The base's forms stay callable beside the ones that take the settings and a buffer.
    using DravelDisplayStream::init;
    using DravelDisplayStream::storeFrameInQueue;

    // 0 when a compute back end exists, else -1. Called by the constructor; later calls change
    // nothing.
    int init(const DravelDisplayStreamImpl& settings);
    // Puts a captured buffer into the ring; a missing buffer, another pixel format or another
    // size than the capture size is not stored.
    void storeFrameInQueue(std::shared_ptr<Platform::Display::PixelBuffer> surface);
    // Differences the newest captured frame as soon as it is there, while the compressor may
    // still be busy with the one before, and hands it over (pastes it) once the compressor is
    // idle; until then it waits, differenced, and newer frames wait in the ring.
    void processFrame() override;
    bool framePending() const override { return pending_.load(std::memory_order_acquire); }
    void submitEmptyFrame() override;
    Codec::Coord tileCoordClosestToCursor() override;
    void start() override;
    void stop() override;

    // The compute mode in use (QVCodecComputeMode); 0 without a back end.
    int computeMode() const { return computeMode_; }
    bool hasBackEnd() const { return differ_ != nullptr; }
    // Whether the display stream could be made at start.
    bool isCapturing() const { return displayStream_ != nullptr; }

    // Debug outputs no part of the system calls. The results of the last changed frame (empty
    // before one or without a back end).
    std::vector<uint32_t> lastChangedResults() const;
    // The back end's read-back of the last changed rectangle as "<generation>.png" in folder,
    // through the PNG writer; the file is replaced, never written through a link. The path
    // written, or none when there is no such rectangle (none yet, or a whole first frame) or the
    // file could not be written.
    std::optional<std::filesystem::path> saveDiffRegionAsPng(const std::filesystem::path& folder) const;

private:
    // Shared with the display stream's handler, which may run after the engine has gone.
    struct Sink;

    void startCapture();
    // Returns the generation used (0 when nothing was submitted).
    uint64_t submitProcessedFrame(const QVFrameDiffer::Outcome& outcome, Codec::Coord cursor);
    // While the compressor is busy: the newest captured frame replaces the differenced one that
    // waits, with the changes of both (tick thread).
    void supersedePendingFrame();
    // Lets the differenced frame go (tick thread, or after it ended).
    void releasePendingFrame();

    std::shared_ptr<Codec::Compressor> compressor_;
    std::shared_ptr<Codec::Frame> frame_;
    std::shared_ptr<Codec::Frame> emptyFrame_;
    int computeMode_ = 0;
    Platform::Rect sourceRect_;
    std::optional<QVCaptureScreen> screen_;
    QVFrameDiff* emptyDiff_ = nullptr;
    std::shared_ptr<QVCaptureLog> log_;
    std::unique_ptr<QVFrameDiffer> differ_;
    std::shared_ptr<Platform::SerialQueue> queue_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Platform::Display::DisplayStream> displayStream_;
    // The captured area in display pixels as the stream clipped it, for the cursor.
    Platform::Rect streamSourceRect_;
    bool refusedPasteLogged_ = false;
    // The frame differenced and not yet handed over: tick thread only; pending_ from any thread.
    Codec::DravelFrame_t pendingFrame_;
    QVFrameDiffer::Outcome pendingOutcome_;
    std::chrono::steady_clock::time_point pendingSince_;
    std::atomic<bool> pending_{false};
};
