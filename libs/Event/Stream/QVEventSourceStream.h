#pragma once
// The sending side: keeps every event sent until the peer acknowledges it; every payload carries
// all of them. Shared between threads: appends and payloads take the lock (main thread, loss
// re-sends), acks only try it (the receive thread never waits for the main thread).
#include <Event/QVEventStream.h>

#include <CorvexKit/QVReadData.h>

class QVEventDestinationStream;

class QVEventSourceStream : public QVEventStream {
public:
    static std::shared_ptr<QVEventSourceStream> eventStream() {
        return initWithCapacity<QVEventSourceStream>(QVEventStreamDefaultCapacity);
    }

    // Stamps the record with its number, then keeps a copy; at capacity the oldest is dropped.
    void addEvent(QVEventStruct* event);
    // Appends count consecutive records (each stamped in place) and returns the events payload;
    // null for a null pointer.
    std::shared_ptr<QVWriteData> writeDataAddingEventsCount(QVEventStruct* events, uint32_t count);
    std::shared_ptr<QVWriteData> writeDataAddingEvent(QVEventStruct* event) {
        return writeDataAddingEventsCount(event, 1);
    }
    // The events payload of what is held.
    std::shared_ptr<QVWriteData> writeData();

    // Applies the peer's ack: true for an old, repeated or new ack, false (logged) for one beyond
    // what was sent, and false when the lock is busy ("tryLock failed"; the next ack makes up).
    bool updateWithAck(uint32_t ack);
    bool updateWithAckReadData(QVReadData& readData);
    // The same, copying the newly acknowledged records (at most *eventsCount) into eventsAcked
    // while the lock is held; *eventsCount becomes the number copied.
    bool updateWithAckEventsAckedEventsCount(uint32_t ack, QVEventStruct* eventsAcked, uint32_t* eventsCount);
    bool updateWithAckReadDataEventsAckedEventsCount(QVReadData& readData, QVEventStruct* eventsAcked,
                                                     uint32_t* eventsCount);
    // Applies the destination's ack payload (tests).
    bool ackWithDestinationStream(const QVEventDestinationStream& destination);

    const char* className() const override { return "QVEventSourceStream"; }

private:
    friend class QVEventStream;
    using QVEventStream::QVEventStream;
    void appendLocked(QVEventStruct* event);
    bool applyAckLocked(uint32_t ack);
    // The ack of a 4-byte payload; nullopt (logged) for any other length.
    std::optional<uint32_t> ackFromReadData(QVReadData& readData);
};
