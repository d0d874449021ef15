#include "QVEventService.h"

#include "QVEventThreadSlice.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Platform/Base/RunLoop.h>

QVEventService::QVEventService()
    : outgoingCenter_(std::make_shared<QVEventNotificationCenter>()),
      incomingCenter_(std::make_shared<QVEventNotificationCenter>()) {}

QVEventService::~QVEventService() {
    stopQuietResendTimer();
}

std::shared_ptr<QVEventSourceStream> QVEventService::srcStream() const {
    std::lock_guard guard(streamsLock_);
    return srcStream_;
}

std::shared_ptr<QVEventDestinationStream> QVEventService::dstStream() const {
    std::lock_guard guard(streamsLock_);
    return dstStream_;
}

uint32_t QVEventService::dstStreamAck() const {
    std::lock_guard guard(streamsLock_);
    return dstStream_ ? dstStream_->ack() : 0;
}

uint32_t QVEventService::sourceAck(const std::shared_ptr<QVEventSourceStream>& src) const {
    // Acks move sequenceIndex and length together on the receive thread.
    src->lock();
    const uint32_t ack = src->ack();
    src->unlock();
    return ack;
}

// --- Observers ---

void QVEventService::addObserverForIncomingEventType(const std::shared_ptr<QVEventServiceObserver>& observer,
                                                     uint8_t type) {
    incomingCenter_->addObserverForEventType(observer, type);
}

void QVEventService::removeObserverForIncomingEventType(const QVEventServiceObserver* observer, uint8_t type) {
    incomingCenter_->removeObserverForEventType(observer, type);
}

void QVEventService::addObserverForOutgoingEventType(const std::shared_ptr<QVEventServiceObserver>& observer,
                                                     uint8_t type) {
    outgoingCenter_->addObserverForEventType(observer, type);
}

void QVEventService::removeObserverForOutgoingEventType(const QVEventServiceObserver* observer, uint8_t type) {
    outgoingCenter_->removeObserverForEventType(observer, type);
}

void QVEventService::addObserverForIncomingEventTypesCount(const std::shared_ptr<QVEventServiceObserver>& observer,
                                                           const uint8_t* types, uint32_t count) {
    for (uint32_t i = 0; types && i < count; ++i) addObserverForIncomingEventType(observer, types[i]);
}

void QVEventService::removeObserverForIncomingEventTypesCount(const QVEventServiceObserver* observer,
                                                              const uint8_t* types, uint32_t count) {
    for (uint32_t i = 0; types && i < count; ++i) removeObserverForIncomingEventType(observer, types[i]);
}

void QVEventService::addObserverForOutgoingEventTypesCount(const std::shared_ptr<QVEventServiceObserver>& observer,
                                                           const uint8_t* types, uint32_t count) {
    for (uint32_t i = 0; types && i < count; ++i) addObserverForOutgoingEventType(observer, types[i]);
}

void QVEventService::removeObserverForOutgoingEventTypesCount(const QVEventServiceObserver* observer,
                                                              const uint8_t* types, uint32_t count) {
    for (uint32_t i = 0; types && i < count; ++i) removeObserverForOutgoingEventType(observer, types[i]);
}

// --- Sending ---

bool QVEventService::sendEventsCount(QVEventStruct* events, uint32_t count) {
    if (!channel() || !channel()->isConnected()) {
        log_.logError("Cannot send events, channel is disconnected");
        return false;
    }
    std::lock_guard send(sendLock_);
    resendCount_.store(0);
    auto src = srcStream();
    if (!src) {
        log_.logError("_srcStream is nil");
        return false;
    }
    auto wdata = src->writeDataAddingEventsCount(events, count);
    if (!wdata) {
        log_.logError("wdata is nil");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        outgoingCenter_->notifyObserversOfEventSelectorSender(events + i, QVEventServiceSelector::willSendEvent, *this);
    willSendWriteDataType(*wdata, QVEventServiceEvents);
    activity_.fetch_add(1);
    QVError error;
    if (!dgramSendMessageTypeIDError(wdata, QVEventServiceEvents, sourceAck(src), &error)) {
        log_.logError("send failed err:%@", error);
        return false;
    }
    return true;
}

void QVEventService::resendEvent() {
    std::lock_guard send(sendLock_);
    if (resendCount_.load() >= QVEventServiceMaxResends) {
        log_.logError("I've tried to resend already enough times, will stop now.");
        return;
    }
    resendCount_.fetch_add(1);
    auto src = srcStream();
    auto wdata = src ? src->writeData() : nullptr;
    if (!wdata) {
        log_.logError("wdata is nil");
        return;
    }
    willSendWriteDataType(*wdata, QVEventServiceEvents);
    activity_.fetch_add(1);
    QVError error;
    if (!dgramSendMessageTypeIDError(wdata, QVEventServiceEvents, sourceAck(src), &error))
        log_.logError("send failed err:%@", error);
}

void QVEventService::quietResendTick() {
    // A lost message is reported only through later packets, a re-send the lane refused is not
    // tried again, and an ack skipped on a busy stream is made up only by the next one: after the
    // last message none of these may come.
    const uint64_t activity = activity_.load();
    if (activity != activityAtLastTick_) {
        activityAtLastTick_ = activity;
        return;
    }
    if (!channel() || !channel()->isConnected() || resendCount_.load() >= QVEventServiceMaxResends) return;
    auto src = srcStream();
    if (!src) return;
    src->lock();
    const bool unacknowledged = src->length() > 0;
    src->unlock();
    if (!unacknowledged) return;
    QVLogInfo("Resending unacknowledged events after a quiet interval");
    resendEvent();
}

void QVEventService::stopQuietResendTimer() {
    std::lock_guard send(sendLock_);
    if (quietResendTimer_) quietResendTimer_->invalidate();
    quietResendTimer_.reset();
}

void QVEventService::sendAck(const std::shared_ptr<QVWriteData>& payload, uint32_t ack) {
    QVError error;
    if (payload) willSendWriteDataType(*payload, QVEventServiceAck);
    if (!payload || !dgramSendMessageTypeIDError(payload, QVEventServiceAck, ack, &error))
        log_.logError("failed to send ack err:%@", error);
}

// --- Receiving ---

bool QVEventService::receiveEventsMessage(QVReadData& message) {
    std::shared_ptr<QVWriteData> ackPayload;
    uint32_t ack = 0;
    {
        std::lock_guard guard(streamsLock_);
        if (!dstStream_ || !dstStream_->syncWithReadData(message)) {
            log_.logError("_dstStream failed to sync");
            return false;
        }
        ack = dstStream_->ack();
        ackPayload = dstStream_->ackWriteData();
        std::vector<QVEventStruct> received;
        while (const QVEventStruct* event = dstStream_->consumeEvent()) received.push_back(*event);
        if (!received.empty()) {
            // Bounded work queued on the main loop: beyond it the peer's events are given up.
            if (pendingEvents_.load() + received.size() > QVEventServiceMaxPendingEvents) {
                log_.logError("Dropping events: %d received while %d wait for the main queue", received.size(),
                              pendingEvents_.load());
            } else {
                pendingEvents_.fetch_add(received.size());
                fireEventNotificationCenter(incomingCenter_, QVEventServiceSelector::didReceiveEvent,
                                            std::move(received));
            }
        }
    }
    // Also when the message brought nothing new: the peer's ack may have been lost.
    sendAck(ackPayload, ack);
    return true;
}

void QVEventService::receiveAckMessage(QVReadData& message) {
    auto src = srcStream();
    if (!src) return;
    std::vector<QVEventStruct> acked;
    {
        std::lock_guard guard(eventsAckedLock_);
        uint32_t count = uint32_t(eventsAcked_.size());
        src->updateWithAckReadDataEventsAckedEventsCount(message, eventsAcked_.data(), &count);
        if (count == 0) return;
        acked.assign(eventsAcked_.begin(), eventsAcked_.begin() + count);
    }
    activity_.fetch_add(1);
    fireEventNotificationCenter(outgoingCenter_, QVEventServiceSelector::didDeliverEvent, std::move(acked));
}

void QVEventService::dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    QVRequestShortSchedulerSlice();
    for (const auto& message : messages) {
        if (!message) continue;
        switch (type) {
        case QVEventServiceEvents:
            // A malformed message ends the batch unacknowledged; the peer's next one repeats it.
            if (!receiveEventsMessage(*message)) return;
            break;
        case QVEventServiceAck: receiveAckMessage(*message); break;
        default: log_.logError("Unknown type: %d", int(type)); break;
        }
    }
}

void QVEventService::dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type) {
    QVLogAssertText(count > 0, "count > 0", "");
    if (count == 0 || !IDs) return;
    const uint32_t last = IDs[count - 1];
    if (type == QVEventServiceAck) {
        std::shared_ptr<QVWriteData> payload;
        {
            std::lock_guard guard(streamsLock_);
            // An ack overtaken by a newer one is not repeated.
            if (!dstStream_ || dstStream_->ack() != last) return;
            payload = dstStream_->ackWriteData();
        }
        QVLogInfo("Resending event stream");
        sendAck(payload, last);
    } else if (type == QVEventServiceEvents) {
        auto src = srcStream();
        // A later events message carries the same events already.
        if (!src || sourceAck(src) != last) return;
        QVLogInfo("Resending event stream");
        resendEvent();
    }
}

// --- Main queue ---

void QVEventService::fireEventNotificationCenter(std::shared_ptr<QVEventNotificationCenter> center,
                                                 QVEventServiceSelector selector, std::vector<QVEventStruct> events) {
    std::weak_ptr<QVService> weakSelf = weak_from_this();
    const bool incoming = selector == QVEventServiceSelector::didReceiveEvent;
    Platform::RunLoop::main().post([weakSelf, center = std::move(center), selector, events = std::move(events),
                                    incoming] {
        auto self = std::static_pointer_cast<QVEventService>(weakSelf.lock());
        if (incoming && self) self->pendingEvents_.fetch_sub(events.size());
        if (!self) return;
        for (const QVEventStruct& event : events) center->notifyObserversOfEventSelectorSender(&event, selector, *self);
    });
}

void QVEventService::fireConnection(Connection connection) {
    std::weak_ptr<QVService> weakSelf = weak_from_this();
    Platform::RunLoop::main().post([weakSelf, connection] {
        auto self = std::static_pointer_cast<QVEventService>(weakSelf.lock());
        if (!self) return;
        for (const auto& observer : self->incomingCenter_->allObservers()) {
            if (connection == Connection::connected)
                observer->eventServiceDidConnect(*self);
            else
                observer->eventServiceDidDisconnect(*self);
        }
    });
}

// --- Connection ---

void QVEventService::didConnect() {
    QVLogInfo("");
    std::lock_guard send(sendLock_);
    std::lock_guard guard(streamsLock_);
    srcStream_ = QVEventSourceStream::eventStream();
    dstStream_ = QVEventDestinationStream::eventStream();
    if (quietResendTimer_) quietResendTimer_->invalidate();
    std::weak_ptr<QVService> weakSelf = weak_from_this();
    quietResendTimer_ = QVSocketRunTime::pulseThread().runLoop().scheduleTimer(
        QVEventServiceQuietResendInterval, true, [weakSelf](Platform::Timer& timer) {
            auto self = std::static_pointer_cast<QVEventService>(weakSelf.lock());
            if (!self) return timer.invalidate();
            self->quietResendTick();
        });
    fireConnection(Connection::connected);
}

void QVEventService::didDisconnect() {
    QVLogInfo("");
    std::lock_guard send(sendLock_);
    std::lock_guard guard(streamsLock_);
    srcStream_.reset();
    dstStream_.reset();
    if (quietResendTimer_) quietResendTimer_->invalidate();
    quietResendTimer_.reset();
    fireConnection(Connection::disconnected);
}
