#include "QVStreamTransmitter.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

std::shared_ptr<QVStreamTransmitter> QVStreamTransmitter::transmitterWithSocketQueueCapacity(
    std::shared_ptr<QVSocket> socket, uint64_t capacity) {
    auto transmitter = std::make_shared<QVStreamTransmitter>(std::move(socket), capacity);
    transmitter->startConsumerThread();
    return transmitter;
}

QVStreamTransmitter::QVStreamTransmitter(std::shared_ptr<QVSocket> socket, uint64_t capacity)
    : QVTransmitter(std::move(socket), capacity), sendBuffer_(static_cast<size_t>(maxBatchBytes)) {
    batch_.reserve(maxBatchMessages);
}

uint64_t QVStreamTransmitter::consumeByCoalescing() {
    if (queueCount() == 0) return 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto wait = std::chrono::nanoseconds(maxCoalescingWaitTime());
    uint64_t batchBytes = 0;
    while (true) {
        uint64_t popped = popMessages(batch_, maxBatchMessages - batch_.size(), maxBatchBytes, &batchBytes);
        if (popped > 0 && batchBytes > sendThresholdLength) break;
        if (batch_.size() >= maxBatchMessages || Clock::now() - start > wait || isCancelled()) break;
        // A message that would overflow the buffer waits for the next batch.
        if (popped == 0 && queueCount() > 0 && !batch_.empty()) break;
        std::this_thread::sleep_for(pauseTime());
    }
    if (!batch_.empty()) {
        // A lone message (the usual case for large ones) leaves from its own bytes; several are
        // copied back to back so they share one send.
        const uint8_t* bytes = batch_.front()->bytes();
        uint64_t sendLength = batch_.front()->length();
        if (batch_.size() > 1) {
            sendLength = 0;
            for (const auto& message : batch_) {
                std::memcpy(sendBuffer_.data() + sendLength, message->bytes(), message->length());
                sendLength += message->length();
            }
            bytes = sendBuffer_.data();
        }
        uint64_t sent = 0;
        while (sent < sendLength) {
            QVError error;
            int64_t n = socket_->sendLengthError(bytes + sent, sendLength - sent, &error);
            if (n <= 0) {
                if (n == 0) error = QVSocket::errorWithCodeMessage(QVSocketAlreadyConnectedError, "sendSize != sentLength");
                QVLogError("actualSendLen(%d) != sendLen(%d)", sent, sendLength);
                if (auto delegate = this->delegate()) delegate->transmitterDidFailWithError(*this, error);
                break;
            }
            sent += static_cast<uint64_t>(n);
        }
        for (const auto& message : batch_) message->markAsConsumed();
        batch_.clear();
    }
    return queueCount();
}
