#pragma once
// Received book: the ascending packet numbers that arrived from the peer, in a fixed ring, with
// the gaps between them. Encoded into the root channel's book message (u32 first, u16 range
// length, then per gap u16 offset from first and u16 length; an empty book is one zero byte) and
// decoded from the peer's. Every operation takes the book's own lock, so the receive thread and
// the pulse thread may share one book.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// A run of packet numbers (packet numbers wrap at 2^32: a location is taken modulo 2^32).
struct QVRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const QVRange&) const = default;
};
inline constexpr uint64_t QVNotFound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// "{location, length}"
std::string QVStringFromRange(QVRange range);

// Widest range an encoded book may cover.
inline constexpr uint64_t QVRecvBookMaxEncodedRange = 40000;

class QVRecvBook {
public:
    // Capacity 1,000, not zero-based.
    QVRecvBook();
    // Zero-based books start holding the number 0.
    QVRecvBook(int64_t capacity, bool zeroBased);
    static std::shared_ptr<QVRecvBook> bookWithCapacityZeroBased(int64_t capacity, bool zeroBased);
    // Decodes a peer's book; logs nothing. Null for a malformed one, with the reason in
    // *failure: length not 1 nor 6 + 4k, range length 0 or above QVRecvBookMaxEncodedRange,
    // gaps empty, not ascending, overlapping or not strictly inside the range. A range may
    // cross the numbers' wrap at 2^32.
    static std::shared_ptr<QVRecvBook> bookWithReadData(QVReadData& readData, std::string* failure = nullptr);
    // The same into book, whose numbers it replaces and whose storage it reuses: false for a
    // malformed book (book is then left empty).
    static bool decode(std::span<const uint8_t> encoded, QVRecvBook& book, std::string* failure = nullptr);

    // Numbers must ascend as wrapping serial numbers; one not after the newest is ignored.
    void addPacketSeqNumber(uint32_t number);
    void addPacket(const QVReadData& packet);
    void addPackets(const std::vector<std::shared_ptr<QVReadData>>& packets);
    void addPacketsCount(const std::shared_ptr<QVReadData>* packets, uint64_t count);

    int64_t numberOfPackets() const;
    int64_t numberOfLostPackets() const;
    // (first, newest - first + 1), or (QVNotFound, 0) when empty.
    QVRange packetsRange() const;
    // Number at position i (0 = oldest); i must be below numberOfPackets().
    uint32_t packetSeqNumberAtIndex(int64_t index) const;
    // Position of a kept number, -1 when absent.
    int64_t indexForPacketSeqNumber(uint32_t number) const;
    // Newest number; the book must not be empty (0 then).
    uint32_t lastPacketSeqNumber() const;
    // Newest number, 0 when empty.
    uint32_t ack() const;

    // Encoded book, or null when the range exceeds QVRecvBookMaxEncodedRange (logged).
    std::shared_ptr<QVWriteData> writeData() const;
    // The same into out: the encoded length; 0 when the range is too wide (logged); a length
    // above out.size() when out cannot hold the book (nothing is written then).
    uint64_t encode(std::span<uint8_t> out) const;
    // 4 bytes holding ack().
    std::shared_ptr<QVWriteData> ackWriteData() const;

    // Drops the numbers older than the acknowledged one, keeping it.
    bool trimWithAck(const uint32_t* ack);
    // Consumes a u32 acknowledgement and trims with it; false when it is missing.
    bool trimWithAckReadData(QVReadData& readData);
    // Drops the numbers up to n, dropping n itself too when n + 1 is kept. False when n lies in
    // the kept range but is not kept.
    bool trimFromPacketSeqNumber(uint32_t number);
    // Keeps only the newest number.
    void clear();
    // Drops the oldest numbers until the range is at most QVRecvBookMaxEncodedRange, keeping the
    // gaps among the newest; true when any went.
    bool trimToEncodableRange();

    // Gaps in ascending order into ranges (in: capacity, out: count).
    void getMissingRangesCount(QVRange* ranges, uint64_t* count) const;
    std::vector<QVRange> missingRanges() const;
    std::string sequenceString() const;
    std::string missingSequenceString() const;
    std::string description() const;
    bool operator==(const QVRecvBook& other) const;
    uint64_t memorySize() const;
    int64_t capacity() const { return capacity_; }

private:
    uint32_t at(int64_t index) const { return seqNumbers_[static_cast<size_t>((startIndex_ + index) % capacity_)]; }
    void addLocked(uint32_t number);
    int64_t indexLocked(uint32_t number) const;
    void missingLocked(QVRange* ranges, uint64_t* count) const;
    bool trimLocked(uint32_t number, bool dropNumber);
    uint64_t encodeLocked(std::span<uint8_t> out) const;

    mutable std::mutex lock_;
    int64_t capacity_ = 0;
    int64_t startIndex_ = 0;
    int64_t count_ = 0;
    std::vector<uint32_t> seqNumbers_;
    mutable std::vector<QVRange> cacheMissingRanges_;
    int64_t lostCount_ = 0;
    bool overflowing_ = false;  // full and dropping its oldest numbers since the last trim
};
