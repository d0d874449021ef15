#include "FakeDisplayStream.h"

#include <algorithm>

namespace Platform::Display {

namespace {

uint64_t displayTimeNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::shared()->now().time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<FakeDisplayStream> FakeDisplayStream::create(const DisplayStreamConfig& config,
                                                             std::shared_ptr<SerialQueue> queue,
                                                             DisplayStreamHandler handler, QVError* error) {
    if (!validateDisplayStreamConfig(config, error)) return nullptr;
    if (!queue || !handler) {
        QVSetError(error, kErrorDomain, invalidArgument, "no queue or handler");
        return nullptr;
    }
    DisplayStreamConfig clipped = config;
    if (clipped.options.sourceRect.size.width <= 0 || clipped.options.sourceRect.size.height <= 0) {
        clipped.options.sourceRect = makeRect(0, 0, double(config.outputWidth), double(config.outputHeight));
    }
    return std::make_shared<FakeDisplayStream>(Private{}, clipped, std::move(queue), std::move(handler));
}

FakeDisplayStream::FakeDisplayStream(Private, const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue,
                                     DisplayStreamHandler handler)
    : config_(config),
      queue_(std::move(queue)),
      handler_(std::make_shared<const DisplayStreamHandler>(std::move(handler))) {}

FakeDisplayStream::~FakeDisplayStream() {
    stop();
}

bool FakeDisplayStream::start(QVError* error) {
    std::lock_guard lock(mutex_);
    if (started_ || stopped_ || failStart_) {
        const bool failed = failStart_;
        failStart_ = false;
        QVSetError(error, kErrorDomain, failed ? captureFailed : badState,
                   failed ? "capture source failed" : "stream already started or stopped");
        return false;
    }
    started_ = running_ = true;
    return true;
}

void FakeDisplayStream::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    running_ = false;
    deliver(FrameStatus::stopped, nullptr, FrameUpdate{});
}

bool FakeDisplayStream::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeDisplayStream::wasStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

DisplayStreamConfig FakeDisplayStream::config() const {
    return config_;
}

std::optional<Point> FakeDisplayStream::cursorOnDisplay() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

void FakeDisplayStream::setCursorOnDisplay(std::optional<Point> position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
}

bool FakeDisplayStream::pushFrame(std::shared_ptr<PixelBuffer> buffer, std::vector<PixelRect> dirtyRects) {
    if (!buffer || buffer->width() != config_.outputWidth || buffer->height() != config_.outputHeight) return false;
    const PixelRect output{0, 0, int32_t(config_.outputWidth), int32_t(config_.outputHeight)};
    FrameUpdate update;
    if (dirtyRects.empty()) dirtyRects.push_back(output);
    for (const PixelRect& r : dirtyRects) {
        if (const PixelRect clipped = intersection(r, output); !clipped.isEmpty()) update.dirtyRects.push_back(clipped);
    }
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    update.frameNumber = ++frameNumber_;
    if (cursor_) {
        update.cursorOnDisplay = cursor_;
        const Rect& source = config_.options.sourceRect;
        update.cursorPosition = Point{(cursor_->x - source.origin.x) * double(config_.outputWidth) / source.size.width,
                                      (cursor_->y - source.origin.y) * double(config_.outputHeight) / source.size.height};
    }
    // Queued under the lock so that no frame can follow the stopped call.
    deliver(FrameStatus::frameComplete, std::move(buffer), std::move(update));
    return true;
}

bool FakeDisplayStream::pushSolidFrame(uint32_t bgrx) {
    auto buffer = PixelBuffer::create(config_.outputWidth, config_.outputHeight);
    if (!buffer) return false;
    const uint32_t pixel = bgrx | 0xFF000000u;
    for (std::size_t y = 0; y < buffer->height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer->row(y));
        std::fill(row, row + buffer->width(), pixel);
    }
    return pushFrame(std::move(buffer));
}

bool FakeDisplayStream::pushStatus(FrameStatus status) {
    if (status != FrameStatus::idle && status != FrameStatus::blank) return false;
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    deliver(status, nullptr, FrameUpdate{});
    return true;
}

void FakeDisplayStream::deliver(FrameStatus status, std::shared_ptr<PixelBuffer> buffer, FrameUpdate update) {
    const uint64_t time = displayTimeNow();
    queue_->async([handler = handler_, status, time, buffer = std::move(buffer), update = std::move(update)] {
        (*handler)(status, time, buffer, update);
    });
}

DisplayStream::Factory FakeDisplayStreamFactory::factory() {
    std::weak_ptr<FakeDisplayStreamFactory> weak = weak_from_this();
    return [weak](const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue, DisplayStreamHandler handler,
                  QVError* error) -> std::shared_ptr<DisplayStream> {
        const auto self = weak.lock();
        if (!self) {
            QVSetError(error, DisplayStream::kErrorDomain, DisplayStream::cannotOpenDisplay, "no fake factory");
            return nullptr;
        }
        std::lock_guard lock(self->mutex_);
        self->configs_.push_back(config);
        if (self->failCreate_) {
            self->failCreate_ = false;
            QVSetError(error, DisplayStream::kErrorDomain, DisplayStream::displayNotFound, "display not found");
            return nullptr;
        }
        auto stream = FakeDisplayStream::create(config, std::move(queue), std::move(handler), error);
        if (stream) self->streams_.push_back(stream);
        return stream;
    };
}

std::vector<std::shared_ptr<FakeDisplayStream>> FakeDisplayStreamFactory::streams() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeDisplayStream>> alive;
    for (const auto& weak : streams_) {
        if (auto stream = weak.lock()) alive.push_back(std::move(stream));
    }
    return alive;
}

std::shared_ptr<FakeDisplayStream> FakeDisplayStreamFactory::lastStream() const {
    auto alive = streams();
    return alive.empty() ? nullptr : alive.back();
}

std::vector<DisplayStreamConfig> FakeDisplayStreamFactory::configs() const {
    std::lock_guard lock(mutex_);
    return configs_;
}

void FakeDisplayStreamFactory::failNextCreate() {
    std::lock_guard lock(mutex_);
    failCreate_ = true;
}

}  // namespace Platform::Display
