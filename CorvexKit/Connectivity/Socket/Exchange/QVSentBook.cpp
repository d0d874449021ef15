#include "QVSentBook.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <algorithm>

std::string QVStringFromMessageSentInfo(const QVMessageSentInfo& info) {
    return QVStringWithFormat("{ pk#:%d, ID:%d, ch:%d, t:%d }", info.packetSeqNumber, info.ID, info.channel, info.type);
}

QVSentBook::QVSentBook(uint64_t capacity)
    : packetRingCapacity_(std::max<uint64_t>(capacity, 1)),
      messageRingCapacity_(std::max<uint64_t>(capacity, 1)),
      packetRing_(packetRingCapacity_),
      messageRing_(messageRingCapacity_),
      lostPacketRangesCache_(QVSentBookLostRangesCapacity),
      lostEntriesCache_(QVSentBookLostEntriesCapacity) {}

std::shared_ptr<QVSentBook> QVSentBook::bookWithCapacity(uint64_t capacity) {
    return std::make_shared<QVSentBook>(capacity);
}

QV_HOT void QVSentBook::addMessagePacket(const QVWriteData& message, const QVWriteData* packet) {
    const uint32_t number = packet ? packet->packetInfo().sequenceNumber : message.packetInfo().sequenceNumber;
    const uint64_t packetLength = packet ? packet->length() : message.length();
    std::lock_guard guard(lock_);
    const uint64_t index = ++messageHead_;
    lastPacketSeqNumber_ = number;
    messageRing_[index % messageRingCapacity_] =
        QVMessageSentInfo{number, message.ID(), message.messageInfo().channel, message.messageInfo().type};
    QVPacketSentEntry& slot = packetRing_[number % packetRingCapacity_];
    if (slot.packetSeqNumber != number || slot.messageCount == 0) {
        slot = QVPacketSentEntry{number, static_cast<uint16_t>(packetLength), 1, index};
        ++packetsRecorded_;
    } else {
        ++slot.messageCount;
    }
}

void QVSentBook::logMissingPacket(uint32_t packetSeqNumber) const {
    lookupLog_.logError("Cannot find sent packet (#%u) in book range [%d , %d]", packetSeqNumber,
               static_cast<int64_t>(lastPacketSeqNumber_) - static_cast<int64_t>(packetRingCapacity_),
               lastPacketSeqNumber_);
}

bool QVSentBook::entriesLocked(QVMessageSentInfo* entries, uint64_t* capacity, uint32_t packetSeqNumber,
                               QVPacketSentEntry* packetEntry) const {
    if (messageHead_ == 0) {
        *capacity = 0;
        return false;
    }
    const QVPacketSentEntry& slot = packetRing_[packetSeqNumber % packetRingCapacity_];
    if (slot.packetSeqNumber != packetSeqNumber || slot.messageCount == 0) {
        logMissingPacket(packetSeqNumber);
        *capacity = 0;
        return false;
    }
    if (packetEntry) *packetEntry = slot;
    uint64_t found = 0;
    for (uint64_t relativeIndex = 0;; ++relativeIndex) {
        if (found >= *capacity) {
            lookupLog_.logError("foundCount (%d) >= *capacity (%d)", found, *capacity);
            break;
        }
        if (relativeIndex > QVMaxNumberOfMessagesInPacket * 2) {
            lookupLog_.logError("relativeIndex > QVMaxNumberOfMessagesInPacket*2");
            break;
        }
        const uint64_t messageIndex = slot.firstMessageIndex + relativeIndex;
        if (messageIndex > messageHead_) {
            lookupLog_.logError("messageIndex > _messageHead");
            break;
        }
        const QVMessageSentInfo& entry = messageRing_[messageIndex % messageRingCapacity_];
        if (entry.packetSeqNumber == packetSeqNumber) entries[found++] = entry;
        if (found >= slot.messageCount || found >= messageRingCapacity_) break;
    }
    if (found < slot.messageCount) lookupLog_.logError("found %d expected %d", found, slot.messageCount);
    *capacity = found;
    return true;
}

bool QVSentBook::getMessageEntriesCapacityForPacketSeqNumberPacketSentEntry(QVMessageSentInfo* entries,
                                                                            uint64_t* capacity,
                                                                            uint32_t packetSeqNumber,
                                                                            QVPacketSentEntry* packetEntry) const {
    std::lock_guard guard(lock_);
    return entriesLocked(entries, capacity, packetSeqNumber, packetEntry);
}

QV_HOT uint64_t QVSentBook::dataLengthForPacketsInRangeMissingRangesMissingRangesCount(QVRange range,
                                                                               const QVRange* missingRanges,
                                                                               uint64_t missingRangesCount) const {
    // Numbers wrap at 2^32: walk the range by distance from its start, and place the missing
    // ranges by theirs.
    const auto start = static_cast<uint32_t>(range.location);
    const uint64_t length = std::min<uint64_t>(range.length, UINT32_MAX);
    auto offsetOf = [start](const QVRange& r) { return static_cast<uint32_t>(static_cast<uint32_t>(r.location) - start); };
    std::lock_guard guard(lock_);
    uint64_t sum = 0;
    uint64_t cursor = 0;
    for (uint64_t k = 0; k < length; ++k) {
        const auto n = static_cast<uint32_t>(start + k);
        const QVPacketSentEntry& slot = packetRing_[n % packetRingCapacity_];
        if (slot.packetSeqNumber != n) {
            logMissingPacket(n);
            return sum;
        }
        while (cursor < missingRangesCount && offsetOf(missingRanges[cursor]) + missingRanges[cursor].length <= k)
            ++cursor;
        if (cursor < missingRangesCount && k >= offsetOf(missingRanges[cursor])) continue;
        sum += slot.length;
    }
    return sum;
}

void QVSentBook::rawLostLocked(QVMessageSentInfo* entries, uint64_t* count, const QVRecvBook& recvBook) const {
    if (recvBook.numberOfLostPackets() == 0) {
        *count = 0;
        return;
    }
    uint64_t rangesCount = lostPacketRangesCache_.size();
    recvBook.getMissingRangesCount(lostPacketRangesCache_.data(), &rangesCount);
    const uint64_t listCapacity = lostEntriesCache_.size();
    uint64_t found = 0;
    // Only the packets of the ring's window can still be found: a peer book naming others
    // (a stale or forged one) costs one log line per range, not one per number. The window is
    // the ring's capacity back from the newest number recorded, across the wrap.
    const uint32_t newest = lastPacketSeqNumber_;
    auto inRing = [this, newest](uint32_t n) { return static_cast<uint32_t>(newest - n) < packetRingCapacity_; };
    for (uint64_t r = 0; r < rangesCount && found < listCapacity; ++r) {
        const QVRange& gap = lostPacketRangesCache_[r];
        bool outside = false;
        for (uint64_t k = 0; k < gap.length && found < listCapacity; ++k) {
            const auto n = static_cast<uint32_t>(gap.location + k);
            if (!inRing(n)) {
                if (!outside) logMissingPacket(n);
                outside = true;
                continue;
            }
            uint64_t room = listCapacity - found;
            if (entriesLocked(&lostEntriesCache_[found], &room, n, nullptr)) found += room;
        }
    }
    const uint64_t copied = std::min(*count, found);
    std::copy_n(lostEntriesCache_.begin(), copied, entries);
    *count = copied;
}

void QVSentBook::getRawLostMessageSentInfoCountFromRecvBook(QVMessageSentInfo* entries, uint64_t* count,
                                                            const QVRecvBook& recvBook) const {
    std::lock_guard guard(lock_);
    rawLostLocked(entries, count, recvBook);
}

void QVSentBook::getLostMessagesCountFromRecvBook(QVMessageSentInfo* entries, uint64_t* count,
                                                  const QVRecvBook& recvBook) const {
    std::lock_guard guard(lock_);
    rawLostLocked(entries, count, recvBook);
    // A segment k travels k + 1 packets after its message's head, which ends its packet.
    for (uint64_t i = 0; i < *count; ++i) {
        QVMessageSentInfo& entry = entries[i];
        if (entry.channel != QVChannelMessageSegment) continue;
        const uint32_t headPacket = entry.packetSeqNumber - entry.type - 1u;
        const QVPacketSentEntry& slot = packetRing_[headPacket % packetRingCapacity_];
        if (slot.packetSeqNumber != headPacket || slot.messageCount == 0) {
            lookupLog_.logError("PacketEntry(#%d) doesn't match (#%d)", slot.packetSeqNumber, headPacket);
            continue;
        }
        const QVMessageSentInfo& head =
            messageRing_[(slot.firstMessageIndex + slot.messageCount - 1) % messageRingCapacity_];
        if (head.packetSeqNumber != headPacket || head.ID != entry.ID) {
            lookupLog_.logError("MessageHead (ID:%d) doesn't match segment (ID:%d)", head.ID, entry.ID);
            continue;
        }
        entry.channel = head.channel;
        entry.type = head.type;
    }
    // One report per message: its head and segments, or repeats, collapse into the first.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < *count; ++i) {
        const QVMessageSentInfo& entry = entries[i];
        if (kept > 0) {
            const QVMessageSentInfo& last = entries[kept - 1];
            if (last.ID == entry.ID && last.channel == entry.channel && last.type == entry.type) continue;
        }
        entries[kept++] = entry;
    }
    *count = kept;
}

uint64_t QVSentBook::memorySize() const {
    return 48u * packetRingCapacity_;
}

QV_HOT uint64_t QVSentBook::packetsRecorded() const {
    std::lock_guard guard(lock_);
    return packetsRecorded_;
}

QV_HOT uint32_t QVSentBook::lastPacketSeqNumber() const {
    std::lock_guard guard(lock_);
    return lastPacketSeqNumber_;
}
