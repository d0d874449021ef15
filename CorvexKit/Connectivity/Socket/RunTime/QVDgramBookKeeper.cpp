#include "QVDgramBookKeeper.h"

#include <CorvexFoundation/QVLog.h>

QVDgramBookKeeper::QVDgramBookKeeper()
    : sentBook_(sentBookCapacity),
      recvBook_(recvBookCapacity, true),
      lostRanges_(lostRangesCapacity),
      lostEntries_(lostEntriesCapacity),
      lostIDs_(lostIDsCapacity) {}

void QVDgramBookKeeper::recordSentPacket(const QVWriteData& packet,
                                         const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    for (const auto& message : messages) sentBook_.addMessagePacket(*message, &packet);
}

void QVDgramBookKeeper::addReceivedPackets(const std::shared_ptr<QVReadData>* packets, uint64_t count) {
    recvBook_.addPacketsCount(packets, count);
}

QVDgramBookKeeper::Encoding QVDgramBookKeeper::encodeRecvBook(bool clearOnFailure) {
    Encoding encoding;
    encoding.book = recvBook_.writeData();
    if (!encoding.book) {
        if (clearOnFailure) {
            QVLogError("encoded recvBook is nil, probably overflow.. zeroing it out");
            recvBook_.clear();
            encoding.clearedFailed = true;
        }
        return encoding;
    }
    if (encoding.book->length() > maxEncodedBookLength) {
        QVLogError("recvBook is too large to send, clearing it");
        recvBook_.clear();
        encoding.clearedTooLarge = true;
        encoding.book = recvBook_.writeData();
    }
    return encoding;
}

QVDgramBookKeeper::PeerBook QVDgramBookKeeper::processPeerBook(QVRecvBook& book) {
    PeerBook result;
    const uint32_t last = bookLastPacketSeqNumber_.load();
    if (book.numberOfPackets() == 0 || book.lastPacketSeqNumber() <= last) return result;
    if (!book.trimFromPacketSeqNumber(last)) {
        QVLogError("recvBook trimFromPacketSeqNumber failed");
        result.trimFailed = true;
        return result;
    }
    bookLastPacketSeqNumber_.store(book.lastPacketSeqNumber());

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
