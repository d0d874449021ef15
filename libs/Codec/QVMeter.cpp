#include "QVMeter.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Base/Thread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <span>

namespace {

std::atomic<int> meterThreadCount{0};

double seconds(Platform::Clock::TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The rate control's answer as a whole rate: truncated; nothing sensible (not finite, below 0)
// counts as 0, which is paced at the floor.
int64_t wholeRate(double rate) {
    if (!(rate > 0)) return 0;
    if (rate >= 9.0e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(rate);
}

}  // namespace

QVMeter::QVMeter(std::shared_ptr<QVChannel> channel, QVBoundedQueue* inputQueue,
                 std::shared_ptr<QVRateControl> congestionControl, Options options)
    : channel_(std::move(channel)),
      inputQueue_(inputQueue),
      options_(std::move(options)),
      congestionControl_(std::move(congestionControl)) {}

QVMeter::~QVMeter() {
    stop();
    QVBoundedQueue_Close(inputQueue_);
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (thread_.joinable()) thread_.join();
    }
    QVCompressedTileFree(deferredData_);
    deferredData_ = nullptr;
    while (takenHead_ < takenCount_) QVCompressedTileFree(static_cast<QVCompressedTile*>(taken_[takenHead_++]));
    // Closed and without a consumer from here on: what is left would never be sent.
    while (void* item = QVBoundedQueue_Dequeue(inputQueue_)) QVCompressedTileFree(static_cast<QVCompressedTile*>(item));
}

void QVMeter::start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (running_.load(std::memory_order_acquire)) return;
    if (thread_.joinable()) thread_.join();
    cancelled_.store(false);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { meterThread(); });
}

void QVMeter::stop() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    cancelled_.store(true);
    wake_.notify_all();
}

std::string QVMeter::threadName() const {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return threadName_;
}

int64_t QVMeter::bytesPerSecond() const {
    const auto control = congestionControl();
    const int64_t rate = control && control->rateControlMode() == QVRateControlModeManual
                             ? manual_.load(std::memory_order_relaxed)
                             : bytesPerSecond_.load(std::memory_order_relaxed);
    return QVMeterCore::pacedBytesPerSecond(rate);
}

std::shared_ptr<QVRateControl> QVMeter::congestionControl() const {
    std::lock_guard<std::mutex> lock(controlMutex_);
    return congestionControl_;
}

void QVMeter::setCongestionControl(std::shared_ptr<QVRateControl> congestionControl) {
    std::shared_ptr<QVRateControl> old;
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        old = std::exchange(congestionControl_, std::move(congestionControl));
    }
}

std::shared_ptr<Platform::Clock> QVMeter::clock() const {
    return options_.clock ? options_.clock : Platform::Clock::shared();
}

void QVMeter::clockDidChange() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake_.notify_all();
}

void QVMeter::meterThread() {
    const std::string name = QVStringWithFormat("%@-%d", "QVMeter", ++meterThreadCount);
    Platform::setCurrentThreadName(name);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        threadName_ = name;
    }
    Platform::ClockListener::add(this);
    std::optional<QVMeterCore> core;
    while (!cancelled_.load()) {
        QVCompressedTile* tile = std::exchange(deferredData_, nullptr);
        if (!tile) tile = nextTile();
        if (!tile) break;  // the queue was closed and is empty
        if (cancelled_.load()) {
            deferredData_ = tile;  // freed by destruction, or sent first by a restarted thread
            break;
        }
        const auto clock = this->clock();
        const auto now = clock->now();
        if (!core) core.emplace(now, bytesPerSecond());
        const QVMeterCore::Decision decision = core->step(now, tile->length, bytesPerSecond());
        if (decision.send) {
            takenBytes_ -= int64_t(tile->length);
            sentTiles_.fetch_add(1, std::memory_order_relaxed);
            sentBytes_.fetch_add(tile->length, std::memory_order_relaxed);
            sendTile(tile);
        }
        waitingBytes_.store(takenBytes_ + std::max<int64_t>(0, -core->budget()), std::memory_order_relaxed);
        if (!decision.send) {
            deferredData_ = tile;
            holdUntil(*clock, Platform::Clock::deadlineAfter(now, decision.sleep));
        }
        rateStep(*clock);
    }
    Platform::ClockListener::remove(this);
    running_.store(false, std::memory_order_release);
}

QVCompressedTile* QVMeter::nextTile() {
    if (takenHead_ == takenCount_) {
        takenHead_ = 0;
        takenCount_ = QVBoundedQueue_DequeueBatch(inputQueue_, taken_, kDequeueBatch);
        if (takenCount_ == 0) return nullptr;
        for (uint32_t i = 0; i < takenCount_; ++i) takenBytes_ += int64_t(static_cast<QVCompressedTile*>(taken_[i])->length);
    }
    return static_cast<QVCompressedTile*>(taken_[takenHead_++]);
}

void QVMeter::sendTile(QVCompressedTile* tile) {
    static QVLogThrottle errors;
    auto message = QVWriteData::writeDataWithData(std::span<const uint8_t>(tile->data, tile->length));
    const uint32_t messageID = tile->messageID;
    QVCompressedTileFree(tile);
    if (!message) return;
    message->setID(messageID);
    QVError error;
    bool sent = false;
    if (options_.send) {
        sent = options_.send(message, &error);
    } else if (channel_) {
        sent = channel_->dgramSendMessageTypeIDError(message, 0, 0, &error);
    }
    if (!sent && (!error.domain.empty() || error.code != 0 || !error.description.empty()))
        errors.logError("ERROR: %@", error.descriptionText());
}

void QVMeter::rateStep(Platform::Clock& clock) {
    const auto control = congestionControl();
    if (!control) return;
    QVNetworkQuality quality;
    if (options_.networkQuality) quality = options_.networkQuality();
    else if (channel_) quality = channel_->networkQuality();
    const double rate = control->controlDecisionForSmoothedRttRawRttSmoothedThroughputRawThroughput(
        seconds(clock.now()), clock.absoluteTime(), quality.RTT, quality.lastRTT, quality.throughput,
        quality.lastThroughput);
    setBytesPerSecond(wholeRate(rate));
}

void QVMeter::sleepUntil(Platform::Clock& clock, std::optional<Platform::Clock::TimePoint> deadline) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    while (!cancelled_.load() && (!deadline || clock.now() < *deadline)) clock.wait(wake_, lock, deadline);
}

// The rate control decides up to three times an interval; a meter that slept whole intervals
// would starve it to one decision each. The hold wakes whenever the next decision falls due.
void QVMeter::holdUntil(Platform::Clock& clock, std::optional<Platform::Clock::TimePoint> deadline) {
    const auto control = congestionControl();
    const double interval = control ? control->decisionInterval() : 0.0;
    if (!deadline || !(interval > 0)) return sleepUntil(clock, deadline);
    while (!cancelled_.load()) {
        const auto now = clock.now();
        const double last = control->lastDecisionTime();
        // The gate's own comparison: due once now - last >= interval.
        const double wait = interval - (seconds(now) - last);
        if (wait > 0) {
            const auto slice = std::chrono::ceil<std::chrono::nanoseconds>(
                std::chrono::duration<double>(std::min(wait, interval)));
            sleepUntil(clock, std::min(*deadline, now + slice));
            if (cancelled_.load() || clock.now() >= *deadline) return;
            continue;
        }
        rateStep(clock);
        // No decision taken (no usable values): asking again at once would only spin.
        if (control->lastDecisionTime() == last) return sleepUntil(clock, deadline);
    }
}

unsigned long QVMeterBytesPerSecondCallback(void* context) {
    const auto* meter = static_cast<const QVMeter*>(context);
    return meter ? static_cast<unsigned long>(meter->bytesPerSecond()) : QVMeterCore::kMinBytesPerSecond;
}
