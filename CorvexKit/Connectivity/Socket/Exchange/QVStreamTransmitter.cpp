#include "QVStreamTransmitter.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <cerrno>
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

namespace {

bool isFullBuffer(const QVError& error) {
    return error.domain == "QVSocket" && (error.code == EAGAIN || error.code == EWOULDBLOCK);
}

}  // namespace

QV_HOT QVStreamTransmitter::Written QVStreamTransmitter::sendAll(bool mayBlock) {
    while (unsent_ > 0) {
        QVError error;
        const int64_t n =
            socket_->sendPiecesCountError(pieces_.data() + firstPiece_, pieces_.size() - firstPiece_, &error, mayBlock);
        if (n < 0 && !mayBlock && isFullBuffer(error)) return Written::wouldBlock;
        if (n <= 0) {
            if (n == 0) error = QVSocket::errorWithCodeMessage(QVSocketAlreadyConnectedError, "sendSize != sentLength");
            sendErrorLog_.logError("actualSendLen(%d) != sendLen(%d)", batchBytes_ - unsent_, batchBytes_);
            if (auto delegate = this->delegate()) delegate->transmitterDidFailWithError(*this, error);
            return Written::failed;
        }
        unsent_ -= std::min(unsent_, static_cast<uint64_t>(n));
        // Skip the pieces that went out whole; the next send starts inside the first one left.
        uint64_t done = static_cast<uint64_t>(n);
        while (firstPiece_ < pieces_.size() && done >= pieces_[firstPiece_].iov_len)
            done -= pieces_[firstPiece_++].iov_len;
        if (firstPiece_ < pieces_.size()) {
            pieces_[firstPiece_].iov_base = static_cast<uint8_t*>(pieces_[firstPiece_].iov_base) + done;
            pieces_[firstPiece_].iov_len -= done;
        }
    }
    return Written::all;
}

QV_HOT void QVStreamTransmitter::endBatch() {
    for (const auto& message : batch_) message->markAsConsumed();
    batch_.clear();
    unsent_ = 0;
}

QV_HOT uint64_t QVStreamTransmitter::consumeByCoalescing(bool mayWait) {
    if (unsent_ > 0) {
        // The rest of a batch an inline pass began goes first; only the consumer may block on it.
        if (!mayWait) return queueCount() + batch_.size();
        sendAll(true);
        endBatch();
    }
    if (queueCount() == 0) return 0;
    // Only the consumer waits for company: an inline pass sends what it finds.
    const std::shared_ptr<const Platform::Clock> clock = mayWait ? this->clock() : nullptr;
    const auto start = clock ? clock->now() : Platform::Clock::TimePoint{};
    const auto wait = std::chrono::nanoseconds(maxCoalescingWaitTime());
    uint64_t batchBytes = 0;
    while (true) {
        uint64_t popped = popMessages(batch_, maxBatchMessages - batch_.size(), maxBatchBytes, &batchBytes);
        if (!mayWait) break;
        if (popped > 0 && batchBytes > sendThresholdLength) break;
        if (batch_.size() >= maxBatchMessages || clock->now() - start > wait || isCancelled()) break;
        // A message that would overflow the buffer waits for the next batch.
        if (popped == 0 && queueCount() > 0 && !batch_.empty()) break;
        if (!batch_.empty() && isRootChannelMessage(*batch_.back()) && queueCount() == 0) break;
        waitForCompany(*clock, start, wait);
    }
    if (!batch_.empty()) {
        pieces_.clear();
        for (const auto& message : batch_)
            pieces_.push_back(iovec{message->bytes(), static_cast<size_t>(message->length())});
        firstPiece_ = 0;
        batchBytes_ = unsent_ = batchBytes;
        if (sendAll(mayWait) == Written::wouldBlock) return queueCount() + batch_.size();
        endBatch();
    }
    return queueCount();
}
