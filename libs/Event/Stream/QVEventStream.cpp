#include "QVEventStream.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

#include <cstring>

QVEventStream::QVEventStream(uint32_t capacity)
    // Value-initialised: a slot never written reads as zeros, never as stale memory.
    : events_(new QVEventStruct[capacity]()), capacity_(capacity) {
    placeSentinel();
}

bool QVEventStream::validCapacity(uint32_t capacity) {
    if (capacity == 0) {
        QVLogError("capacity is <= 0");
        return false;
    }
    if (capacity > QVEventStreamMaxCapacity) {
        QVLogError("capacity %u is above %u", capacity, QVEventStreamMaxCapacity);
        return false;
    }
    return true;
}

void QVEventStream::placeSentinel() {
    *eventForSequenceIndex(ack()) = QVEventEndSentinelEvent;
}

const QVEventStruct* QVEventStream::eventAtIndex(int64_t index) const {
    if (length_ == 0) return nullptr;
    if (index < 0 || index > length_) {
        log_.logError("index out of bounds[0, %d] is %d", length_, index);
        return nullptr;
    }
    return eventForSequenceIndex(sequenceIndex_ + uint32_t(index));
}

std::shared_ptr<QVWriteData> QVEventStream::ackWriteData() const {
    const uint32_t value = ack();
    return QVWriteData::writeDataWithBytesLength(&value, sizeof value);
}

std::shared_ptr<QVWriteData> QVEventStream::payloadWriteData() const {
    const uint64_t count = uint64_t(length_) + 1;
    auto data = QVWriteData::writeDataWithLength(count * sizeof(QVEventStruct));
    if (!data) return nullptr;
    uint8_t* out = data->bytes();
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(out + i * sizeof(QVEventStruct), eventForSequenceIndex(sequenceIndex_ + uint32_t(i)),
                    sizeof(QVEventStruct));
    if (!data->addHeader32(sequenceIndex_)) return nullptr;
    return data;
}

bool QVEventStream::isEqual(const QVEventStream& other) const {
    if (length_ != other.length_) return false;
    for (int32_t i = 0; i < length_; ++i) {
        const QVEventStruct* mine = eventAtIndex(i);
        const QVEventStruct* theirs = other.eventAtIndex(i);
        if (!mine && !theirs) {
            QVLogError("Both nil, makes no sense, we should never get here");
            continue;
        }
        if (!mine || !theirs) return false;
        if (std::memcmp(mine, theirs, sizeof(QVEventStruct)) != 0) return false;
    }
    return true;
}

std::string QVEventStream::description() const {
    return QVStringWithFormat("<%@:%p seq:%d #:%ld>", className(), static_cast<const void*>(this), sequenceIndex_,
                              long(length_));
}

std::string QVEventStream::debugDescription() const {
    std::string text = QVStringWithFormat("eventStream(seq:%d #:%d) : [ ", sequenceIndex_, length_);
    for (int32_t i = 0; length_ > 0 && i <= length_; ++i) {
        const QVEventStruct* e = eventAtIndex(i);
        if (!e) continue;
        if (e->header.type == QVEventTestCharType)
            text += QVStringWithFormat("(%c)", char(e->payload.character));
        else if (e->header.type == QVEventEndSentinel)
            text += "(end)";
        else
            text += "(?)";
    }
    return text + " ]";
}
