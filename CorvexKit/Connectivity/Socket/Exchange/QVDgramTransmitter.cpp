#include "QVDgramTransmitter.h"

#include <CorvexFoundation/QVLog.h>

#include <chrono>
#include <thread>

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
}

uint64_t QVDgramTransmitter::consumeByCoalescing() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto wait = std::chrono::nanoseconds(maxCoalescingWaitTime());
    const QVDgramPacker::PopMessage pop = [this](uint64_t* left) { return popMessage(left); };
    while (true) {
        // A few packets at a time: each leaves while its bytes are still in cache, and a backlog
        // is never copied into packets all at once.
        const bool drained = packer_.pack(queueCount(), pop, ready_, kPacketsPerSend);
        for (QVDgramPacket& packet : ready_) sendPacketContainingMessages(packet);
        ready_.clear();
        if (!drained) continue;
        if (!packer_.hasPending()) break;
        if (Clock::now() - start > wait || isCancelled()) {
            if (auto packet = packer_.flush()) sendPacketContainingMessages(*packet);
            break;
        }
        std::this_thread::sleep_for(pauseTime());
    }
    // Every message put into an empty queue signals the consumer, so nothing waits unseen.
    return 0;
}

bool QVDgramTransmitter::shouldDrop(const QVDgramPacket& packet) const {
    if (hasDropFilter_.load()) {
        std::lock_guard<std::mutex> guard(dropFilterLock_);
        if (dropFilter_) return dropFilter_(*packet.packet, packet.messages);
    }
    for (const auto& message : packet.messages)
        if (message->unitTestDrop()) return true;
    return false;
}

void QVDgramTransmitter::sendPacketContainingMessages(QVDgramPacket& packet) {
    std::shared_ptr<QVDgramTransmitterDelegate> delegate = this->delegate();
    if (!packet.packet->makePacket(&packetSeqNumber_)) {
        QVLogError("Failed to make packet");
        if (delegate)
            delegate->transmitterFailedToSendPacketWithMessagesError(
                *this, packet.packet, packet.messages,
                QVError{"QVDgramTransmitter", QVTransmitterFailedToMakePacketErrorCode, "Failed to make packet"});
        return;
    }
    if (delegate) delegate->transmitterWillSendPacketWithMessages(*this, packet.packet, packet.messages);
    if (shouldDrop(packet)) {
        packet.packet->markAsConsumed();
    } else {
        QVError error;
        if (!socket_->sendWriteDataError(packet.packet, &error)) {
            QVLogError("_socket send err: %@", error.descriptionText());
            if (delegate)
                delegate->transmitterFailedToSendPacketWithMessagesError(*this, packet.packet, packet.messages, error);
            return;
        }
    }
    if (delegate) delegate->transmitterDidSendPacketWithMessages(*this, packet.packet, packet.messages);
}
