#include "QVStreamTransmitter.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <cstring>

std::shared_ptr<QVStreamTransmitter> QVStreamTransmitter::transmitterWithSocketQueueCapacity(
    std::shared_ptr<QVSocket> socket, uint64_t capacity) {
    auto transmitter = std::make_shared<QVStreamTransmitter>(std::move(socket), capacity);
    transmitter->startConsumerThread();
    return transmitter;
}

QVStreamTransmitter::QVStreamTransmitter(std::shared_ptr<QVSocket> socket, uint64_t capacity)
    : QVTransmitter(std::move(socket), capacity) {
    batch_.reserve(maxBatchMessages);
    pieces_.reserve(maxBatchMessages);
}

bool QVStreamTransmitter::sendAll(uint64_t total) {
    uint64_t sent = 0;
    size_t first = 0;
    while (sent < total) {
        QVError error;
        const int64_t n = socket_->sendPiecesCountError(pieces_.data() + first, pieces_.size() - first, &error);
        if (n <= 0) {
            if (n == 0) error = QVSocket::errorWithCodeMessage(QVSocketAlreadyConnectedError, "sendSize != sentLength");
            sendErrorLog_.logError("actualSendLen(%d) != sendLen(%d)", sent, total);
            if (auto delegate = this->delegate()) delegate->transmitterDidFailWithError(*this, error);
            return false;
        }
        sent += static_cast<uint64_t>(n);
        // Skip the pieces that went out whole; the next send starts inside the first one left.
        uint64_t done = static_cast<uint64_t>(n);
        while (first < pieces_.size() && done >= pieces_[first].iov_len) done -= pieces_[first++].iov_len;
        if (first < pieces_.size()) {
            pieces_[first].iov_base = static_cast<uint8_t*>(pieces_[first].iov_base) + done;
            pieces_[first].iov_len -= done;
        }
    }
    return true;
}

uint64_t QVStreamTransmitter::consumeByCoalescing() {
    if (queueCount() == 0) return 0;
    const std::shared_ptr<const Platform::Clock> clock = this->clock();
    const auto start = clock->now();
    const auto wait = std::chrono::nanoseconds(maxCoalescingWaitTime());
    uint64_t batchBytes = 0;
    while (true) {
        uint64_t popped = popMessages(batch_, maxBatchMessages - batch_.size(), maxBatchBytes, &batchBytes);
        if (popped > 0 && batchBytes > sendThresholdLength) break;
        if (batch_.size() >= maxBatchMessages || clock->now() - start > wait || isCancelled()) break;
        // A message that would overflow the buffer waits for the next batch.
        if (popped == 0 && queueCount() > 0 && !batch_.empty()) break;
        if (!batch_.empty() && isRootChannelMessage(*batch_.back()) && queueCount() == 0) break;
        waitForCompany(*clock, start, wait);
    }
    if (!batch_.empty()) {
        pieces_.clear();
        uint64_t total = 0;
        for (const auto& message : batch_) {
            pieces_.push_back(iovec{message->bytes(), static_cast<size_t>(message->length())});
            total += message->length();
        }
        sendAll(total);
        for (const auto& message : batch_) message->markAsConsumed();
        batch_.clear();
    }
    return queueCount();
}
