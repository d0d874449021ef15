#include "QVDgramTransmitter.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <cerrno>

namespace {

// Errors after which the socket still works: the datagram is lost, not the lane.
bool isTransientSendError(const QVError& error) {
    if (error.domain != "QVSocket") return false;
    switch (error.code) {
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case EPERM:  // a local firewall rule dropped it
        return true;
    default:
        return false;
    }
}

}  // namespace

std::shared_ptr<QVDgramTransmitter> QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(
    std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t capacity) {
    auto transmitter = std::make_shared<QVDgramTransmitter>(std::move(socket), packetLength, capacity);
    transmitter->startConsumerThread();
    return transmitter;
}

QVDgramTransmitter::QVDgramTransmitter(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t capacity)
    : QVTransmitter(std::move(socket), capacity), maxPacketLength_(packetLength), packer_(packetLength) {}

void QVDgramTransmitter::setDropFilter(DropFilter filter) {
    std::lock_guard<std::mutex> guard(dropFilterLock_);
    hasDropFilter_.store(filter != nullptr);
    dropFilter_ = std::move(filter);
}

namespace {
constexpr size_t kPacketsPerSend = 8;
// Messages taken from the queue under one lock.
constexpr uint64_t kMessagesPerPop = 64;
}  // namespace

QV_HOT std::shared_ptr<QVWriteData> QVDgramTransmitter::takeMessage(uint64_t* left) {
    if (nextTaken_ == taken_.size()) {
        taken_.clear();
        nextTaken_ = 0;
        uint64_t bytes = 0;
        popMessages(taken_, kMessagesPerPop, UINT64_MAX, &bytes);
    }
    std::shared_ptr<QVWriteData> message;
    if (nextTaken_ < taken_.size()) message = std::move(taken_[nextTaken_++]);
    lastTakenIsRoot_ = message && isRootChannelMessage(*message);
    if (left) *left = heldCount();
    return message;
}

QV_HOT uint64_t QVDgramTransmitter::heldCount() const {
    return queueCount() + (taken_.size() - nextTaken_);
}

QV_HOT uint64_t QVDgramTransmitter::consumeByCoalescing(bool mayWait) {
    // Only the consumer waits for company: an inline pass sends what it finds.
    const std::shared_ptr<const Platform::Clock> clock = mayWait ? this->clock() : nullptr;
    const auto start = clock ? clock->now() : Platform::Clock::TimePoint{};
    const auto wait = std::chrono::nanoseconds(maxCoalescingWaitTime());
    const QVDgramPacker::PopMessage pop = [this](uint64_t* left) { return takeMessage(left); };
    while (true) {
        // A few packets at a time: each leaves while its bytes are still in cache, and a backlog
        // is never copied into packets all at once.
        const bool drained = packer_.pack(heldCount(), pop, ready_, kPacketsPerSend);
        sendPackets(ready_, mayWait);
        // A backlog is the consumer's: an inline pass leaves the rest taken and packed for it.
        if (!drained && !mayWait) break;
        if (!drained) continue;
        if (!packer_.hasPending()) break;
        if (!mayWait || clock->now() - start > wait || isCancelled() || (lastTakenIsRoot_ && heldCount() == 0)) {
            if (auto packet = packer_.flush()) {
                ready_.push_back(std::move(*packet));
                sendPackets(ready_, mayWait);
            }
            break;
        }
        waitForCompany(*clock, start, wait);
    }
    if (!mayWait) return heldCount() + (packer_.hasPending() ? 1 : 0);
    // Every message put into an empty queue signals the consumer, so nothing waits unseen (the
    // packer drained the taken messages too).
    return 0;
}

QV_HOT bool QVDgramTransmitter::shouldDrop(const QVDgramPacket& packet) const {
    if (hasDropFilter_.load()) {
        std::lock_guard<std::mutex> guard(dropFilterLock_);
        if (dropFilter_) return dropFilter_(*packet.packet, packet.messages);
    }
    for (const auto& message : packet.messages)
        if (message->unitTestDrop()) return true;
    return false;
}

void QVDgramTransmitter::failPacket(const std::shared_ptr<QVDgramTransmitterDelegate>& delegate,
                                    QVDgramPacket& packet, const QVError& error) {
    sendErrorLog_.logError("_socket send err: %@", error.descriptionText());
    if (delegate) delegate->transmitterFailedToSendPacketWithMessagesError(*this, packet.packet, packet.messages, error);
}

QV_HOT void QVDgramTransmitter::sendPackets(std::vector<QVDgramPacket>& packets, bool mayBlock) {
    std::shared_ptr<QVDgramTransmitterDelegate> delegate = this->delegate();
    outgoing_.clear();
    failed_.assign(packets.size(), false);
    for (size_t i = 0; i < packets.size(); ++i) {
        QVDgramPacket& packet = packets[i];
        if (!packet.packet->makePacket(&packetSeqNumber_)) {
            QVLogError("Failed to make packet");
            failed_[i] = true;
            if (delegate)
                delegate->transmitterFailedToSendPacketWithMessagesError(
                    *this, packet.packet, packet.messages,
                    QVError{"QVDgramTransmitter", QVTransmitterFailedToMakePacketErrorCode, "Failed to make packet"});
            continue;
        }
        if (delegate) delegate->transmitterWillSendPacketWithMessages(*this, packet.packet, packet.messages);
        if (shouldDrop(packet)) packet.packet->markAsConsumed();
        else outgoing_.push_back(i);
    }
    pieces_.resize(outgoing_.size());
    datagrams_.assign(outgoing_.size(), mmsghdr{});
    for (size_t k = 0; k < outgoing_.size(); ++k) {
        const QVWriteData& packet = *packets[outgoing_[k]].packet;
        pieces_[k] = iovec{packet.bytes(), static_cast<size_t>(packet.length())};
        datagrams_[k].msg_hdr.msg_iov = &pieces_[k];
        datagrams_[k].msg_hdr.msg_iovlen = 1;
    }
    size_t next = 0;
    while (next < outgoing_.size()) {
        QVError error;
        const int64_t n =
            socket_->sendDatagramsCountError(datagrams_.data() + next, outgoing_.size() - next, &error, mayBlock);
        if (n <= 0) {
            QVDgramPacket& packet = packets[outgoing_[next]];
            packet.packet->markAsConsumed();
            if (isTransientSendError(error)) {
                // A full queue or a local firewall lost it as a network would: the peer reports
                // the loss and it is sent again.
                transientLog_.logError("Datagram lost on sending: %@", error);
            } else {
                // The first packet of the rest failed: report it and go on with the ones behind it.
                failed_[outgoing_[next]] = true;
                failPacket(delegate, packet, error);
            }
            ++next;
            continue;
        }
        for (int64_t k = 0; k < n; ++k, ++next) {
            QVDgramPacket& packet = packets[outgoing_[next]];
            const uint64_t sent = datagrams_[next].msg_len;
            packet.packet->markAsConsumed();
            packet.packet->packetInfo().sentLength = static_cast<uint16_t>(sent);
            if (sent != packet.packet->length()) {
                failed_[outgoing_[next]] = true;
                failPacket(delegate, packet,
                           QVSocket::errorWithCodeMessage(QVSocketAlreadyConnectedError, "sendSize != sentLength"));
            }
        }
    }
    if (delegate)
        for (size_t i = 0; i < packets.size(); ++i)
            if (!failed_[i]) delegate->transmitterDidSendPacketWithMessages(*this, packets[i].packet, packets[i].messages);
    packer_.recycle(packets);
}
