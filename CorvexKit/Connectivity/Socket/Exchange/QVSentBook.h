#pragma once
// Sent book: for each recently sent datagram packet its length and the messages (ID, channel,
// type) it carried, in fixed rings indexed by packet number and message index. Held against a
// peer's received book it yields the delivered bytes and the lost messages. Recorded in the
// transmitter's send passes, read on the receive thread: every operation takes the book's lock.
#include <CorvexFoundation/QVZeroedArray.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRecvBook.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One message of a sent packet; for a segment the ID of the message it was cut from and the
// segment index as type.
struct QVMessageSentInfo {
    uint32_t packetSeqNumber = 0;
    uint32_t ID = 0;
    uint8_t channel = 0;
    uint8_t type = 0;
};
// "{ pk#:%d, ID:%d, ch:%d, t:%d }"
std::string QVStringFromMessageSentInfo(const QVMessageSentInfo& info);

struct QVPacketSentEntry {
    uint32_t packetSeqNumber = 0;
    uint16_t length = 0;             // whole packet, header included
    uint64_t messageCount = 0;
    uint64_t firstMessageIndex = 0;  // index of the packet's first recorded message
};

// Walk limit past a packet's first message: twice the assumed 80 messages of a packet.
inline constexpr uint64_t QVMaxNumberOfMessagesInPacket = 80;
// Scratch sizes of the lost-message lookups.
inline constexpr uint64_t QVSentBookLostRangesCapacity = 1000;
inline constexpr uint64_t QVSentBookLostEntriesCapacity = 1000;

class QVSentBook {
public:
    explicit QVSentBook(uint64_t capacity);
    static std::shared_ptr<QVSentBook> bookWithCapacity(uint64_t capacity);

    // Records one message of one packet (packet null: the message's own packet number); called
    // per message, in packet order, just before the packet is sent.
    void addMessagePacket(const QVWriteData& message, const QVWriteData* packet);
    // Message entries of one sent packet (capacity in, count out); false when nothing was
    // recorded or the packet is no longer in the ring.
    bool getMessageEntriesCapacityForPacketSeqNumberPacketSentEntry(QVMessageSentInfo* entries, uint64_t* capacity,
                                                                    uint32_t packetSeqNumber,
                                                                    QVPacketSentEntry* packetEntry) const;
    // Recorded bytes of the packets in range that lie outside the ascending missing ranges.
    uint64_t dataLengthForPacketsInRangeMissingRangesMissingRangesCount(QVRange range, const QVRange* missingRanges,
                                                                       uint64_t missingRangesCount) const;
    // Entries of the packets the peer book misses (count in: capacity, out: found).
    void getRawLostMessageSentInfoCountFromRecvBook(QVMessageSentInfo* entries, uint64_t* count,
                                                    const QVRecvBook& recvBook) const;
    // The same with lost segments resolved to their message's channel and type, and repeats of
    // one message (same ID, channel and type in a row) reported once.
    void getLostMessagesCountFromRecvBook(QVMessageSentInfo* entries, uint64_t* count,
                                          const QVRecvBook& recvBook) const;
    uint64_t memorySize() const;
    uint32_t lastPacketSeqNumber() const;
    // Packets recorded since creation: the numbers from lastPacketSeqNumber() - packetsRecorded()
    // (the base before the first) up to lastPacketSeqNumber() are the only ones ever sent.
    uint64_t packetsRecorded() const;

private:
    bool entriesLocked(QVMessageSentInfo* entries, uint64_t* capacity, uint32_t packetSeqNumber,
                       QVPacketSentEntry* packetEntry) const;
    void rawLostLocked(QVMessageSentInfo* entries, uint64_t* count, const QVRecvBook& recvBook) const;
    void logMissingPacket(uint32_t packetSeqNumber) const;

    mutable std::mutex lock_;
    uint32_t lastPacketSeqNumber_ = 0;
    uint64_t packetRingCapacity_;
    uint64_t messageRingCapacity_;
    QVZeroedArray<QVPacketSentEntry> packetRing_;
    uint64_t messageHead_ = 0;  // index of the last message recorded; 0: none yet
    uint64_t packetsRecorded_ = 0;
    QVZeroedArray<QVMessageSentInfo> messageRing_;
    mutable std::vector<QVRange> lostPacketRangesCache_;
    mutable std::vector<QVMessageSentInfo> lostEntriesCache_;
    // Lookups follow the peer's books: their inconsistencies are peer-made and bounded.
    mutable QVLogThrottle lookupLog_;
};
