#pragma once
// The datagram receiver's core: fed with the datagrams of one receive session, it puts the
// packets in ascending number order, drops duplicates, late packets and packets numbered beyond
// the receive window, splits the packets into messages and rejoins messages that the peer cut
// into channel-1 segments. No socket, no clock: QVDgramReceiver reads the socket into its slots.
//
// Packet numbers wrap at 2^32 and are compared as serial numbers against the highest number
// accepted so far; a packet more than receiveWindow ahead of it moves nothing, so a forged
// far-ahead number cannot make the genuine packets after it look late. Messages are views into
// the core's own packet slots, valid until endReceiveSession. Thread: one receive thread.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QVDgramReceiverCore {
public:
    static constexpr uint64_t messagesPerPacket = 100;  // message list: 100 x sessionCapacity
    static constexpr uint64_t pendingSegmentsCapacity = 50;
    // Widest jump ahead a packet may make: the received book's capacity. A book could not
    // describe a wider one anyway (its encoding stops at 40,000 numbers).
    static constexpr uint32_t receiveWindow = 30000;

    // recvSeqNumber: the number taken as already accepted; the lane starts at 0, so the peer's
    // first packet (number 1) is in order.
    QVDgramReceiverCore(uint64_t packetLength, uint64_t sessionCapacity, uint32_t recvSeqNumber = 0);
    ~QVDgramReceiverCore();
    QVDgramReceiverCore(const QVDgramReceiverCore&) = delete;
    QVDgramReceiverCore& operator=(const QVDgramReceiverCore&) = delete;

    // --- Filling a session ---
    // Forgets the datagrams taken so far (a new session, or a failed one).
    void resetDatagrams();
    // Datagrams this session may still take.
    uint64_t room() const { return sessionCapacity_ - slotsUsed_; }
    // Where the k-th datagram from now is to be read (k below room()); packetLength() bytes.
    uint8_t* slot(uint64_t k) { return packetDataCache_.data() + (slotsUsed_ + k) * packetMaxLength_; }
    uint64_t packetLength() const { return packetMaxLength_; }
    // Takes the datagram read into slot(0), of its real length n (longer than packetLength()
    // when the socket cut it). Every datagram takes a slot; a malformed one (8 bytes or fewer,
    // or too long) is counted and dropped with a throttled line. False when dropped.
    bool takeDatagram(uint64_t n);
    // Copies a datagram into the next slot and takes it; false when dropped or no room.
    bool takeDatagramBytes(std::span<const uint8_t> datagram);
    bool hasDatagrams() const { return !sessionPackets_.empty(); }
    size_t datagramCount() const { return sessionPackets_.size(); }

    // --- The session ---
    struct Session {
        uint64_t ID = 0;
        std::span<const std::shared_ptr<QVReadData>> packets;   // valid, ascending
        std::span<const std::shared_ptr<QVReadData>> messages;  // complete, in order
    };
    // Orders, splits and rejoins what was taken, then opens the session.
    Session processSession();
    // The same over whole datagrams in arrival order (at most the session's capacity).
    Session beginSessionWithDatagrams(std::span<const std::span<const uint8_t>> datagrams);
    // Ends the open session: its messages' memory becomes invalid. Pending pieces survive.
    void endReceiveSession(uint64_t sessionID);

    uint32_t recvSeqNumber() const { return recvSeqNumber_; }
    uint64_t duplicatePacketsCount() const { return duplicatePacketsCount_; }
    uint64_t outOfSessionPacketsCount() const { return outOfSessionPacketsCount_; }
    uint64_t outOfWindowPacketsCount() const { return outOfWindowPacketsCount_; }
    uint64_t invalidPacketsCount() const { return invalidPacketsCount_; }
    uint64_t pendingSegmentsCount() const { return pendingSegments_.size(); }
    // A datagram that held no packet (an empty one): counted and logged like a malformed one.
    void dropEmptyDatagram();

private:
    void selectValidPackets();
    void collectMessages();
    void rejoinMessages();
    void addFinalMessage(std::shared_ptr<QVReadData> message);
    std::shared_ptr<QVReadData> copyMessageByReassembledPendingSegments() const;

    const uint64_t packetMaxLength_;
    const uint64_t sessionCapacity_;
    uint32_t recvSeqNumber_ = 0;
    uint64_t sessionID_ = 0;
    bool sessionDidBegin_ = false;
    uint64_t slotsUsed_ = 0;  // datagrams taken this session, valid or not
    std::vector<uint8_t> packetDataCache_;
    std::vector<std::shared_ptr<QVReadData>> sessionPackets_;
    std::vector<std::shared_ptr<QVReadData>> orderedPackets_;
    std::vector<std::shared_ptr<QVReadData>> outOfOrderPackets_;
    std::vector<std::shared_ptr<QVReadData>> finalPackets_;
    std::vector<std::shared_ptr<QVReadData>> sessionMessages_;
    std::vector<std::shared_ptr<QVReadData>> pendingSegments_;
    std::vector<std::shared_ptr<QVReadData>> finalMessages_;
    uint64_t duplicatePacketsCount_ = 0;
    uint64_t outOfSessionPacketsCount_ = 0;
    uint64_t outOfWindowPacketsCount_ = 0;
    uint64_t invalidPacketsCount_ = 0;
    // A peer can send malformed or forged datagrams at line rate: their lines are bounded.
    QVLogThrottle invalidPacketLog_;
    QVLogThrottle parseFailureLog_;
    QVLogThrottle windowLog_;
    QVLogThrottle capacityLog_;
};
