#include "QVDgramPacker.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <algorithm>

namespace {
// Message lists kept for reuse: a send takes a few packets at a time.
constexpr size_t kSpareLists = 16;
}  // namespace

QVDgramPacker::QVDgramPacker(uint64_t maxPacketLength)
    : maxPacketPayloadLength_(maxPacketLength - QVPacketHeaderLength),
      sendThresholdLength_(maxPacketLength - 2 * QVMessageHeaderLength - 32) {
    spareLists_.reserve(kSpareLists);
}

QV_HOT std::vector<std::shared_ptr<QVWriteData>> QVDgramPacker::messageList() {
    if (spareLists_.empty()) return {};
    auto list = std::move(spareLists_.back());
    spareLists_.pop_back();
    return list;
}

QV_HOT void QVDgramPacker::recycle(std::vector<QVDgramPacket>& sent) {
    for (QVDgramPacket& packet : sent) {
        if (spareLists_.size() == kSpareLists || packet.messages.capacity() == 0) continue;
        packet.messages.clear();
        spareLists_.push_back(std::move(packet.messages));
    }
    sent.clear();
}

QV_HOT void QVDgramPacker::startPacket() {
    pending_ = QVDgramPacket{QVWriteData::writeDataWithPayloadCapacity(maxPacketPayloadLength_), messageList()};
}

QV_HOT bool QVDgramPacker::pack(uint64_t queued, const PopMessage& pop, std::vector<QVDgramPacket>& ready,
                         size_t maxReady) {
    while (true) {
        if (queued == 0 && (!nextSegment_ || nextSegment_->length() <= maxPacketPayloadLength_)) return true;
        if (ready.size() >= maxReady) return false;
        if (nextSegment_) {
            placeSegment(ready);
            continue;
        }
        std::shared_ptr<QVWriteData> piece = pop(&queued);
        if (!piece) {
            QVLogAssert(piece != nullptr, "processingMessage is nil");
            return true;
        }
        place(piece, queued, ready);
    }
}

QV_HOT void QVDgramPacker::closeIfFull(std::vector<QVDgramPacket>& ready) {
    if (pending_->packet->length() >= sendThresholdLength_) {
        ready.push_back(std::move(*pending_));
        pending_.reset();
    }
}

QV_HOT void QVDgramPacker::place(const std::shared_ptr<QVWriteData>& piece, uint64_t queued,
                                 std::vector<QVDgramPacket>& ready) {
    const uint64_t length = piece->length();
    // A root message with nothing queued behind it leaves at once (the transmitter flushes it):
    // no other message could share its packet.
    const bool rootAlone = queued == 0 && length > 0 && piece->bytes()[0] == QVChannelRoot;
    if (!pending_ && (length >= sendThresholdLength_ || rootAlone) && length <= maxPacketPayloadLength_ &&
        piece->headerLength() + uint64_t(QVPacketHeaderLength) <= uint64_t(QVWriteDataDefaultHeaderLength)) {
        // A message that fills a packet by itself, or leaves alone, is the packet: its header
        // room takes the packet number, and the bytes on the wire are those of a copy.
        segmentIndex_ = 0;
        ready.push_back(QVDgramPacket{piece, messageList()});
        ready.back().messages.push_back(piece);
        return;
    }
    if (!pending_) startPacket();
    QVWriteData& packet = *pending_->packet;
    const uint64_t room = maxPacketPayloadLength_ - packet.length();
    if (length > room) {
        packet.addPayloadLength(piece->bytes(), room);
        nextSegment_ = Rest{piece, room};
    } else {
        packet.addPayloadLength(piece->bytes(), length);
        segmentIndex_ = 0;
    }
    pending_->messages.push_back(piece);
    closeIfFull(ready);
}

bool QVDgramPacker::appendSegment(QVWriteData& packet, uint64_t room) {
    Rest& rest = *nextSegment_;
    const uint64_t restLength = rest.message->length() - rest.offset;
    const uint8_t header[4] = {QVChannelMessageSegment, segmentIndex_, static_cast<uint8_t>(restLength & 0xff),
                               static_cast<uint8_t>((restLength >> 8) & 0xff)};
    const uint64_t bytes = std::min<uint64_t>(restLength, room - QVMessageHeaderLength);
    packet.addPayloadLength(header, sizeof header);
    packet.addPayloadLength(rest.message->bytes() + rest.offset, bytes);

    // What the books need of the segment: the message's ID and markers, channel 1, its index.
    auto record = QVWriteData::writeDataWithLength(1);
    record->copyMarkersFrom(*rest.message);
    record->makeMessageSegment(segmentIndex_);
    pending_->messages.push_back(std::move(record));

    rest.offset += bytes;
    if (rest.offset < rest.message->length()) {
        segmentIndex_ = static_cast<uint8_t>(segmentIndex_ + 1);
        return false;
    }
    nextSegment_.reset();
    segmentIndex_ = 0;
    return true;
}

void QVDgramPacker::placeSegment(std::vector<QVDgramPacket>& ready) {
    if (!pending_) startPacket();
    appendSegment(*pending_->packet, maxPacketPayloadLength_ - pending_->packet->length());
    closeIfFull(ready);
}

QV_HOT std::optional<QVDgramPacket> QVDgramPacker::flush() {
    if (nextSegment_) {
        // Only ever pending alone: the cut that made it closed the packet before.
        startPacket();
        appendSegment(*pending_->packet, maxPacketPayloadLength_);
    }
    std::optional<QVDgramPacket> packet = std::move(pending_);
    pending_.reset();
    return packet;
}
