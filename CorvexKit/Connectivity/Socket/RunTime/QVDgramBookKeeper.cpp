#include "QVDgramBookKeeper.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVSerialNumber.h>

QVDgramBookKeeper::QVDgramBookKeeper(uint64_t sentCapacity, int64_t recvCapacity)
    : sentBook_(sentCapacity),
      recvBook_(recvCapacity, true),
      lostRanges_(lostRangesCapacity),
      lostEntries_(lostEntriesCapacity),
      lostIDs_(lostIDsCapacity) {}

QV_HOT void QVDgramBookKeeper::recordSentPacket(const QVWriteData& packet,
                                         const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    for (const auto& message : messages) sentBook_.addMessagePacket(*message, &packet);
}

QV_HOT void QVDgramBookKeeper::addReceivedPackets(const std::shared_ptr<QVReadData>* packets, uint64_t count) {
    recvBook_.addPacketsCount(packets, count);
}

QV_HOT QVDgramBookKeeper::Encoding QVDgramBookKeeper::encodeRecvBook() {
    Encoding encoding;
    // The count is bounded by the capacity, the range also by the gaps: while the peer's acks lag
    // behind a burst of lost packets the range can outgrow what a book can say. Its oldest numbers
    // go then, not the whole book: the newest gaps are still reported.
    if (recvBook_.trimToEncodableRange()) {
        log_.logError("recvBook spans more than %llu packets, dropping its oldest numbers",
                      static_cast<unsigned long long>(QVRecvBookMaxEncodedRange));
        encoding.trimmedTooWide = true;
    }
    encoding.length = recvBook_.encode(encoding.buffer);
    if (encoding.length == 0) {
        // Left as it is, a book too wide to encode would never shrink again: no book would go
        // out, so the peer would never acknowledge one.
        log_.logError("encoded recvBook is nil, probably overflow.. zeroing it out");
        recvBook_.clear();
        encoding.clearedFailed = true;
        return encoding;
    }
    if (encoding.length > maxEncodedBookLength) {
        log_.logError("recvBook is too large to send, clearing it");
        recvBook_.clear();
        encoding.clearedTooLarge = true;
        encoding.length = recvBook_.encode(encoding.buffer);
    }
    return encoding;
}

std::optional<QVDgramBookKeeper::BookHeader> QVDgramBookKeeper::readBookHeader(const QVReadData& encoded,
                                                                        std::string* failure) {
    return readBookHeader(encoded.dataNoCopy(), failure);
}

QV_HOT std::optional<QVDgramBookKeeper::BookHeader> QVDgramBookKeeper::readBookHeader(std::span<const uint8_t> encoded,
                                                                               std::string* failure) {
    const uint64_t length = encoded.size();
    const uint8_t* bytes = encoded.data();
    BookHeader header;
    if (length == 1) {
        header.empty = true;
        return header;
    }
    if (length < 6 || (length - 6) % 4 != 0) {
        if (failure) *failure = QVStringWithFormat("length %llu", static_cast<unsigned long long>(length));
        return std::nullopt;
    }
    header.first = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    header.rangeLength = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8;
    if (header.rangeLength == 0 || header.rangeLength > QVRecvBookMaxEncodedRange) {
        if (failure) *failure = QVStringWithFormat("range length %u", header.rangeLength);
        return std::nullopt;
    }
    header.newest = header.first + (header.rangeLength - 1);
    return header;
}

QV_HOT bool QVDgramBookKeeper::namesUnsentPackets(const BookHeader& header) const {
    if (header.empty) return false;
    // Sent so far: the numbers from the base before the first packet up to the newest.
    const uint32_t newestSent = sentBook_.lastPacketSeqNumber();
    return QVSerialAfter(header.newest, newestSent) ||
           QVSerialDistance(newestSent, header.newest) > sentBook_.packetsRecorded();
}

QV_HOT bool QVDgramBookKeeper::isNewer(const BookHeader& header) const {
    return !header.empty && QVSerialAfter(header.newest, bookLastPacketSeqNumber_.load());
}

QV_HOT QVDgramBookKeeper::PeerBook QVDgramBookKeeper::processPeerBook(QVRecvBook& book) {
    PeerBook result;
    const uint32_t last = bookLastPacketSeqNumber_.load();
    if (book.numberOfPackets() == 0 || !QVSerialAfter(book.lastPacketSeqNumber(), last)) return result;
    if (!book.trimFromPacketSeqNumber(last)) {
        log_.logError("recvBook trimFromPacketSeqNumber failed");
        return result;
    }
    bookLastPacketSeqNumber_.store(book.lastPacketSeqNumber());
    peerBooksProcessed_.fetch_add(1);

    const int64_t lost = book.numberOfLostPackets();
    uint64_t rangesCount = 0;
    if (lost != 0) {
        rangesCount = lostRanges_.size();
        book.getMissingRangesCount(lostRanges_.data(), &rangesCount);
    }
    const QVRange range = book.packetsRange();
    result.bytes =
        sentBook_.dataLengthForPacketsInRangeMissingRangesMissingRangesCount(range, lostRanges_.data(), rangesCount);
    totalBytesDelivered_.fetch_add(result.bytes);
    numberOfPacketsLost_.fetch_add(static_cast<uint64_t>(lost));
    // The lost count also holds gaps from before the trim point: never let it underflow.
    if (range.length > static_cast<uint64_t>(lost)) numberOfPacketsDelivered_.fetch_add(range.length - lost);

    if (lost != 0) {
        uint64_t count = lostEntries_.size();
        sentBook_.getLostMessagesCountFromRecvBook(lostEntries_.data(), &count, book);
        result.lostEntries = count;
    }
    return result;
}

void QVDgramBookKeeper::reportLosses(const QVMessageSentInfo* entries, uint64_t count, const LossReport& report) {
    uint64_t collected = 0;
    uint8_t channel = 0, type = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const QVMessageSentInfo& entry = entries[i];
        if (collected > 0 && (entry.channel != channel || entry.type != type || collected == lostIDs_.size())) {
            report(lostIDs_.data(), collected, channel, type);
            collected = 0;
        }
        channel = entry.channel;
        type = entry.type;
        lostIDs_[collected++] = entry.ID;
    }
    if (collected > 0) report(lostIDs_.data(), collected, channel, type);
}
