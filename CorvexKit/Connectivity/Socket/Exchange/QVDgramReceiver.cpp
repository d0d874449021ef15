#include "QVDgramReceiver.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVMessageInfo.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDomain = "QVDgramReceiver";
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

QVDgramReceiver::QVDgramReceiver(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t sessionCapacity)
    : socket_(std::move(socket)),
      packetMaxLength_(packetLength),
      sessionCapacity_(std::max<uint64_t>(sessionCapacity, 1)),
      packetDataCache_(static_cast<size_t>(packetMaxLength_ * sessionCapacity_)) {
    sessionPackets_.reserve(sessionCapacity_);
    orderedPackets_.reserve(sessionCapacity_);
    outOfOrderPackets_.reserve(sessionCapacity_);
    finalPackets_.reserve(sessionCapacity_);
    sessionMessages_.reserve(sessionCapacity_ * messagesPerPacket);
    finalMessages_.reserve(sessionCapacity_ * messagesPerPacket);
    pendingSegments_.reserve(pendingSegmentsCapacity);
}

QVDgramReceiver::~QVDgramReceiver() {
    if (sessionDidBegin_) QVLogError("dealloc with in an active session");
}

bool QVDgramReceiver::takePacket(uint64_t n) {
    uint8_t* slot = nextSlot();
    ++slotsUsed_;
    if (n < kMinimumPacketLength || n > packetMaxLength_) {
        QVLogErrorThrottled(invalidPacketLog_, "invalid packet size");
        invalidPacketsCount_ += 1;
        return false;
    }
    auto packet = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(slot, n, false);
    packet->setRecvLen(static_cast<uint16_t>(n));
    if (!packet->parsePacket()) QVLogErrorThrottled(parseFailureLog_, "parsePacket failed");
    if (!packet->parseMessage()) QVLogErrorThrottled(parseFailureLog_, "parseMessage failed");
    sessionPackets_.push_back(std::move(packet));
    return true;
}

QVDgramReceiver::Slot QVDgramReceiver::receivePacket(bool wait, QVError* error) {
    uint8_t* slot = nextSlot();
    // MSG_TRUNC reports a datagram's real length, so an oversized one is seen and dropped
    // rather than parsed cut.
    const int flags = MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT);
    int64_t n = socket_->recvLengthFlagsError(slot, packetMaxLength_, flags, error);
    if (n < 0) return Slot::Failed;
    if (n == 0) {
        // An empty datagram, or a socket shut down under us: end the session so the loop can
        // see a cancellation.
        QVLogErrorThrottled(invalidPacketLog_, "invalid packet size");
        invalidPacketsCount_ += 1;
        return Slot::Empty;
    }
    return takePacket(static_cast<uint64_t>(n)) ? Slot::Packet : Slot::Invalid;
}

int64_t QVDgramReceiver::receiveWaiting(QVError* error) {
    const uint64_t room = sessionCapacity_ - slotsUsed_;
    waitingPieces_.resize(room);
    waitingDatagrams_.assign(room, mmsghdr{});
    for (uint64_t k = 0; k < room; ++k) {
        waitingPieces_[k] = iovec{nextSlot() + k * packetMaxLength_, static_cast<size_t>(packetMaxLength_)};
        waitingDatagrams_[k].msg_hdr.msg_iov = &waitingPieces_[k];
        waitingDatagrams_[k].msg_hdr.msg_iovlen = 1;
    }
    return socket_->recvWaitingDatagramsCountError(waitingDatagrams_.data(), room, error);
}

bool QVDgramReceiver::beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
    uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
    const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount, QVError* error) {
    if (packetsCount) *packetsCount = 0;
    if (messagesCount) *messagesCount = 0;
    if (!socket_) return false;
    sessionPackets_.clear();
    slotsUsed_ = 0;
    // Wait for the first packet, then drain only what is already waiting. After a full session
    // the first receive does not wait either, so a backlog is seen before blocking again. The
    // wait is chosen per call, so the socket's own mode never changes.
    bool wait = !lastSessionFull_;
    // While packets are flowing, look for the next one a little before sleeping: a receiver
    // that sleeps between packets makes every send pay for waking it.
    const auto pollUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(lastSessionHadPackets_ ? 20 : 0);
    while (slotsUsed_ < sessionCapacity_) {
        QVError recvError;
        if (!wait) {
            // Drain what is already waiting in one call: a 0-length datagram (or a shutdown)
            // ends the session once the batch it came in is taken.
            const int64_t got = receiveWaiting(&recvError);
            if (got > 0) {
                bool ended = false;
                for (int64_t k = 0; k < got; ++k) {
                    const uint64_t n = waitingDatagrams_[static_cast<size_t>(k)].msg_len;
                    if (n > 0) {
                        takePacket(n);
                        continue;
                    }
                    QVLogErrorThrottled(invalidPacketLog_, "invalid packet size");
                    invalidPacketsCount_ += 1;
                    ++slotsUsed_;
                    ended = true;
                }
                if (ended) break;
                continue;
            }
            if (got == 0 || recvError.code == EAGAIN || recvError.code == EWOULDBLOCK) break;
            return failSession(recvError, error);
        }
        const bool poll = wait && std::chrono::steady_clock::now() < pollUntil;
        Slot slot = receivePacket(wait && !poll, &recvError);
        if (poll && slot == Slot::Failed && (recvError.code == EAGAIN || recvError.code == EWOULDBLOCK)) {
            std::this_thread::yield();
            continue;
        }
        if (slot == Slot::Empty) break;
        if (slot == Slot::Invalid) continue;
        if (slot == Slot::Failed) {
            if (recvError.code == EAGAIN || recvError.code == EWOULDBLOCK) break;
            return failSession(recvError, error);
        }
        wait = false;
    }
    lastSessionFull_ = slotsUsed_ >= sessionCapacity_;
    lastSessionHadPackets_ = !sessionPackets_.empty();
    processSession(sessionID, packets, packetsCount, messages, messagesCount);
    return true;
}

bool QVDgramReceiver::beginSessionWithDatagrams(std::span<const std::span<const uint8_t>> datagrams,
                                                uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets,
                                                uint64_t* packetsCount, const std::shared_ptr<QVReadData>** messages,
                                                uint64_t* messagesCount) {
    sessionPackets_.clear();
    slotsUsed_ = 0;
    for (std::span<const uint8_t> datagram : datagrams) {
        if (slotsUsed_ >= sessionCapacity_) break;
        uint8_t* slot = nextSlot();
        if (!datagram.empty()) std::memcpy(slot, datagram.data(), std::min<uint64_t>(datagram.size(), packetMaxLength_));
        takePacket(datagram.size());
    }
    processSession(sessionID, packets, packetsCount, messages, messagesCount);
    return true;
}

bool QVDgramReceiver::failSession(const QVError& recvError, QVError* error) {
    QVLogError("dgram recv err: %@", recvError.descriptionText());
    if (error) *error = recvError;
    dropSessionPackets();
    lastSessionFull_ = false;
    return false;
}

void QVDgramReceiver::dropSessionPackets() {
    sessionPackets_.clear();
}

void QVDgramReceiver::processSession(uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets,
                                     uint64_t* packetsCount, const std::shared_ptr<QVReadData>** messages,
                                     uint64_t* messagesCount) {
    if (sessionDidBegin_) QVLogAssert(!sessionDidBegin_, "session has already begun");
    sessionID_ += 1;
    sessionDidBegin_ = true;
    if (sessionID) *sessionID = sessionID_;
    else QVLogError("sessionID is nil");

    selectValidPackets();
    collectMessages();
    rejoinMessages();

    if (packets) *packets = finalPackets_.data();
    if (packetsCount) *packetsCount = finalPackets_.size();
    if (messages) *messages = finalMessages_.data();
    if (messagesCount) *messagesCount = finalMessages_.size();
}

void QVDgramReceiver::selectValidPackets() {
    orderedPackets_.clear();
    outOfOrderPackets_.clear();
    finalPackets_.clear();
    const uint32_t base = recvSeqNumber_;
    uint32_t maximum = base;
    for (auto& packet : sessionPackets_) {
        uint32_t number = packetNumber(packet);
        if (number > maximum) {
            orderedPackets_.push_back(packet);
            maximum = number;
        } else if (number == maximum) {
            duplicatePacketsCount_ += 1;
        } else if (number > base) {
            outOfOrderPackets_.push_back(packet);
        } else {
            outOfSessionPacketsCount_ += 1;
        }
    }
    if (outOfOrderPackets_.empty()) {
        finalPackets_.swap(orderedPackets_);
    } else {
        std::stable_sort(outOfOrderPackets_.begin(), outOfOrderPackets_.end(),
                         [](const auto& a, const auto& b) { return a->compareToPacket(*b) < 0; });
        size_t i = 0, j = 0;
        auto take = [this](const std::shared_ptr<QVReadData>& packet) {
            if (!finalPackets_.empty()) {
                uint32_t last = packetNumber(finalPackets_.back());
                if (packetNumber(packet) == last) {
                    duplicatePacketsCount_ += 1;
                    return;
                }
                if (packetNumber(packet) < last) {
                    QVLogError("Packet is out of sequence. This is a BUG. Should never happen");
                    return;
                }
            }
            finalPackets_.push_back(packet);
        };
        while (i < orderedPackets_.size() || j < outOfOrderPackets_.size()) {
            if (j == outOfOrderPackets_.size()) {
                take(orderedPackets_[i++]);
            } else if (i == orderedPackets_.size()) {
                take(outOfOrderPackets_[j++]);
            } else {
                uint32_t a = packetNumber(orderedPackets_[i]);
                uint32_t b = packetNumber(outOfOrderPackets_[j]);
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

void QVDgramReceiver::collectMessages() {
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
    if (full) QVLogErrorThrottled(capacityLog_, "messages destination out of capacity");
}

void QVDgramReceiver::addFinalMessage(std::shared_ptr<QVReadData> message) {
    if (finalMessages_.size() >= finalMessages_.capacity()) {
        QVLogErrorThrottled(capacityLog_, "messages destination out of capacity");
        return;
    }
    finalMessages_.push_back(std::move(message));
}

void QVDgramReceiver::rejoinMessages() {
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
            if (pendingSegments_.size() >= pendingSegmentsCapacity) {
                QVLogErrorThrottled(capacityLog_, "messages destination out of capacity");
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

std::shared_ptr<QVReadData> QVDgramReceiver::copyMessageByReassembledPendingSegments() const {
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

void QVDgramReceiver::endReceiveSession(uint64_t) {
    if (!sessionDidBegin_) return;
    sessionPackets_.clear();
    finalPackets_.clear();
    sessionMessages_.clear();
    for (auto& message : finalMessages_) message->invalidateMemory();
    finalMessages_.clear();
    sessionDidBegin_ = false;
}
