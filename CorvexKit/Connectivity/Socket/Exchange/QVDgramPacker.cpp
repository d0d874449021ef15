#include "QVDgramPacker.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVMessageInfo.h>

QVDgramPacker::QVDgramPacker(uint64_t maxPacketLength)
    : maxPacketLength_(maxPacketLength),
      maxPacketPayloadLength_(maxPacketLength - QVPacketHeaderLength),
      sendThresholdLength_(maxPacketLength - 2 * QVMessageHeaderLength - 32) {}

void QVDgramPacker::startPacket() {
    pending_ = QVDgramPacket{QVWriteData::writeDataWithPayloadCapacity(maxPacketPayloadLength_), {}};
}

void QVDgramPacker::pack(uint64_t queued, const PopMessage& pop, std::vector<QVDgramPacket>& ready) {
    while (true) {
        if (queued == 0 && (!nextSegment_ || nextSegment_->length() <= maxPacketPayloadLength_)) return;
        std::shared_ptr<QVWriteData> piece;
        if (nextSegment_) {
            piece = std::move(nextSegment_);
        } else {
            piece = pop(&queued);
            if (!piece) {
                QVLogAssert(piece != nullptr, "processingMessage is nil");
                return;
            }
        }
        place(piece, ready);
    }
}

void QVDgramPacker::place(const std::shared_ptr<QVWriteData>& piece, std::vector<QVDgramPacket>& ready) {
    if (!pending_) startPacket();
    QVWriteData& packet = *pending_->packet;
    const uint64_t room = maxPacketPayloadLength_ - packet.length();
    const uint64_t length = piece->length();
    if (length > room) {
        packet.addPayloadLength(piece->bytes(), room);
        auto segment = QVWriteData::writeDataWithBytesLength(piece->bytes() + room, length - room);
        segment->copyMarkersFrom(*piece);
        segment->makeMessageSegment(segmentIndex_);
        segmentIndex_ = static_cast<uint8_t>(segmentIndex_ + 1);
        nextSegment_ = std::move(segment);
    } else {
        packet.addPayloadLength(piece->bytes(), length);
        nextSegment_ = nullptr;
        segmentIndex_ = 0;
    }
    pending_->messages.push_back(piece);
    if (packet.length() >= sendThresholdLength_) {
        ready.push_back(std::move(*pending_));
        pending_.reset();
    }
}

std::optional<QVDgramPacket> QVDgramPacker::flush() {
    if (nextSegment_) {
        // Only ever pending alone: the cut that made it closed the packet before.
        std::shared_ptr<QVWriteData> segment = std::move(nextSegment_);
        segmentIndex_ = 0;
        QVDgramPacket lone{QVWriteData::writeDataWithPayloadCapacity(maxPacketPayloadLength_), {segment}};
        lone.packet->addPayloadLength(segment->bytes(), segment->length());
        return lone;
    }
    std::optional<QVDgramPacket> packet = std::move(pending_);
    pending_.reset();
    return packet;
}
