#include "QVTransmitter.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVMessageInfo.h>
#include <Platform/Base/Thread.h>

#include <time.h>

#include <algorithm>

uint64_t QVMonotonicTicks(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

uint64_t __nanosec_mach_time_diff(uint64_t start, QVTimebaseInfo timebase) {
    const uint64_t now = QVMonotonicTicks();
    if (start >= now) return 0;
    const uint64_t ticks = now - start;
    const uint64_t denom = timebase.denom ? timebase.denom : 1;
    // Split so that no intermediate product of 32-bit factors overflows.
    return ticks / denom * timebase.numer + ticks % denom * timebase.numer / denom;
}

namespace {

std::shared_ptr<const Platform::Clock> realClock() {
    static const auto clock = std::make_shared<const Platform::RealClock>();
    return clock;
}

}  // namespace

QVTransmitter::QVTransmitter(std::shared_ptr<QVSocket> socket, uint64_t capacity)
    : socket_(std::move(socket)), capacity_(capacity), clock_(realClock()) {
    QVLogAssert(socket_ != nullptr, "socket is nil");
    QVLogAssert(capacity_ != 0, "capacity is 0");
    messageRing_.resize(static_cast<size_t>(capacity_));
}

QVTransmitter::~QVTransmitter() {
    stop();
    consumerThread_.finish();
}

void QVTransmitter::startConsumerThread() {
    std::weak_ptr<QVTransmitter> weak = shared_from_this();
    std::string name = className();
    running_.store(true);
    consumerThread_.start([this, weak, name](const QVWorkerThread::Alive& alive) {
        Platform::setCurrentThreadName(name);
        bool wait = true;
        while (true) {
            bool cancelled = false;
            {
                // Work is signalled (or left by the last pass); a producer's inline pass ends first.
                std::unique_lock<std::mutex> guard(lock_);
                messageArrived_.wait(guard, [this, wait] {
                    return cancelled_.load() || (!passRunning_ && (signalled_ || !wait));
                });
                signalled_ = false;
                cancelled = cancelled_.load();
                if (!cancelled) startPass();
            }
            if (cancelled) {
                QVLogInfo("exit");
                return;
            }
            std::shared_ptr<QVTransmitter> self = weak.lock();
            if (!self) {
                std::lock_guard<std::mutex> guard(lock_);
                endPass();
                return;
            }
            consumerPasses_.fetch_add(1, std::memory_order_relaxed);
            uint64_t left = consumeByCoalescing(true);
            {
                std::lock_guard<std::mutex> guard(lock_);
                endPass();
            }
            // Dropping the last reference here destroys the transmitter on this thread; the
            // alive flag then tells us not to touch it again.
            self.reset();
            if (!alive->load()) return;
            wait = left == 0;
        }
    });
}

QV_HOT void QVTransmitter::startPass() {
    passRunning_ = true;
    passThread_ = std::this_thread::get_id();
}

QV_HOT void QVTransmitter::endPass() {
    passRunning_ = false;
    passThread_ = std::thread::id();
    passEnded_.notify_all();
}

bool QVTransmitter::joinConsumer() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (passRunning_ && passThread_ == std::this_thread::get_id()) return false;
        passEnded_.wait(guard, [this] { return !passRunning_; });
    }
    return consumerThread_.join();
}

QV_HOT void QVTransmitter::runInlinePass() {
    inlinePasses_.fetch_add(1, std::memory_order_relaxed);
    const uint64_t left = consumeByCoalescing(false);
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        endPass();
        if (left > 0 || count_ > 0) signalled_ = true;
        // A producer that signalled meanwhile found the pass running: the consumer waits for it.
        wake = signalled_;
    }
    if (wake) messageArrived_.notify_one();
}

QV_HOT bool QVTransmitter::sendMessageChannelTypeID(const std::shared_ptr<QVWriteData>& message, uint8_t channel,
                                             uint8_t type, uint32_t ID) {
    if (!running_.load()) {
        QVLogError("_consumerThread not running");
        return false;
    }
    if (!message) {
        QVLogError("message is nil");
        return false;
    }
    if (channel == QVChannelMessageSegment) {
        QVLogError("Channel %d (QVChannelMessageSegment) is reserved", channel);
        return false;
    }
    if (!message->markAsScheduled()) {
        QVLogError("message is already been scheduled to be sent");
        return false;
    }
    const uint64_t headerLength = message->headerLength();
    if (!message->makeMessageForChannelType(channel, type)) {
        // Nothing was prepended: the message is the caller's again.
        if (message->headerLength() == headerLength) message->setScheduled(false);
        QVLogError("failed to make message");
        return false;
    }
    uint64_t length = message->length();
    if (length + 4 >= 65535) {
        QVLogError("Message out of uint16 payload max size (%d Kb). Dropped.", length / 1024);
        return false;
    }
    if (ID != 0) message->setID(ID);

    bool queued = false;
    bool wasEmpty = false;
    bool sendHere = false;
    if (refusedByHook(*message)) {
        queueFullLog_.logError("send rign buffer full -> message dropped");
        return false;
    }
    // Held for an inline pass: a callback of the pass may drop every other reference.
    std::shared_ptr<QVTransmitter> self = isRootChannelMessage(*message) ? weak_from_this().lock() : nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (capacity_ != 0 && count_ < capacity_ - 1) {
            messageRing_[static_cast<size_t>((startIndex_ + count_) % capacity_)] = message;
            wasEmpty = count_ == 0;
            // Nothing queued and no pass taking messages: nothing can be ahead of this one.
            sendHere = wasEmpty && self && !passRunning_ && !cancelled_.load();
            if (sendHere) startPass();
            else if (wasEmpty) signalled_ = true;
            count_ += 1;
            queued_.store(count_, std::memory_order_relaxed);
            queued = true;
        }
    }
    if (!queued) {
        queueFullLog_.logError("send rign buffer full -> message dropped");
        return false;
    }
    if (sendHere) runInlinePass();
    else if (wasEmpty) messageArrived_.notify_one();
    return true;
}

void QVTransmitter::setRefuseHookForTesting(RefuseHook hook) {
    std::lock_guard<std::mutex> guard(refuseHookLock_);
    hasRefuseHook_.store(hook != nullptr);
    refuseHook_ = std::move(hook);
}

QV_HOT bool QVTransmitter::refusedByHook(const QVWriteData& message) const {
    if (!hasRefuseHook_.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> guard(refuseHookLock_);
    return refuseHook_ && refuseHook_(message);
}

void QVTransmitter::setMaxCoalescingWaitTime(uint64_t nanoseconds) {
    if (nanoseconds >= 10'000'000'000ULL) return;
    maxCoalescingWaitTime_.store(nanoseconds);
}

void QVTransmitter::setClock(std::shared_ptr<const Platform::Clock> clock) {
    std::lock_guard<std::mutex> guard(clockLock_);
    clock_ = clock ? std::move(clock) : realClock();
}

QV_HOT std::shared_ptr<const Platform::Clock> QVTransmitter::clock() const {
    std::lock_guard<std::mutex> guard(clockLock_);
    return clock_;
}

void QVTransmitter::stop() {
    if (cancelled_.exchange(true)) return;
    running_.store(false);
    {
        std::lock_guard<std::mutex> guard(lock_);
        roomWaited_ = false;
        signalled_ = true;
    }
    messageArrived_.notify_all();
    roomChanged_.notify_all();
}

void QVTransmitter::waitForCompany(const Platform::Clock& clock, Platform::Clock::TimePoint start,
                                   std::chrono::nanoseconds wait) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - start);
    if (elapsed >= wait) return;
    // A frozen test clock never counts the wait down: at most one whole wait of real time passes
    // before the caller looks at it again.
    const auto remaining = std::min(wait - std::max(elapsed, std::chrono::nanoseconds::zero()), wait);
    std::unique_lock<std::mutex> guard(lock_);
    messageArrived_.wait_for(guard, remaining, [this] { return signalled_ || cancelled_.load(); });
    signalled_ = false;
}

QV_HOT bool QVTransmitter::isRootChannelMessage(const QVWriteData& message) {
    return message.length() >= uint64_t(QVMessageHeaderLength) && message.bytes()[0] == QVChannelRoot;
}

QV_HOT uint64_t QVTransmitter::queueCount() const {
    return queued_.load(std::memory_order_relaxed);
}

bool QVTransmitter::waitUntilQueuedAtMost(uint64_t count, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> guard(lock_);
    while (count_ > count) {
        if (cancelled_.load()) return false;
        roomLevel_ = roomWaited_ ? std::max(roomLevel_, count) : count;
        roomWaited_ = true;
        if (roomChanged_.wait_until(guard, deadline) == std::cv_status::timeout) return count_ <= count;
    }
    return true;
}

QV_HOT bool QVTransmitter::tookQueueToRoomLevel() {
    if (!roomWaited_ || count_ > roomLevel_) return false;
    roomWaited_ = false;
    return true;
}

std::shared_ptr<QVWriteData> QVTransmitter::popMessage(uint64_t* left) {
    std::shared_ptr<QVWriteData> message;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (count_ > 0) {
            message = std::move(messageRing_[static_cast<size_t>(startIndex_)]);
            startIndex_ = (startIndex_ + 1) % capacity_;
            count_ -= 1;
            queued_.store(count_, std::memory_order_relaxed);
        }
        if (left) *left = count_;
        wake = tookQueueToRoomLevel();
    }
    if (wake) roomChanged_.notify_all();
    return message;
}

QV_HOT uint64_t QVTransmitter::popMessages(std::vector<std::shared_ptr<QVWriteData>>& out, uint64_t maxCount,
                                    uint64_t maxBytes, uint64_t* bytes) {
    uint64_t popped = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (popped < maxCount && count_ > 0) {
            std::shared_ptr<QVWriteData>& slot = messageRing_[static_cast<size_t>(startIndex_)];
            uint64_t length = slot ? slot->length() : 0;
            if (*bytes + length > maxBytes) break;
            *bytes += length;
            out.push_back(std::move(slot));
            startIndex_ = (startIndex_ + 1) % capacity_;
            count_ -= 1;
            popped += 1;
        }
        queued_.store(count_, std::memory_order_relaxed);
        wake = tookQueueToRoomLevel();
    }
    if (wake) roomChanged_.notify_all();
    return popped;
}
