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

bool QVEventService::receiveEventsMessage(QVReadData& message, uint32_t* ack,
                                         std::shared_ptr<QVWriteData>* ackPayload) {
    std::lock_guard guard(streamsLock_);
    if (!dstStream_ || !dstStream_->syncWithReadData(message)) {
        log_.logError("_dstStream failed to sync");
        return false;
    }
    takeReceivedLocked(false);
    *ack = dstStream_->ack();
    *ackPayload = dstStream_->ackWriteData();
    return true;
}

void QVEventService::takeReceivedLocked(bool all) {
    bool left = false;
    {
        std::lock_guard guard(incomingLock_);
        while (const QVEventStruct* next = dstStream_->eventAtIndex(0)) {
            if (!all && incoming_.size() >= QVEventServiceMaxPendingEvents) {
                const Incoming& last = incoming_.back();
                const bool folds = last.kind == Incoming::Kind::event && last.event.header.type == next->header.type &&
                                   QVEventIsMove(next->header.type);
                if (!folds) {
                    left = true;
                    break;
                }
            }
            enqueueIncomingLocked({Incoming::Kind::event, *dstStream_->consumeEvent()});
        }
    }
    if (left && !streamBacklog_.load())
        log_.logError("Holding received events: %d wait for the main thread", QVEventServiceMaxPendingEvents);
    streamBacklog_.store(left);
}

void QVEventService::enqueueIncomingLocked(const Incoming& item) {
    if (item.kind == Incoming::Kind::event && incoming_.size() >= QVEventServiceCoalesceBacklog &&
        incoming_.back().kind == Incoming::Kind::event && QVEventCoalesceMove(incoming_.back().event, item.event))
        return;
    incoming_.push_back(item);
    scheduleDrainLocked();
}

size_t QVEventService::pendingIncomingCount() const {
    std::lock_guard guard(incomingLock_);
    return incoming_.size();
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
    // Acks are cumulative: the last one of the batch stands for all, also when a message brought
    // nothing new (the peer's ack may have been lost).
    std::shared_ptr<QVWriteData> ackPayload;
    uint32_t ack = 0;
    bool synced = false;
    for (const auto& message : messages) {
        if (!message) continue;
        switch (type) {
        case QVEventServiceEvents:
            // A malformed message ends the batch; the peer's next one repeats what follows it.
            if (!receiveEventsMessage(*message, &ack, &ackPayload)) {
                if (synced) sendAck(ackPayload, ack);
                return;
            }
            synced = true;
            break;
        case QVEventServiceAck: receiveAckMessage(*message); break;
        default: log_.logError("Unknown type: %d", int(type)); break;
        }
    }
    if (synced) sendAck(ackPayload, ack);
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
    Platform::RunLoop::main().post([weakSelf, center = std::move(center), selector, events = std::move(events)] {
        auto self = std::static_pointer_cast<QVEventService>(weakSelf.lock());
        if (!self) return;
        for (const QVEventStruct& event : events) center->notifyObserversOfEventSelectorSender(&event, selector, *self);
    });
}

void QVEventService::fireConnection(Connection connection) {
    std::lock_guard guard(incomingLock_);
    incoming_.push_back({connection == Connection::connected ? Incoming::Kind::connected : Incoming::Kind::disconnected});
    scheduleDrainLocked();
}

void QVEventService::scheduleDrainLocked() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    std::weak_ptr<QVService> weakSelf = weak_from_this();
    Platform::RunLoop::main().post([weakSelf] {
        if (auto self = std::static_pointer_cast<QVEventService>(weakSelf.lock())) self->drainIncoming();
    });
}

void QVEventService::drainIncoming() {
    // An observer runs the main loop inside a delivery: that delivery goes on after it, in order.
    if (delivering_) return;
    delivering_ = true;
    const auto deadline = std::chrono::steady_clock::now() + QVEventServiceMainSlice;
    for (;;) {
        Incoming item;
        {
            std::lock_guard guard(incomingLock_);
            if (incoming_.empty()) {
                drainScheduled_ = false;
                break;
            }
            item = incoming_.front();
            incoming_.pop_front();
        }
        if (streamBacklog_.load()) {
            std::lock_guard guard(streamsLock_);
            if (dstStream_) takeReceivedLocked(false);
            else streamBacklog_.store(false);
        }
        deliverIncoming(item);
        if (std::chrono::steady_clock::now() >= deadline) {
            std::lock_guard guard(incomingLock_);
            drainScheduled_ = false;
            if (!incoming_.empty()) scheduleDrainLocked();
            break;
        }
    }
    delivering_ = false;
}

void QVEventService::deliverIncoming(const Incoming& item) {
    if (item.kind == Incoming::Kind::event) {
        incomingCenter_->notifyObserversOfEventSelectorSender(&item.event, QVEventServiceSelector::didReceiveEvent,
                                                              *this);
        return;
    }
    for (const auto& observer : incomingCenter_->allObservers()) {
        if (item.kind == Incoming::Kind::connected)
            observer->eventServiceDidConnect(*this);
        else
            observer->eventServiceDidDisconnect(*this);
    }
}

// --- Connection ---

void QVEventService::didConnect() {
    QVLogInfo("");
    std::lock_guard send(sendLock_);
    std::lock_guard guard(streamsLock_);
    if (dstStream_) takeReceivedLocked(true);
    streamBacklog_.store(false);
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
    // Every event received reaches the observers before the notice: a release among them too.
    if (dstStream_) takeReceivedLocked(true);
    streamBacklog_.store(false);
    srcStream_.reset();
    dstStream_.reset();
    if (quietResendTimer_) quietResendTimer_->invalidate();
    quietResendTimer_.reset();
    fireConnection(Connection::disconnected);
}
