#include "QVEventSourceStream.h"

#include "QVEventDestinationStream.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <cstring>

void QVEventSourceStream::appendLocked(QVEventStruct* event) {
    const uint32_t n = ack();
    event->header.sequenceIndex = n;
    *eventForSequenceIndex(n) = *event;
    if (uint64_t(length_) >= uint64_t(capacity_) - 1) {
        log_.logError("stream beyond capacity. dropping old events");
        ++sequenceIndex_;
    } else {
        ++length_;
    }
    placeSentinel();
}

void QVEventSourceStream::addEvent(QVEventStruct* event) {
    if (!event) {
        log_.logError("Trying to add nil event");
        return;
    }
    std::lock_guard guard(lock_);
    appendLocked(event);
}

std::shared_ptr<QVWriteData> QVEventSourceStream::writeDataAddingEventsCount(QVEventStruct* events, uint32_t count) {
    QVLogAssert(count > 0, "events count > 0");
    if (!events) {
        log_.logError("Trying to add nil event");
        return nullptr;
    }
    std::lock_guard guard(lock_);
    for (uint32_t i = 0; i < count; ++i) appendLocked(events + i);
    return payloadWriteData();
}

std::shared_ptr<QVWriteData> QVEventSourceStream::writeData() {
    std::lock_guard guard(lock_);
    return payloadWriteData();
}

bool QVEventSourceStream::applyAckLocked(uint32_t a) {
    if (sequenceIndex_ >= a) return true;
    const uint32_t maxAck = ack();
    if (maxAck >= a) {
        length_ -= int32_t(a - sequenceIndex_);
        sequenceIndex_ = a;
        return true;
    }
    log_.logError("ack (%d) is in the future? very weird... (maxAck:%d)", a, maxAck);
    return false;
}

bool QVEventSourceStream::updateWithAck(uint32_t a) {
    return updateWithAckEventsAckedEventsCount(a, nullptr, nullptr);
}

bool QVEventSourceStream::updateWithAckEventsAckedEventsCount(uint32_t a, QVEventStruct* eventsAcked,
                                                              uint32_t* eventsCount) {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) {
        log_.logInfo("tryLock failed");
        if (eventsCount) *eventsCount = 0;
        return false;
    }
    const uint32_t oldIndex = sequenceIndex_;
    const bool result = applyAckLocked(a);
    const uint32_t newIndex = sequenceIndex_;
    if (eventsAcked && eventsCount) {
        // Copied while the lock is held: later appends may reuse these slots at once.
        const uint32_t n = std::min(*eventsCount, newIndex - oldIndex);
        for (uint32_t i = 0; i < n; ++i) eventsAcked[i] = *eventForSequenceIndex(oldIndex + i);
        *eventsCount = n;
    } else if (eventsCount) {
        *eventsCount = 0;
    }
    return result;
}

std::optional<uint32_t> QVEventSourceStream::ackFromReadData(QVReadData& readData) {
    if (readData.length() != sizeof(uint32_t)) {
        log_.logError("Malformed ack, payloadLen:%d", readData.length());
        return std::nullopt;
    }
    return readData.consume32();
}

bool QVEventSourceStream::updateWithAckReadData(QVReadData& readData) {
    const auto a = ackFromReadData(readData);
    return a && updateWithAck(*a);
}

bool QVEventSourceStream::updateWithAckReadDataEventsAckedEventsCount(QVReadData& readData,
                                                                      QVEventStruct* eventsAcked,
                                                                      uint32_t* eventsCount) {
    const auto a = ackFromReadData(readData);
    if (!a) {
        if (eventsCount) *eventsCount = 0;
        return false;
    }
    return updateWithAckEventsAckedEventsCount(*a, eventsAcked, eventsCount);
}

bool QVEventSourceStream::ackWithDestinationStream(const QVEventDestinationStream& destination) {
    auto payload = destination.ackWriteData();
    auto read = payload ? QVReadData::readDataWithWriteData(*payload) : nullptr;
    return read && updateWithAckReadData(*read);
}
