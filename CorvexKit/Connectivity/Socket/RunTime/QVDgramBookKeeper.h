#pragma once
// The datagram lane's bookkeeping: the sent book (packets and their messages), the received
// book (numbers of the peer's packets), and the processing of the peer's books into delivered
// bytes and lost-message reports. Plain object: no clock, no I/O. The books lock themselves;
// processPeerBook and the counters belong to the receive thread, recordSentPacket to the
// transmitter's send passes (one at a time), encodeRecvBook to whichever thread builds a pulse.
//
// A peer book is looked at before it is decoded (readBookHeader): only a book newer than the
// last one taken and naming no packet beyond the newest we sent is worth decoding, so a forged
// or repeated book costs a header read, not a walk over its numbers.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRecvBook.h>
#include <CorvexKit/QVSentBook.h>
#include <CorvexKit/QVWriteData.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QVDgramBookKeeper {
public:
    static constexpr uint64_t sentBookCapacity = 60000;
    static constexpr int64_t recvBookCapacity = 30000;
    static constexpr uint64_t maxEncodedBookLength = 2000;  // bytes a book may take in a pulse
    static constexpr uint64_t lostRangesCapacity = 1000;
    static constexpr uint64_t lostEntriesCapacity = 2000;
    static constexpr uint64_t lostIDsCapacity = 1000;

    // The lane's books have the default capacities; smaller ones serve tests and fuzzing.
    explicit QVDgramBookKeeper(uint64_t sentCapacity = sentBookCapacity, int64_t recvCapacity = recvBookCapacity);

    QVSentBook& sentBook() { return sentBook_; }
    QVRecvBook& recvBook() { return recvBook_; }

    // Records every message of a packet about to be sent, in the packet's order.
    void recordSentPacket(const QVWriteData& packet, const std::vector<std::shared_ptr<QVWriteData>>& messages);
    void addReceivedPackets(const std::shared_ptr<QVReadData>* packets, uint64_t count);

    // The received book encoded for a pulse: a range wider than QVRecvBookMaxEncodedRange first
    // loses its oldest numbers; a book of maxEncodedBookLength bytes or more is cleared to its
    // newest number and encoded again. A book that still cannot be encoded gives no bytes and is
    // cleared, so the next pulse carries a book again.
    struct Encoding {
        std::array<uint8_t, maxEncodedBookLength> buffer;  // the book is its first `length` bytes
        uint64_t length = 0;                               // 0: no book
        std::span<const uint8_t> book() const { return {buffer.data(), length <= buffer.size() ? length : 0}; }
        bool trimmedTooWide = false;
        bool clearedTooLarge = false;
        bool clearedFailed = false;
    };
    Encoding encodeRecvBook();

    // What an encoded peer book declares, read without decoding it.
    struct BookHeader {
        bool empty = false;      // the one-byte empty book (ack 0)
        uint32_t first = 0;
        uint32_t rangeLength = 0;
        uint32_t newest = 0;     // the book's ack
    };
    // Null (with the reason) when the encoding is malformed or its range exceeds the
    // encoder's own QVRecvBookMaxEncodedRange.
    static std::optional<BookHeader> readBookHeader(std::span<const uint8_t> encoded, std::string* failure = nullptr);
    static std::optional<BookHeader> readBookHeader(const QVReadData& encoded, std::string* failure = nullptr);
    // The book's newest number was never sent (after the newest, or before the first): it
    // cannot be genuine.
    bool namesUnsentPackets(const BookHeader& header) const;
    // The book's newest number is after that of the last book taken.
    bool isNewer(const BookHeader& header) const;

    // What a peer book newly confirms.
    struct PeerBook {
        uint64_t bytes = 0;        // recorded bytes of the newly confirmed packets
        uint64_t lostEntries = 0;  // lost messages found (lostEntries())
    };
    // Processes a decoded peer book: nothing happens unless it is newer than the last one.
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
    // Peer books processed so far.
    uint64_t peerBooksProcessed() const { return peerBooksProcessed_.load(); }

private:
    QVSentBook sentBook_;
    QVRecvBook recvBook_;
    std::atomic<uint32_t> bookLastPacketSeqNumber_{0};
    std::atomic<uint64_t> totalBytesDelivered_{0};
    std::atomic<uint64_t> numberOfPacketsDelivered_{0};
    std::atomic<uint64_t> numberOfPacketsLost_{0};
    std::atomic<uint64_t> peerBooksProcessed_{0};
    std::vector<QVRange> lostRanges_;
    std::vector<QVMessageSentInfo> lostEntries_;
    std::vector<uint32_t> lostIDs_;
    // Encoding failures and untrimmable books follow the peer's numbers: bounded lines.
    QVLogThrottle log_;
};
