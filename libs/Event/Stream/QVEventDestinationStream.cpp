#include "QVEventDestinationStream.h"

#include "QVEventSourceStream.h"

#include <algorithm>
#include <cstring>

bool QVEventDestinationStream::syncWithReadData(QVReadData& readData) {
    constexpr uint64_t size = sizeof(QVEventStruct);
    const uint64_t total = readData.length();
    if (total < sizeof(uint32_t)) {
        log_.logError("Malformed read data, payloadLen:%d extra:%d (QVEventStruct size:%d)", total, total, size);
        return false;
    }
    const uint32_t first = readData.consume32();
    const uint64_t payloadLength = readData.length();
    const uint64_t n = payloadLength / size;
    if (payloadLength % size != 0) {
        log_.logError("Malformed read data, payloadLen:%d extra:%d (QVEventStruct size:%d)", payloadLength,
                      payloadLength % size, size);
        return false;
    }
    if (n == 0) {
        log_.logError("eventsCount == 0");
        return false;
    }
    // The incoming sentinel's number (the sender's ack), without 32-bit wrap.
    const uint64_t end = uint64_t(first) + n - 1;
    if (end > UINT32_MAX) {
        log_.logError("Malformed read data, first:%u eventsCount:%u ends past the last sequence number", first, n);
        return false;
    }
    if (end <= ack()) return true;  // nothing new: a duplicate or a late datagram
    const uint8_t* records = readData.bytes();
    const auto* last = records + (n - 1) * size;
    if (last[offsetof(QVEventHeader, type)] != QVEventEndSentinel)
        log_.logError("incoming last event doesnt contain end sentinel");
    if (first > ack()) {
        if (length_ > 0) {
            // A gap cannot be held in the ring: the payload waits, unacknowledged, until the
            // events before it have been handed out.
            log_.logError("Holding events: a payload from #%u waits for %d events to be handed out", first, length_);
            readData.consumeBytes(payloadLength);
            return true;
        }
        // The sender gave up events at its capacity: start over at the payload's first record
        // rather than hand out the numbers in between, which were never received.
        log_.logError("Dropping events");
        sequenceIndex_ = first;
        length_ = 0;
    }
    // Only what fits is taken (and so acknowledged): the held events are never given up, and
    // the peer's next payload repeats the rest.
    const uint32_t from = ack();
    const uint64_t fresh = end - from;
    const uint64_t room = uint64_t(capacity_) - 1 - uint64_t(length_);
    const uint64_t taken = std::min(fresh, room);
    if (taken < fresh)
        log_.logError("Taking %d of %d new events, %d wait to be handed out", taken, fresh, length_);
    for (uint64_t i = 0; i < taken; ++i)
        std::memcpy(eventForSequenceIndex(uint32_t(from + i)), records + (uint64_t(from - first) + i) * size, size);
    length_ += int32_t(taken);
    // A peer's last record need not be a sentinel; ours always follows the held records.
    placeSentinel();
    readData.consumeBytes(payloadLength);
    return true;
}

const QVEventStruct* QVEventDestinationStream::consumeEvent() {
    if (length_ < 1) return nullptr;
    const QVEventStruct* event = eventAtIndex(0);
    if (!event) {
        log_.logError("weird (length > 0) but no event at index 0");
        return nullptr;
    }
    ++sequenceIndex_;
    --length_;
    return event;
}

bool QVEventDestinationStream::syncWithSourceStream(QVEventSourceStream& source) {
    auto payload = source.writeData();
    auto read = payload ? QVReadData::readDataWithWriteData(*payload) : nullptr;
    return read && syncWithReadData(*read);
}
