#pragma once
// Reads the datagram lane's packets in receive sessions: waits for one packet, drains what else
// is waiting without waiting again (at most sessionCapacity packets), puts the packets in ascending number order,
// drops duplicates and late ones, splits them into messages and rejoins messages that the peer
// cut into channel-1 segments. Messages are views into the receiver's own packet slots, valid
// until endReceiveSession. Malformed datagrams (too short, too long) are dropped and logged; the
// session goes on. Thread: used by one receive thread only.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/QVError.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Domain "QVDgramReceiver".
inline constexpr long QVDgramReceiverInvalidPacketSizeError = 2001;  // "invalid packet size"
inline constexpr long QVDgramReceiverNilMessageError = 3001;         // "recv message is nil"

class QVDgramReceiver {
public:
    static constexpr uint64_t defaultPacketLength = 1436;
    static constexpr uint64_t defaultSessionCapacity = 100;
    static constexpr uint64_t messagesPerPacket = 100;  // message list: 100 x sessionCapacity
    static constexpr uint64_t pendingSegmentsCapacity = 50;

    // socket may be null for beginSessionWithDatagrams only.
    QVDgramReceiver(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t sessionCapacity);
    ~QVDgramReceiver();
    QVDgramReceiver(const QVDgramReceiver&) = delete;
    QVDgramReceiver& operator=(const QVDgramReceiver&) = delete;

    // Receives one session from the socket. Out: session number (required), the valid packets
    // in ascending order and the complete messages in order (both optional). False with the
    // error when receiving failed; nothing of that session is delivered.
    bool beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
        uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
        const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount, QVError* error = nullptr);
    // The same over datagrams already received, in arrival order (at most sessionCapacity
    // are taken); for tests and fuzzing.
    bool beginSessionWithDatagrams(std::span<const std::span<const uint8_t>> datagrams, uint64_t* sessionID,
                                   const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
                                   const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount);
    // Ends the open session: its messages' memory becomes invalid. Pending pieces survive.
    void endReceiveSession(uint64_t sessionID);

    uint32_t recvSeqNumber() const { return recvSeqNumber_; }
    uint64_t duplicatePacketsCount() const { return duplicatePacketsCount_; }
    uint64_t outOfSessionPacketsCount() const { return outOfSessionPacketsCount_; }
    uint64_t invalidPacketsCount() const { return invalidPacketsCount_; }
    uint64_t pendingSegmentsCount() const { return pendingSegments_.size(); }

private:
    enum class Slot { Packet, Invalid, Empty, Failed };
    Slot receivePacket(bool wait, QVError* error);
    // Takes n bytes already in the next slot as a packet; false (logged) when malformed.
    // Parses the datagram of length n read into the next slot; every datagram read takes a slot.
    bool takePacket(uint64_t n);
    // Reads what is already waiting into the next slots with one call; the number read, or -1.
    int64_t receiveWaiting(QVError* error);
    // Logs a socket failure, drops the session's packets and returns false.
    bool failSession(const QVError& recvError, QVError* error);
    uint8_t* nextSlot() { return packetDataCache_.data() + slotsUsed_ * packetMaxLength_; }
    void processSession(uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
                        const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount);
    void selectValidPackets();
    void collectMessages();
    void rejoinMessages();
    void addFinalMessage(std::shared_ptr<QVReadData> message);
    std::shared_ptr<QVReadData> copyMessageByReassembledPendingSegments() const;
    void dropSessionPackets();

    std::shared_ptr<QVSocket> socket_;
    bool lastSessionFull_ = false;
    bool lastSessionHadPackets_ = false;
    const uint64_t packetMaxLength_;
    const uint64_t sessionCapacity_;
    uint32_t recvSeqNumber_ = 0;
    uint64_t sessionID_ = 0;
    bool sessionDidBegin_ = false;
    std::vector<uint8_t> packetDataCache_;
    std::vector<std::shared_ptr<QVReadData>> sessionPackets_;
    std::vector<std::shared_ptr<QVReadData>> orderedPackets_;
    std::vector<std::shared_ptr<QVReadData>> outOfOrderPackets_;
    std::vector<std::shared_ptr<QVReadData>> finalPackets_;
    std::vector<std::shared_ptr<QVReadData>> sessionMessages_;
    std::vector<std::shared_ptr<QVReadData>> pendingSegments_;
    bool rejoinOpen_ = false;
    std::vector<std::shared_ptr<QVReadData>> finalMessages_;
    uint64_t duplicatePacketsCount_ = 0;
    uint64_t outOfSessionPacketsCount_ = 0;
    uint64_t invalidPacketsCount_ = 0;
    uint64_t slotsUsed_ = 0;  // datagrams read in this session, valid or not
    std::vector<iovec> waitingPieces_;
    std::vector<mmsghdr> waitingDatagrams_;
    // A peer can send malformed datagrams at line rate: their lines are bounded.
    QVLogThrottle invalidPacketLog_;
    QVLogThrottle parseFailureLog_;
    QVLogThrottle capacityLog_;
};
