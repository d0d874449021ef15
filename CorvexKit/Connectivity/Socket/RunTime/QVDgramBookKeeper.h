#pragma once
// The datagram lane's bookkeeping: the sent book (packets and their messages), the received
// book (numbers of the peer's packets), and the processing of the peer's books into delivered
// bytes and lost-message reports. Plain object: no clock, no I/O. The books lock themselves;
// processPeerBook and the counters belong to the receive thread, recordSentPacket to the
// transmitter's thread, encodeRecvBook to whichever thread builds a pulse.
#include <CorvexKit/QVRecvBook.h>
#include <CorvexKit/QVSentBook.h>
#include <CorvexKit/QVWriteData.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QVDgramBookKeeper {
public:
    static constexpr uint64_t sentBookCapacity = 60000;
    static constexpr int64_t recvBookCapacity = 30000;
    static constexpr uint64_t maxEncodedBookLength = 2000;  // bytes a book may take in a pulse
    static constexpr uint64_t lostRangesCapacity = 1000;
    static constexpr uint64_t lostEntriesCapacity = 2000;
    static constexpr uint64_t lostIDsCapacity = 1000;

    QVDgramBookKeeper();

    QVSentBook& sentBook() { return sentBook_; }
    QVRecvBook& recvBook() { return recvBook_; }

    // Records every message of a packet about to be sent, in the packet's order.
    void recordSentPacket(const QVWriteData& packet, const std::vector<std::shared_ptr<QVWriteData>>& messages);
    void addReceivedPackets(const std::shared_ptr<QVReadData>* packets, uint64_t count);

    // The received book encoded for a pulse: a book of maxEncodedBookLength bytes or more is
    // cleared to its newest number and encoded again. A book that cannot be encoded gives null
    // and, when clearOnFailure is set, is cleared too.
    struct Encoding {
        std::shared_ptr<QVWriteData> book;
        bool clearedTooLarge = false;
        bool clearedFailed = false;
    };
    Encoding encodeRecvBook(bool clearOnFailure);

    // What a peer book newly confirms.
    struct PeerBook {
        uint64_t bytes = 0;        // recorded bytes of the newly confirmed packets
        bool trimFailed = false;   // the book could not be cut to what followed the last one
        uint64_t lostEntries = 0;  // lost messages found (lostEntries())
    };
    PeerBook processPeerBook(QVRecvBook& book);
    // Lost message entries of the last processed book, in the order the packets were sent.
    const QVMessageSentInfo* lostEntries() const { return lostEntries_.data(); }

    // Walks entries in runs of one channel and type, at most lostIDsCapacity IDs per call.
    using LossReport = std::function<void(const uint32_t* IDs, uint64_t count, uint8_t channel, uint8_t type)>;
    void reportLosses(const QVMessageSentInfo* entries, uint64_t count, const LossReport& report);

    uint32_t bookLastPacketSeqNumber() const { return bookLastPacketSeqNumber_.load(); }
    uint64_t totalBytesDelivered() const { return totalBytesDelivered_.load(); }
    uint64_t numberOfPacketsDelivered() const { return numberOfPacketsDelivered_.load(); }
    uint64_t numberOfPacketsLost() const { return numberOfPacketsLost_.load(); }

private:
    QVSentBook sentBook_;
    QVRecvBook recvBook_;
    std::atomic<uint32_t> bookLastPacketSeqNumber_{0};
    std::atomic<uint64_t> totalBytesDelivered_{0};
    std::atomic<uint64_t> numberOfPacketsDelivered_{0};
    std::atomic<uint64_t> numberOfPacketsLost_{0};
    std::vector<QVRange> lostRanges_;
    std::vector<QVMessageSentInfo> lostEntries_;
    std::vector<uint32_t> lostIDs_;
};
