#include "QVChannel.h"

#include <CorvexKit/QVMessageInfo.h>

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVChannel> QVChannel::channelWithNumberNameDriver(uint8_t number, std::string name,
                                                                  std::shared_ptr<QVChannelDriver> driver) {
    if (number == QVChannelRoot) {
        QVLogError("channel zero is reserved");
        return nullptr;
    }
    if (number >= QVNumberOfChannels) {
        QVLogError("channel %d is not valid", number);
        return nullptr;
    }
    if (!driver) {
        QVLogError("driver is nil");
        return nullptr;
    }
    return std::make_shared<QVChannel>(Token{}, number, std::move(name), std::move(driver));
}

QVChannel::QVChannel(Token, uint8_t number, std::string name, std::shared_ptr<QVChannelDriver> driver)
    : number_(number), name_(std::move(name)), driver_(std::move(driver)) {}

bool QVChannel::streamSendMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                           QVError* error) {
    // The caller's own reference: the host may replace its cache meanwhile.
    auto runTime = driver_->streamRunTime();
    return runTime && runTime->sendMessageChannelTypeIDError(message, number_, type, 0, error);
}

bool QVChannel::streamWaitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) {
    auto runTime = driver_->streamRunTime();
    return runTime && runTime->waitUntilSendQueueHoldsAtMost(count, timeout);
}

bool QVChannel::dgramSendMessageTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t type, uint32_t ID,
                                            QVError* error) {
    auto runTime = driver_->dgramRunTime();
    return runTime && runTime->sendMessageChannelTypeIDError(message, number_, type, ID, error);
}

void QVChannel::tellDelegateAndAnnounce(void (QVChannelDelegate::*tell)(QVChannel&)) {
    if (auto delegate = delegate_.get()) ((*delegate).*tell)(*this);
    willChangeValueForKey("connected");
    didChangeValueForKey("connected");
}

void QVChannel::didConnect() {
    if (auto delegate = delegate_.get()) delegate->channelDidConnect(*this);
    releaseHeld();
    willChangeValueForKey("connected");
    didChangeValueForKey("connected");
}

void QVChannel::didDisconnect() {
    {
        std::lock_guard lock(heldMutex_);
        announced_.store(false);
        held_.clear();
        heldMessages_ = 0;
        heldBytes_ = 0;
    }
    tellDelegateAndAnnounce(&QVChannelDelegate::channelDidDisconnect);
}

void QVChannel::releaseHeld() {
    const auto stream = driver_->streamRunTime();
    const auto dgram = driver_->dgramRunTime();
    for (;;) {
        std::vector<HeldBatch> batches;
        {
            std::lock_guard lock(heldMutex_);
            if (held_.empty()) {
                announced_.store(true);
                return;
            }
            batches.swap(held_);
            heldMessages_ = 0;
            heldBytes_ = 0;
        }
        // Arrivals meanwhile are held behind these, so the order is kept.
        for (const HeldBatch& batch : batches) {
            const auto from = batch.runTime.lock();
            if (!from || from != (batch.stream ? stream : dgram)) continue;  // an earlier session's
            deliver(batch.stream, batch.messages, batch.type);
        }
    }
}

bool QVChannel::holdBeforeConnect(bool stream, QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t type) {
    if (announced_.load(std::memory_order_acquire)) return false;
    // Only the current session's early messages wait; anything else goes where it always went.
    const auto current = stream ? driver_->streamRunTime() : driver_->dgramRunTime();
    if (current.get() != &runTime || !driver_->isConnected()) return false;
    std::lock_guard lock(heldMutex_);
    if (announced_.load()) return false;
    uint64_t bytes = 0;
    for (const auto& message : messages) bytes += message ? message->length() : 0;
    if (heldMessages_ + messages.size() > maxHeldMessages || heldBytes_ + bytes > maxHeldBytes) {
        heldLog_.logError("%@ dropped %d messages of type %d received before it connected", name_, messages.size(),
                          type);
        return true;
    }
    HeldBatch batch{stream, type, runTime.weak_from_this(), {}};
    batch.messages.reserve(messages.size());
    for (const auto& message : messages)
        if (message) batch.messages.push_back(message->copy());
    heldMessages_ += messages.size();
    heldBytes_ += bytes;
    held_.push_back(std::move(batch));
    return true;
}

void QVChannel::deliver(bool stream, QVReceivedMessages messages, uint8_t type) {
    auto delegate = delegate_.get();
    if (!delegate) return;
    if (stream)
        delegate->channelStreamDidReceiveMessagesType(*this, messages, type);
    else
        delegate->channelDgramDidReceiveMessagesType(*this, messages, type);
}

size_t QVChannel::heldMessageCount() const {
    std::lock_guard lock(heldMutex_);
    return heldMessages_;
}

void QVChannel::dgramRunTimeDidReceiveMessagesChannelType(QVSocketRunTime& runTime, QVReceivedMessages messages,
                                                          uint8_t, uint8_t type) {
    if (!holdBeforeConnect(false, runTime, messages, type)) deliver(false, messages, type);
}

void QVChannel::streamRunTimeDidReceiveMessagesChannelType(QVSocketRunTime& runTime, QVReceivedMessages messages,
                                                           uint8_t, uint8_t type) {
    if (!holdBeforeConnect(true, runTime, messages, type)) deliver(true, messages, type);
}

void QVChannel::dgramRunTimeDidLoseMessagesWithIDCountChannelType(QVSocketRunTime&, const uint32_t* IDs,
                                                                  uint64_t count, uint8_t, uint8_t type) {
    if (auto delegate = delegate_.get()) delegate->channelDgramDidLoseMessagesWithIDCountType(*this, IDs, count, type);
}

std::string QVChannel::description() const {
    return QVStringWithFormat("<%@:%p %@>", "QVChannel", static_cast<const void*>(this), name_);
}
