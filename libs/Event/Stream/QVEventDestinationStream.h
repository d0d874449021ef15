#pragma once
// The receiving side: stores each incoming payload's records by number, keeps each event once,
// and hands them out in order. Used by one thread at a time (the receive path); no lock.
#include <Event/QVEventStream.h>

#include <CorvexKit/QVReadData.h>

class QVEventSourceStream;

class QVEventDestinationStream : public QVEventStream {
public:
    static std::shared_ptr<QVEventDestinationStream> eventStream() {
        return initWithCapacity<QVEventDestinationStream>(QVEventStreamDefaultCapacity);
    }

    // Takes an events payload: false (logged, nothing changed) when malformed; true otherwise,
    // also when it brings nothing new. New events are taken in order as far as the ring has room
    // (ack() counts only those): held events are never given up. A payload starting beyond ack()
    // restarts the ring at its first record once the ring is empty ("Dropping events"; while
    // events are held it is left for a re-send): numbers never received are never handed out.
    bool syncWithReadData(QVReadData& readData);
    // The next event (a ring slot, valid until the next sync), or null.
    const QVEventStruct* consumeEvent();
    // Syncs from the source's events payload (tests).
    bool syncWithSourceStream(QVEventSourceStream& source);

    const char* className() const override { return "QVEventDestinationStream"; }

private:
    friend class QVEventStream;
    using QVEventStream::QVEventStream;
};
