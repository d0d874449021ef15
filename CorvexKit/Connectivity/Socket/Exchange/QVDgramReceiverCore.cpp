#include "QVDgramReceiverCore.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVSerialNumber.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Smallest datagram worth parsing: a packet header and a message header and more.
constexpr uint64_t kMinimumPacketLength = 9;

uint32_t packetNumber(const std::shared_ptr<QVReadData>& packet) {
    return packet->packetInfo().sequenceNumber;
}

bool isHead(const QVReadData& message) {
    const QVMessageInfo& info = message.messageInfo();
    return info.channel != QVChannelMessageSegment && info.payloadHeaderLength > info.payloadLength;
}

}  // namespace

QVDgramReceiverCore::QVDgramReceiverCore(uint64_t packetLength, uint64_t sessionCapacity, uint32_t recvSeqNumber)
    : packetMaxLength_(packetLength),
      sessionCapacity_(std::max<uint64_t>(sessionCapacity, 1)),
      recvSeqNumber_(recvSeqNumber),
      packetDataCache_(static_cast<size_t>(packetMaxLength_ * sessionCapacity_)) {
    sessionPackets_.reserve(sessionCapacity_);
    orderedPackets_.reserve(sessionCapacity_);
    outOfOrderPackets_.reserve(sessionCapacity_);
    finalPackets_.reserve(sessionCapacity_);
    sessionMessages_.reserve(sessionCapacity_ * messagesPerPacket);
    finalMessages_.reserve(sessionCapacity_ * messagesPerPacket);
    pendingSegments_.reserve(pendingSegmentsCapacity);
}

QVDgramReceiverCore::~QVDgramReceiverCore() {
    if (sessionDidBegin_) QVLogError("dealloc with in an active session");
}

QV_HOT void QVDgramReceiverCore::resetDatagrams() {
    sessionPackets_.clear();
    slotsUsed_ = 0;
}

void QVDgramReceiverCore::dropEmptyDatagram() {
    invalidPacketLog_.logError("invalid packet size");
    invalidPacketsCount_ += 1;
    if (slotsUsed_ < sessionCapacity_) ++slotsUsed_;
}

QV_HOT bool QVDgramReceiverCore::takeDatagram(uint64_t n) {
    if (slotsUsed_ >= sessionCapacity_) return false;
    uint8_t* bytes = slot(0);
    ++slotsUsed_;
    if (n < kMinimumPacketLength || n > packetMaxLength_) {
        invalidPacketLog_.logError("invalid packet size");
        invalidPacketsCount_ += 1;
        return false;
    }
    auto packet = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(bytes, n, false);
    packet->setRecvLen(static_cast<uint16_t>(n));
    if (!packet->parsePacket()) parseFailureLog_.logError("parsePacket failed");
    if (!packet->parseMessage()) parseFailureLog_.logError("parseMessage failed");
    sessionPackets_.push_back(std::move(packet));
    return true;
}

bool QVDgramReceiverCore::takeDatagramBytes(std::span<const uint8_t> datagram) {
    if (room() == 0) return false;
    if (!datagram.empty()) std::memcpy(slot(0), datagram.data(), std::min<uint64_t>(datagram.size(), packetMaxLength_));
    return takeDatagram(datagram.size());
}

QVDgramReceiverCore::Session QVDgramReceiverCore::beginSessionWithDatagrams(
    std::span<const std::span<const uint8_t>> datagrams) {
    resetDatagrams();
    for (std::span<const uint8_t> datagram : datagrams) {
        if (room() == 0) break;
        takeDatagramBytes(datagram);
    }
    return processSession();
}

QV_HOT QVDgramReceiverCore::Session QVDgramReceiverCore::processSession() {
    if (sessionDidBegin_) QVLogAssert(!sessionDidBegin_, "session has already begun");
    sessionID_ += 1;
    sessionDidBegin_ = true;

    selectValidPackets();
    collectMessages();
    rejoinMessages();
    return Session{sessionID_, finalPackets_, finalMessages_};
}

QV_HOT void QVDgramReceiverCore::selectValidPackets() {
    orderedPackets_.clear();
    outOfOrderPackets_.clear();
    finalPackets_.clear();
    // Everything is measured as a distance ahead of the highest number accepted so far, so the
    // order survives the numbers' wrap at 2^32.
    const uint32_t base = recvSeqNumber_;
    auto ahead = [base](const std::shared_ptr<QVReadData>& packet) { return QVSerialDistance(packetNumber(packet), base); };
    uint32_t maximum = 0;
    for (auto& packet : sessionPackets_) {
        const uint32_t distance = ahead(packet);
        if (distance == maximum) {
            duplicatePacketsCount_ += 1;
        } else if (!QVSerialAfter(packetNumber(packet), base)) {
            outOfSessionPacketsCount_ += 1;
        } else if (distance > receiveWindow) {
            outOfWindowPacketsCount_ += 1;
            windowLog_.logError("Packet #%u is beyond the receive window of #%u", packetNumber(packet), base);
        } else if (distance > maximum) {
            orderedPackets_.push_back(packet);
            maximum = distance;
        } else {
            outOfOrderPackets_.push_back(packet);
        }
    }
    if (outOfOrderPackets_.empty()) {
        finalPackets_.swap(orderedPackets_);
    } else {
        std::stable_sort(outOfOrderPackets_.begin(), outOfOrderPackets_.end(),
                         [&ahead](const auto& a, const auto& b) { return ahead(a) < ahead(b); });
        auto take = [this, &ahead](const std::shared_ptr<QVReadData>& packet) {
            if (!finalPackets_.empty()) {
                const uint32_t last = ahead(finalPackets_.back());
                if (ahead(packet) == last) {
                    duplicatePacketsCount_ += 1;
                    return;
                }
                if (ahead(packet) < last) {
                    QVLogError("Packet is out of sequence. This is a BUG. Should never happen");
                    return;
                }
            }
            finalPackets_.push_back(packet);
        };
        size_t i = 0, j = 0;
        while (i < orderedPackets_.size() || j < outOfOrderPackets_.size()) {
            if (j == outOfOrderPackets_.size()) {
                take(orderedPackets_[i++]);
            } else if (i == orderedPackets_.size()) {
                take(outOfOrderPackets_[j++]);
            } else {
                const uint32_t a = ahead(orderedPackets_[i]);
                const uint32_t b = ahead(outOfOrderPackets_[j]);
                if (a < b) {
                    take(orderedPackets_[i++]);
                } else if (b < a) {
                    take(outOfOrderPackets_[j++]);
                } else {
                    duplicatePacketsCount_ += 1;
                    take(orderedPackets_[i++]);
                    j++;
                }
            }
        }
    }
    if (!finalPackets_.empty()) recvSeqNumber_ = packetNumber(finalPackets_.back());
    orderedPackets_.clear();
    outOfOrderPackets_.clear();
}

QV_HOT void QVDgramReceiverCore::collectMessages() {
    sessionMessages_.clear();
    const size_t capacity = sessionMessages_.capacity();
    bool full = false;
    for (const auto& packet : finalPackets_) {
        for (std::shared_ptr<QVReadData> message = packet; message; message = message->nextMessage()) {
            if (sessionMessages_.size() >= capacity) {
                full = true;
                break;
            }
            sessionMessages_.push_back(message);
        }
    }
    if (full) capacityLog_.logError("messages destination out of capacity");
}

QV_HOT void QVDgramReceiverCore::addFinalMessage(std::shared_ptr<QVReadData> message) {
    if (finalMessages_.size() >= finalMessages_.capacity()) {
        capacityLog_.logError("messages destination out of capacity");
        return;
    }
    finalMessages_.push_back(std::move(message));
}

QV_HOT void QVDgramReceiverCore::rejoinMessages() {
    finalMessages_.clear();
    for (auto& message : sessionMessages_) {
        if (message->messageInfo().channel != QVChannelMessageSegment) {
            if (!pendingSegments_.empty()) {
                if (auto rejoined = copyMessageByReassembledPendingSegments()) addFinalMessage(std::move(rejoined));
                pendingSegments_.clear();
            }
            if (isHead(*message)) {
                pendingSegments_.push_back(message);
            } else {
                addFinalMessage(message);
            }
        } else if (!pendingSegments_.empty()) {
            // A segment from any packet but the one after the last piece belongs to a message
            // whose head was lost: the pending message ends before it (delivered when whole).
            if (message->packetInfo().sequenceNumber != pendingSegments_.back()->packetInfo().sequenceNumber + 1u) {
                if (auto rejoined = copyMessageByReassembledPendingSegments()) addFinalMessage(std::move(rejoined));
                pendingSegments_.clear();
            } else if (pendingSegments_.size() >= pendingSegmentsCapacity) {
                capacityLog_.logError("messages destination out of capacity");
            } else {
                pendingSegments_.push_back(message);
            }
        }
        // A segment with no head pending is dropped.
    }
    sessionMessages_.clear();
    if (pendingSegments_.empty()) return;
    if (auto rejoined = copyMessageByReassembledPendingSegments()) {
        addFinalMessage(std::move(rejoined));
        pendingSegments_.clear();
        return;
    }
    // The packets' slots are reused by the next session: keep private copies of the pieces.
    for (auto& piece : pendingSegments_) piece = piece->copy();
}

std::shared_ptr<QVReadData> QVDgramReceiverCore::copyMessageByReassembledPendingSegments() const {
    const QVReadData& head = *pendingSegments_.front();
    const uint64_t total = head.messageInfo().payloadHeaderLength;
    uint64_t sum = head.messageInfo().payloadLength;
    uint32_t previous = head.packetInfo().sequenceNumber;
    for (size_t i = 1; i < pendingSegments_.size(); ++i) {
        const QVReadData& piece = *pendingSegments_[i];
        if (piece.packetInfo().sequenceNumber != previous + 1) return nullptr;
        previous = piece.packetInfo().sequenceNumber;
        sum += piece.messageInfo().payloadLength;
    }
    if (sum != total || total == 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!bytes) return nullptr;
    uint64_t offset = 0;
    for (const auto& piece : pendingSegments_) {
        uint64_t length = piece->messageInfo().payloadLength;
        std::memcpy(bytes + offset, piece->bytes(), static_cast<size_t>(length));
        offset += length;
    }
    auto message = QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(
        bytes, total, true, head.packetInfo().sequenceNumber, head.messageInfo().channel, head.messageInfo().type);
    message->setReassebled(true);
    return message;
}

QV_HOT void QVDgramReceiverCore::endReceiveSession(uint64_t) {
    if (!sessionDidBegin_) return;
    sessionPackets_.clear();
    finalPackets_.clear();
    sessionMessages_.clear();
    for (auto& message : finalMessages_) message->invalidateMemory();
    finalMessages_.clear();
    sessionDidBegin_ = false;
}
