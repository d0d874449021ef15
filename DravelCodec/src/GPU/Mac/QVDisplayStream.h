#pragma once
// QVDisplayStream: the capture library's one class for the rest of the system. It agrees the
// capture size with the caller, chooses a capture engine (the serial-queue worker,
// QVDisplayStreamWorker, or the frame-ring engine, DravelDisplayStreamLinux) and runs it, and
// restarts capture when a display's mode changes.
//
// Owned by the video service through std::shared_ptr (create), which calls every method from its
// one thread; the display-reconfiguration notice calls stop and start from the display layer's
// thread, and stopped workers report from their queues, so the methods take one lock.
// The capture size always equals the codec frame's native size the caller builds from the
// agreed QVDisplaySize.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVCodecTypes.h>
#include <DravelGPU/DravelDisplayStreamImpl.h>
#include <DravelGPU/QVCaptureScreen.h>
#include <DravelGPU/QVComputeProbes.h>
#include <DravelGPU/QVDisplayStreamWorker.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DravelDisplayStreamLinux;

// Engine versions.
inline constexpr int QVDravelEngineVersionAuto = 0;
inline constexpr int QVDravelEngineVersion2 = 1;
inline constexpr int QVDravelEngineVersion3 = 2;

// What a configuration agrees: the size handed back to the caller (points, native pixels and
// scale) and the capture size, which is that native size.
struct QVDisplayStreamAgreement {
    QVDisplaySize displaySize;
    Platform::Size captureSize;
};

// Per component the smaller of the requested size and the source rectangle's (in points); scale 2
// when the requested scale is above 1 and either the screen's backing scale is above 1 or the
// rectangle's area exceeds 1.25 times the requested area, else 1. A negative or NaN extent
// counts as 0.
QVDisplayStreamAgreement QVDisplayStreamAgreeSize(const QVDisplaySize& requested, double backingScaleFactor,
                                                  const Platform::Rect& sourceRect);

enum class QVDisplayStreamEngine { none, version2, version3 };
// The engine a start runs: with frame-ring support, version 0 or 2 runs it, 1 the worker, any
// other value nothing; without support always the worker.
QVDisplayStreamEngine QVDisplayStreamEngineFor(int dravelEngineVersion, bool canUseDravelV3);
// The frame-ring engine is usable when an OpenCL device or the CPU back end works.
bool QVDisplayStreamCanUseDravelV3(const QVComputeFacts& facts);

class QVDisplayStream : public QVDisplayStreamWorkerDelegate, public std::enable_shared_from_this<QVDisplayStream> {
public:

    // Resets the worker engine's frame generation to 1; called once before the first stream.
    static void displayStreamInitialization();
    // A stream, not configured, registered for display reconfiguration notices, with the
    // frame-ring support probed.
    static std::shared_ptr<QVDisplayStream> create();
    ~QVDisplayStream() override;
    QVDisplayStream(const QVDisplayStream&) = delete;
    QVDisplayStream& operator=(const QVDisplayStream&) = delete;

    // Agrees the capture size and stores the configuration for the next start; without a screen
    // returns a zero size and clears the configuration. Starts nothing.
    QVDisplaySize configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
        const QVDisplaySize& requested, const std::optional<QVCaptureScreen>& screen, const Platform::Rect& sourceRect,
        int destColorGamut, const std::filesystem::path& loggerPath);

    // Starts the chosen engine unless one of that kind runs; an unconfigured stream starts
    // nothing and says so on standard output.
    void start();
    // Stops whichever engine runs.
    void stop();
    void pause();
    void resume();
    bool isActive() const;

    void displayStreamWorkerDidStop(QVDisplayStreamWorker* worker) override;

    // A stress test no part of the system runs. Until stopFlag is set: picks a delay of 250 to
    // 1,250 ms and a source rectangle at (0–639, 0–479) of 1,920–2,559 x 1,440–1,919 points
    // (C library rand), stops, configures with the stored request, screen, gamut and log path and
    // that rectangle, starts, then waits the delay through sleep (by default in slices that end
    // early once stopFlag is set). Returns the number of restarts.
    using BurnInSleep = std::function<void(std::chrono::milliseconds)>;
    uint64_t runWicketBurnInTest(const std::atomic<bool>& stopFlag, const BurnInSleep& sleep = {});

    bool useColorSync() const;
    void setUseColorSync(bool use);
    int dravelEngineVersion() const;
    void setDravelEngineVersion(int version);
    int computeMode() const;
    void setComputeMode(int mode);
    std::shared_ptr<Codec::Frame> frame() const;
    void setFrame(std::shared_ptr<Codec::Frame> frame);
    std::shared_ptr<Codec::Compressor> compressor() const;
    void setCompressor(std::shared_ptr<Codec::Compressor> compressor);

    bool isConfigured() const;
    Platform::Size agreedSize() const;
    bool canUseDravelV3() const;
    // Replaces the probe's answer (tests and callers that know better).
    void setCanUseDravelV3(bool can);
    // The running engines, for inspection.
    std::shared_ptr<DravelDisplayStreamLinux> dravelDisplayStream() const;
    std::shared_ptr<QVDisplayStreamWorker> activeWorker() const;
    size_t shuttingDownWorkerCount() const;

    struct Private {
        explicit Private() = default;
    };
    explicit QVDisplayStream(Private);

private:
    static void displayReconfigurationCallBack(uint32_t display, uint32_t flags, void* context);
    void checkForV3Support();
    void restartForModeChange();
    std::vector<std::shared_ptr<QVDisplayStreamWorker>> takeFinishedWorkers();
    // Stop the engine of that kind when it runs; true when it did.
    bool stopFrameRingEngine();
    bool stopWorker();

    // Prints a line to standard output within the library's line budget.
    static void printLine(const std::string& line);

    mutable std::recursive_mutex mutex_;
    Platform::Rect logicalSourceRect_;
    Platform::Size agreedSize_;
    QVDisplaySize requestedSize_{};
    int destColorGamut_ = 0;
    bool configured_ = false;
    std::optional<QVCaptureScreen> screen_;
    std::filesystem::path loggerPath_;
    std::shared_ptr<QVDisplayStreamWorker> activeWorker_;
    std::shared_ptr<DravelDisplayStreamLinux> dravelDisplayStream_;
    DravelDisplayStreamImpl displayStreamImpl_;
    bool canUseDravelV3_ = false;
    std::vector<std::shared_ptr<QVDisplayStreamWorker>> shuttingDownWorkers_;
    // Workers whose stream reported stopped, waiting to be released on the owner's thread.
    std::vector<std::shared_ptr<QVDisplayStreamWorker>> finishedWorkers_;
    std::chrono::steady_clock::time_point lastStop_{};
    bool registered_ = false;

    bool useColorSync_ = false;
    int dravelEngineVersion_ = 0;
    int computeMode_ = 0;
    std::shared_ptr<Codec::Frame> frame_;
    std::shared_ptr<Codec::Compressor> compressor_;
};
