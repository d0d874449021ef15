#pragma once
// The channel-5 service: carries event records between tablet and Mac on the datagram lane,
// reliably and in order, with one source and one destination stream per connection (both start
// at 0 with every connect). Wire messages, integers in host order:
//   1 ack:    u32 the receiver's next expected number; message ID the same value
//   2 events: the source's events payload (u32 first number, the unacknowledged records, the
//             sentinel); message ID the sender's ack after appending
// Every events message repeats all unacknowledged events; a lost one is sent again only when no
// later one went out, and so is what stays unacknowledged through a quiet interval (no send and
// no ack in between: a lost last message, or an ack this side had to skip), at most 251 times in
// a row.
//
// Made with serverServiceWithChannel (the Mac) or clientServiceWithChannel (the tablet) and kept
// by its creator. Threads: connect and disconnect on the pulse thread, receive and loss hooks on
// a receive thread, sends from any thread (the main thread in the program). Incoming events,
// deliveries and connection notices reach observers on the main queue, in arrival order, each
// with its own copy of the record; willSendEvent runs on the sender's thread. Incoming events and
// connection notices share one queue, handed out in slices of QVEventServiceMainSlice; one
// observer call at a time: while an observer runs the main loop, no further event is handed out.
// Each received batch is acknowledged once, with the ack after its last events message.
#include <Event/QVEventDestinationStream.h>
#include <Event/QVEventNotificationCenter.h>
#include <Event/QVEventSourceStream.h>

#include <CorvexKit/QVService.h>

#include <Platform/Base/Timer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

enum : uint8_t {
    QVEventServiceAck = 1,
    QVEventServiceEvents = 2,
};

// Consecutive re-sends before re-sending stops until the next new send.
inline constexpr int64_t QVEventServiceMaxResends = 251;
// Checks for unacknowledged events with nothing sent or acknowledged since the last check; the
// first such check re-sends them.
inline constexpr std::chrono::milliseconds QVEventServiceQuietResendInterval{3000};
// Received records waiting for the main thread. Beyond them the receive path leaves events in the
// destination stream (held and acknowledged); a stream that is full too takes no more, and what it
// did not take is not acknowledged, so the peer sends it again. Nothing received is dropped.
inline constexpr uint64_t QVEventServiceMaxPendingEvents = 8192;
// From this many waiting records on, a move that follows a move of its own type replaces it
// (QVEventCoalesceMove): a flood of moves costs the main thread its last position, not every one.
inline constexpr uint64_t QVEventServiceCoalesceBacklog = 64;
// Main-thread time one turn of handing out received records may take; the rest follows in a
// later turn, behind whatever else the main queue holds.
inline constexpr std::chrono::milliseconds QVEventServiceMainSlice{5};

class QVEventService : public QVService {
public:
    QVEventService();
    ~QVEventService() override;

    // Stamps the records with their numbers in place and sends every unacknowledged event.
    // False (logged) when disconnected, without a stream, or when the lane refuses the datagram.
    bool sendEvent(QVEventStruct* event) { return sendEventsCount(event, 1); }
    bool sendEventsCount(QVEventStruct* events, uint32_t count);

    void addObserverForIncomingEventType(const std::shared_ptr<QVEventServiceObserver>& observer, uint8_t type);
    void removeObserverForIncomingEventType(const QVEventServiceObserver* observer, uint8_t type);
    void addObserverForOutgoingEventType(const std::shared_ptr<QVEventServiceObserver>& observer, uint8_t type);
    void removeObserverForOutgoingEventType(const QVEventServiceObserver* observer, uint8_t type);
    void addObserverForIncomingEventTypesCount(const std::shared_ptr<QVEventServiceObserver>& observer,
                                               const uint8_t* types, uint32_t count);
    void removeObserverForIncomingEventTypesCount(const QVEventServiceObserver* observer, const uint8_t* types,
                                                  uint32_t count);
    void addObserverForOutgoingEventTypesCount(const std::shared_ptr<QVEventServiceObserver>& observer,
                                               const uint8_t* types, uint32_t count);
    void removeObserverForOutgoingEventTypesCount(const QVEventServiceObserver* observer, const uint8_t* types,
                                                  uint32_t count);

    const QVEventNotificationCenter& incomingCenter() const { return *incomingCenter_; }
    const QVEventNotificationCenter& outgoingCenter() const { return *outgoingCenter_; }
    int64_t resendCount() const { return resendCount_.load(); }
    // The destination stream's ack, read under the lock the receive path holds; 0 while disconnected.
    uint32_t dstStreamAck() const;
    // Incoming events and connection notices waiting for the main thread.
    size_t pendingIncomingCount() const;
    // The current connection's streams; null while disconnected. The destination stream is the
    // receive path's: read it through dstStreamAck() while connected.
    std::shared_ptr<QVEventSourceStream> srcStream() const;
    std::shared_ptr<QVEventDestinationStream> dstStream() const;

    void didConnect() override;
    void didDisconnect() override;
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override;
    void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type) override;

    const char* className() const override { return "QVEventService"; }

protected:
    // Each datagram (events, new or re-sent, and acks) just before it is handed to the lane, with
    // its message type; empty here.
    virtual void willSendWriteDataType(QVWriteData& /*data*/, uint8_t /*type*/) {}

private:
    enum class Connection { connected, disconnected };
    void resendEvent();
    // Pulse thread, every QVEventServiceQuietResendInterval while connected.
    void quietResendTick();
    void stopQuietResendTimer();
    void sendAck(const std::shared_ptr<QVWriteData>& payload, uint32_t ack);
    // Posts the records to the main queue, where the center's observers get them in order.
    void fireEventNotificationCenter(std::shared_ptr<QVEventNotificationCenter> center,
                                     QVEventServiceSelector selector, std::vector<QVEventStruct> events);
    struct Incoming {
        enum class Kind : uint8_t { event, connected, disconnected };
        Kind kind = Kind::event;
        QVEventStruct event{};
    };
    void fireConnection(Connection connection);
    // Moves the destination stream's events into the incoming queue, as far as it has room (all:
    // every one); with streamsLock_ held.
    void takeReceivedLocked(bool all);
    // With incomingLock_ held.
    void enqueueIncomingLocked(const Incoming& item);
    void scheduleDrainLocked();
    // Main thread: hands out incoming items for at most QVEventServiceMainSlice.
    void drainIncoming();
    void deliverIncoming(const Incoming& item);
    // Syncs one events message under streamsLock_; false when it did not sync. *ack and
    // *ackPayload: the destination's ack afterwards.
    bool receiveEventsMessage(QVReadData& message, uint32_t* ack, std::shared_ptr<QVWriteData>* ackPayload);
    void receiveAckMessage(QVReadData& message);
    uint32_t sourceAck(const std::shared_ptr<QVEventSourceStream>& src) const;

    std::shared_ptr<QVEventNotificationCenter> outgoingCenter_;
    std::shared_ptr<QVEventNotificationCenter> incomingCenter_;
    std::atomic<int64_t> resendCount_{0};
    // Serialises building and sending events payloads (new and re-sent) with the connect and
    // disconnect hand-over, so no payload of an old stream goes out on a new connection.
    // Recursive: willSendEvent observers may send.
    std::recursive_mutex sendLock_;
    // Guards the two stream references; the receive path holds it while it syncs and posts, so a
    // connection notice follows every event received before it.
    mutable std::mutex streamsLock_;
    std::shared_ptr<QVEventSourceStream> srcStream_;
    std::shared_ptr<QVEventDestinationStream> dstStream_;
    // Received items waiting for the main thread; taken after streamsLock_ where both are held.
    mutable std::mutex incomingLock_;
    std::deque<Incoming> incoming_;
    bool drainScheduled_ = false;  // under incomingLock_
    // Events left in the destination stream while the incoming queue was full.
    std::atomic<bool> streamBacklog_{false};
    bool delivering_ = false;  // main thread
    // Bumped by every events message sent and every ack that acknowledged something.
    std::atomic<uint64_t> activity_{0};
    uint64_t activityAtLastTick_ = 0;  // pulse thread
    std::shared_ptr<Platform::Timer> quietResendTimer_;  // set on the pulse thread (connect, disconnect)
    // Newly acknowledged records, copied out of the source stream (ack path only).
    std::mutex eventsAckedLock_;
    std::vector<QVEventStruct> eventsAcked_ = std::vector<QVEventStruct>(QVEventStreamDefaultCapacity);
    QVLogThrottle log_{10};
};
