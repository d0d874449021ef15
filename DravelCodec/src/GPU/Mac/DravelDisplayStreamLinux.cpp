#include "DravelDisplayStreamLinux.h"

#include "QVFileWriting.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::atomic<uint32_t> gSetupCount{0};

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct DravelDisplayStreamLinux::Sink {
    std::mutex mutex;
    std::condition_variable stopped;
    DravelDisplayStreamLinux* owner = nullptr;  // null once the engine no longer takes frames
    bool streamStopped = false;
};

DravelDisplayStreamLinux::DravelDisplayStreamLinux(const DravelDisplayStreamImpl& settings,
                                                   std::shared_ptr<Platform::Clock> clock)
    : DravelDisplayStream(settings.agreedWidth, settings.agreedHeight, std::move(clock)) {
    init(settings);
}

DravelDisplayStreamLinux::~DravelDisplayStreamLinux() {
    while (takeFrame().surface) {
    }
    stop();
    differ_.reset();
    QVFrameDiff_Free(emptyDiff_);
}

int DravelDisplayStreamLinux::init(const DravelDisplayStreamImpl& settings) {
    if (queue_) return differ_ ? 0 : -1;  // set up once, by the constructor
    frame_ = settings.frame;
    emptyFrame_ = settings.frame;
    compressor_ = settings.compressor;
    sourceRect_ = settings.sourceRect;
    screen_ = settings.screen;
    emptyDiff_ = QVFrameDiff_NewWithValue(0, uint32_t(numTilesX()), uint32_t(numTilesY()));
    log_ = std::make_shared<QVCaptureLog>(settings.loggerPath);
    queue_ = Platform::SerialQueue::create("QVDisplayStream-" + std::to_string(gSetupCount.fetch_add(1)));

    std::weak_ptr<QVCaptureLog> weakLog = log_;
    differ_ = QVFrameDiffer::create(settings.computeMode, agreedWidth(), agreedHeight(), settings.kernelDirectory,
                                    [weakLog](std::string_view line) {
                                        if (auto log = weakLog.lock()) log->line(line);
                                    });
    if (!differ_) return -1;
    computeMode_ = differ_->computeMode();
    logComputeMode();
    return 0;
}

void DravelDisplayStreamLinux::start() {
    if (isRunning() || sink_) return;
    // The capture is set up before the tick thread reads it.
    startCapture();
    DravelDisplayStream::start();
}

void DravelDisplayStreamLinux::startCapture() {
    sink_ = std::make_shared<Sink>();
    sink_->owner = this;
    if (!screen_) {
        log_->line("DravelDisplayStream: no screen to capture; only empty frames are sent.");
        return;
    }
    const auto config = QVCaptureStreamConfig(*screen_, sourceRect_, agreedWidth(), agreedHeight());
    std::weak_ptr<Sink> weakSink = sink_;
    auto handler = [weakSink](Platform::Display::FrameStatus status, uint64_t,
                              std::shared_ptr<Platform::Display::PixelBuffer> buffer,
                              const Platform::Display::FrameUpdate&) {
        const auto sink = weakSink.lock();
        if (!sink) return;
        std::lock_guard lock(sink->mutex);
        if (status == Platform::Display::FrameStatus::frameComplete && buffer) {
            if (sink->owner) sink->owner->storeFrameInQueue(std::move(buffer));
        } else if (status == Platform::Display::FrameStatus::stopped) {
            sink->streamStopped = true;
            sink->stopped.notify_all();
        }
    };
    QVError error;
    displayStream_ = Platform::Display::DisplayStream::create(config, queue_, handler, &error);
    if (displayStream_ && !displayStream_->start(&error)) displayStream_.reset();
    if (!displayStream_) {
        log_->line("DravelDisplayStream: capture could not start (" + error.description +
                   "); only empty frames are sent.");
        return;
    }
    streamSourceRect_ = displayStream_->config().options.sourceRect;
}

void DravelDisplayStreamLinux::stop() {
    DravelDisplayStream::stop();
    releasePendingFrame();
    if (sink_) {
        if (displayStream_) {
            displayStream_->stop();
            std::unique_lock lock(sink_->mutex);
            sink_->stopped.wait_for(lock, kStreamStopTimeout, [this] { return sink_->streamStopped; });
        }
        std::lock_guard lock(sink_->mutex);
        sink_->owner = nullptr;
    }
    displayStream_.reset();
    frame_.reset();
    emptyFrame_.reset();
    compressor_.reset();
}

void DravelDisplayStreamLinux::storeFrameInQueue(std::shared_ptr<Platform::Display::PixelBuffer> surface) {
    if (!surface || surface->pixelFormat() != Platform::Display::kPixelFormatBGRA) return;
    if (surface->width() != agreedWidth() || surface->height() != agreedHeight()) return;
    Codec::DravelFrame_t frame;
    frame.generation = generation();
    frame.width = surface->width();
    frame.height = surface->height();
    frame.bytesPerElement = surface->bytesPerElement();
    frame.bytesPerRow = surface->bytesPerRow();
    frame.size = surface->dataSize();
    frame.surface = std::move(surface);
    frame.stored = clock()->now();
    putNewestFrame(std::move(frame));
}

void DravelDisplayStreamLinux::processFrame() {
    while (isPaused()) {
        if (!waitFor(kPausedPoll)) return;
    }
    if (!pending_.load(std::memory_order_acquire)) {
        if (ringEmpty()) return;
        const auto start = SteadyClock::now();
        Codec::DravelFrame_t frame = takeNewestFrame();
        if (!frame.surface) return;
        if (!differ_) return;  // no back end: the frame is let go unprocessed
        QVFrameDiffer::Outcome outcome;
        if (!differ_->difference(*frame.surface, &outcome)) return;
        recordPhase(kDiff, outcome.diffTime);
        pendingFrame_ = std::move(frame);
        pendingOutcome_ = outcome;
        pendingSince_ = start;
        pending_.store(true, std::memory_order_release);
    }
    if (compressor_ && compressor_->busy()) {
        // The frame waits for a later tick; a newer capture takes its place meanwhile, carrying
        // its changes, so what reaches the codec is never older than the newest capture.
        if (!ringEmpty()) supersedePendingFrame();
        return;
    }

    const auto submitStart = SteadyClock::now();
    uint64_t generation = 0;
    std::chrono::nanoseconds copy{0};
    if (pendingOutcome_.changed) {
        generation = submitProcessedFrame(pendingOutcome_, tileCoordClosestToCursor());
        copy = pendingOutcome_.copyTime;
        if (generation != 0) noteHandedOver(pendingFrame_.stored);
    }
    recordPhase(kCopy, copy);
    recordPhase(kComp, SteadyClock::now() - submitStart);
    const auto since = pendingSince_;
    releasePendingFrame();
    recordPhase(kTotal, SteadyClock::now() - since);
    if (generation != 0 && generation % kReportEvery == 0) reportFrameProcessingAnalytics();
}

void DravelDisplayStreamLinux::supersedePendingFrame() {
    const auto start = SteadyClock::now();
    Codec::DravelFrame_t newer = takeNewestFrame();
    if (!newer.surface) return;
    QVFrameDiffer::Outcome outcome = pendingOutcome_;
    if (!differ_->supersede(*newer.surface, &outcome)) {
        // The waiting frame's changes are lost with it: the next frame goes whole.
        pendingFrame_.surface.reset();
        pending_.store(false, std::memory_order_release);
        return;
    }
    recordPhase(kDiff, outcome.diffTime);
    pendingFrame_ = std::move(newer);
    pendingOutcome_ = outcome;
    pendingSince_ = start;
}

void DravelDisplayStreamLinux::releasePendingFrame() {
    if (!pending_.load(std::memory_order_acquire)) return;
    differ_->finishFrame();
    pendingFrame_.surface.reset();
    pending_.store(false, std::memory_order_release);
}

uint64_t DravelDisplayStreamLinux::submitProcessedFrame(const QVFrameDiffer::Outcome& outcome, Codec::Coord cursor) {
    QVFrameDiff* diff = QVFrameDiff_NewNoCopy(differ_->results(), differ_->numTilesX(), differ_->numTilesY());
    while (compressor_ && compressor_->busy() && !isStopping()) std::this_thread::sleep_for(kBusyPoll);

    bool handedOver = false;
    bool refused = false;
    const uint64_t generation = submitInOrder([&](uint64_t generation) {
        // Pasting only while the compressor is idle: no tile is cut from a half-pasted frame.
        if (!frame_ || !compressor_ || !diff || compressor_->busy()) return;
        if (!differ_->paste(*frame_, outcome, uint32_t(generation), cursor, compressor_.get())) {
            refused = true;
            return;
        }
        frame_->setInterval(submitInterval());
        compressor_->nonBlockingCompressFrame(frame_, diff, nullptr, nullptr);
        handedOver = true;
    });
    QVFrameDiff_Free(diff);
    // The back end has already taken this frame as the previous one: what did not reach the
    // codec is sent with the next frame, whole.
    if (!handedOver) differ_->resendWhole();
    if (refused && !refusedPasteLogged_) {
        refusedPasteLogged_ = true;
        const QVDimension_t size = frame_->size();
        log_->line("DravelDisplayStream: the codec frame is " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + ", the capture " + std::to_string(agreedWidth()) + "x" +
                   std::to_string(agreedHeight()) + "; nothing is pasted.");
    }
    return handedOver ? generation : 0;
}

void DravelDisplayStreamLinux::submitEmptyFrame() {
    if (!compressor_ || !emptyFrame_ || compressor_->busy()) return;
    submitInOrder([&](uint64_t generation) {
        emptyFrame_->setGeneration(uint32_t(generation));
        emptyFrame_->setInterval(submitInterval());
        compressor_->nonBlockingCompressFrame(emptyFrame_, emptyDiff_, nullptr, nullptr);
    });
}

Codec::Coord DravelDisplayStreamLinux::tileCoordClosestToCursor() {
    if (!displayStream_) return {};
    const auto cursor = displayStream_->cursorOnDisplay();
    if (!cursor) return {};
    return QVCursorTile(*cursor, streamSourceRect_, agreedWidth(), agreedHeight());
}

std::vector<uint32_t> DravelDisplayStreamLinux::lastChangedResults() const {
    return differ_ ? differ_->lastChangedResults() : std::vector<uint32_t>();
}

std::optional<std::filesystem::path> DravelDisplayStreamLinux::saveDiffRegionAsPng(
    const std::filesystem::path& folder) const {
    const auto png = differ_ ? differ_->readBackPng() : std::nullopt;
    if (!png) return std::nullopt;
    const auto path = folder / (std::to_string(generation()) + ".png");
    if (!QVWriteFileAtomically(path, png->data(), png->size())) return std::nullopt;
    return path;
}
