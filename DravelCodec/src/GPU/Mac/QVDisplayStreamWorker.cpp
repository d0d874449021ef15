#include "QVDisplayStreamWorker.h"

#include <DravelCodec/QVFrameDiff.h>
#include <DravelGPU/QVCaptureLog.h>

#include <string>
#include <thread>

namespace {

// The frame generation of the process; 0 until displayStreamInitialization.
std::atomic<uint32_t> gGeneration{0};
std::atomic<uint32_t> gSetupCount{0};

using SteadyClock = std::chrono::steady_clock;

}  // namespace

void QVDisplayStreamWorker::displayStreamInitialization() {
    gGeneration = 1;
}

uint32_t QVDisplayStreamWorker::currentGeneration() {
    return gGeneration.load();
}

std::shared_ptr<QVDisplayStreamWorker>
QVDisplayStreamWorker::initWithSizeOnScreenWithSourceRectDestColorGamutDestComputeMode(
    Platform::Size size, const QVCaptureScreen& screen, Platform::Rect rect, int destColorGamut, int destComputeMode,
    const std::filesystem::path& kernelDirectory) {
    if (!(size.width >= 1) || !(size.height >= 1)) return nullptr;
    auto differ = QVFrameDiffer::create(destComputeMode, uint64_t(size.width), uint64_t(size.height), kernelDirectory,
                                        [](std::string_view line) { QVCaptureLog::standardOutput().line(line); });
    if (!differ) return nullptr;
    return std::make_shared<QVDisplayStreamWorker>(Private(), std::move(differ), size, screen, rect, destColorGamut);
}

QVDisplayStreamWorker::QVDisplayStreamWorker(Private, std::unique_ptr<QVFrameDiffer> differ, Platform::Size size,
                                             const QVCaptureScreen& screen, Platform::Rect rect, int destColorGamut)
    : agreedSize_(size),
      logicalSourceRect_(rect),
      screen_(screen),
      destColorGamut_(destColorGamut),
      numTilesX_(differ->numTilesX()),
      numTilesY_(differ->numTilesY()),
      totalNumTiles_(uint64_t(numTilesX_) * numTilesY_),
      differ_(std::move(differ)),
      computeMode_(differ_->computeMode()),
      processingQueue_(Platform::SerialQueue::create("QVDisplayStream-" + std::to_string(gSetupCount.fetch_add(1)))),
      profiler_(QVCaptureTracePath(), {"diff", "copy", "comp", "totl"}),
      timeOfLastFrameTick_(Platform::Clock::shared()->now()) {}

QVDisplayStreamWorker::~QVDisplayStreamWorker() {
    paused_ = false;
    running_ = false;
    std::unique_ptr<Platform::TimerSource> timer;
    std::shared_ptr<Platform::Display::DisplayStream> stream;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(frameTickTimer_);
        stream = std::move(displayStream_);
    }
    timer.reset();
    if (stream) stream->stop();
    stream.reset();
    // Queued calls hold the worker only weakly; what is left finds it gone.
    processingQueue_->shutdown();
    profiler_.flushTrace();
}

void QVDisplayStreamWorker::setDelegate(std::weak_ptr<QVDisplayStreamWorkerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<Codec::Frame> QVDisplayStreamWorker::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

void QVDisplayStreamWorker::setFrame(std::shared_ptr<Codec::Frame> frame) {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
}

std::shared_ptr<Codec::Compressor> QVDisplayStreamWorker::compressor() const {
    std::lock_guard lock(mutex_);
    return compressor_;
}

void QVDisplayStreamWorker::setCompressor(std::shared_ptr<Codec::Compressor> compressor) {
    std::lock_guard lock(mutex_);
    compressor_ = std::move(compressor);
}

bool QVDisplayStreamWorker::start() {
    if (running()) return true;
    std::weak_ptr<QVDisplayStreamWorker> weak = weak_from_this();
    auto timer = std::make_unique<Platform::TimerSource>(processingQueue_, kFrameTickInterval, std::chrono::nanoseconds(0),
                                                         [weak] {
                                                             if (auto worker = weak.lock()) worker->frameTimerTick();
                                                         });

    const auto config = QVCaptureStreamConfig(screen_, logicalSourceRect_, uint64_t(agreedSize_.width),
                                              uint64_t(agreedSize_.height));
    auto handler = [weak](Platform::Display::FrameStatus status, uint64_t,
                          std::shared_ptr<Platform::Display::PixelBuffer> buffer, const Platform::Display::FrameUpdate&) {
        const auto worker = weak.lock();
        if (!worker) return;
        if (status == Platform::Display::FrameStatus::frameComplete && buffer)
            worker->processFrame(*buffer);
        else if (status == Platform::Display::FrameStatus::stopped)
            worker->streamDidStop();
    };
    QVError error;
    auto stream = Platform::Display::DisplayStream::create(config, processingQueue_, handler, &error);
    {
        std::lock_guard lock(mutex_);
        displayStream_ = stream;
        if (stream) streamSourceRect_ = stream->config().options.sourceRect;
        frameTickTimer_ = std::move(timer);
        frameTickTimer_->start();
    }
    running_ = true;
    paused_ = false;
    if (!stream || !stream->start(&error)) {
        QVCaptureLog::standardOutput().line("QVDisplayStreamWorker: capture could not start (" + error.description + ").");
        return false;
    }
    return true;
}

void QVDisplayStreamWorker::stop() {
    paused_ = false;
    running_ = false;
    std::shared_ptr<Platform::Display::DisplayStream> stream;
    Platform::TimerSource* timer = nullptr;
    {
        std::lock_guard lock(mutex_);
        stream = displayStream_;
        timer = frameTickTimer_.get();
    }
    // A stream that never started still reports stopped, which tells the delegate.
    if (stream) stream->stop();
    if (timer) timer->cancel();
    if (!stream) processingQueue_->async([weak = weak_from_this()] {
        if (auto worker = weak.lock()) worker->streamDidStop();
    });
}

void QVDisplayStreamWorker::streamDidStop() {
    std::shared_ptr<QVDisplayStreamWorkerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->displayStreamWorkerDidStop(this);
}

void QVDisplayStreamWorker::frameTimerTick() {
    const auto elapsed = Platform::Clock::shared()->now() - timeOfLastFrameTick_;
    if (elapsed > kFrameTickInterval) {
        updateFrameTick();
        submitEmptyFrame();
    }
}

void QVDisplayStreamWorker::updateFrameTick() {
    gGeneration.fetch_add(1);
    timeOfLastFrameTick_ = Platform::Clock::shared()->now();
}

void QVDisplayStreamWorker::submitEmptyFrame() {
    const auto frame = this->frame();
    const auto compressor = this->compressor();
    if (!frame || !compressor || compressor->busy()) return;
    frame->setGeneration(gGeneration.load());
    // The compressor may mark lost tiles in the map it is given: a fresh one each time.
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(0, numTilesX_, numTilesY_);
    compressor->compressFrame(frame, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
}

void QVDisplayStreamWorker::processFrame(const Platform::Display::PixelBuffer& buffer) {
    while (paused() && running()) std::this_thread::sleep_for(kPausedPoll);
    const auto start = SteadyClock::now();
    if (buffer.pixelFormat() != Platform::Display::kPixelFormatBGRA) return;
    // Before the generation was first set, every frame counts whole.
    if (gGeneration.load() == 0) differ_->resendWhole();
    QVFrameDiffer::Outcome outcome;
    if (!differ_->difference(buffer, &outcome)) return;

    auto compressor = this->compressor();
    while (compressor && compressor->busy() && running()) std::this_thread::sleep_for(kBusyPoll);

    std::chrono::nanoseconds comp{0};
    if (outcome.changed) {
        const auto frame = this->frame();
        compressor = this->compressor();
        bool handedOver = false;
        // Pasting only while the compressor is idle: no tile is cut from a half-pasted frame.
        if (frame && compressor && !compressor->busy() &&
            differ_->paste(*frame, outcome, gGeneration.load(), tileCoordClosestToCursor(), compressor.get())) {
            const auto compStart = SteadyClock::now();
            QVFrameDiff* diff = QVFrameDiff_NewNoCopy(differ_->results(), numTilesX_, numTilesY_);
            compressor->compressFrame(frame, diff, nullptr, nullptr);
            QVFrameDiff_Free(diff);
            comp = SteadyClock::now() - compStart;
            handedOver = true;
        }
        // The back end already holds this frame as the previous one: a change that did not reach
        // the codec goes with the next frame, whole.
        if (!handedOver) differ_->resendWhole();
    } else {
        submitEmptyFrame();
    }
    profiler_.traceDuration("diff", outcome.diffTime);
    profiler_.traceDuration("copy", outcome.changed ? outcome.copyTime : std::chrono::nanoseconds(0));
    profiler_.traceDuration("comp", comp);
    profiler_.traceDuration("totl", SteadyClock::now() - start);
    updateFrameTick();
    differ_->finishFrame();
}

void QVDisplayStreamWorker::printDiff(std::FILE* out) const {
    const auto results = differ_->lastChangedResults();
    const std::string text = "Frame: " + std::to_string(long(gGeneration.load())) + "\n" +
                             QVDiffResultsText(results.empty() ? nullptr : results.data(), numTilesX_, numTilesY_, "\n") +
                             "\n";
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

Codec::Coord QVDisplayStreamWorker::tileCoordClosestToCursor() const {
    std::shared_ptr<Platform::Display::DisplayStream> stream;
    Platform::Rect source;
    {
        std::lock_guard lock(mutex_);
        stream = displayStream_;
        source = streamSourceRect_;
    }
    if (!stream) return {};
    const auto cursor = stream->cursorOnDisplay();
    if (!cursor) return {};
    return QVCursorTile(*cursor, source, uint64_t(agreedSize_.width), uint64_t(agreedSize_.height));
}
