#include "QVRootChannel.h"

#include <Platform/Base/Hot.h>

#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVRootMessages.h>
#include <CorvexKit/QVSerialNumber.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

namespace {

bool finiteNotNegative(double v) {
    return std::isfinite(v) && v >= 0;
}

}  // namespace

QVRootChannel::QVRootChannel(int64_t role, QVDgramBookKeeper* books) : role_(role), books_(books) {}

QV_HOT bool QVRootChannel::acceptablePeerValues(const PeerValues& values) {
    return finiteNotNegative(values.RTT) && finiteNotNegative(values.signalRTT) &&
           finiteNotNegative(values.throughput) && values.throughput < maxPeerThroughput;
}

QV_HOT QVRootChannel::Step QVRootChannel::receive(QVReadData& message, uint8_t type, double now) {
    Step step;
    switch (type) {
    case QVRootMessagePulse:
        if (role_ == QVPeerRoleClient) receivePulse(message, now, step);
        else log_.logError("Root message type %d is not for the %@ role", type, QVStringFromPeerRole(role_));
        break;
    case QVRootMessagePulseBack:
        if (role_ == QVPeerRoleServer) receivePulseBack(message, now, step);
        else log_.logError("Root message type %d is not for the %@ role", type, QVStringFromPeerRole(role_));
        break;
    case QVRootMessageBackupPulse:
        // Only a server hears the client's backup pulses, and ignores them: they keep the lane alive.
        if (role_ != QVPeerRoleServer)
            log_.logError("Root message type %d is not for the %@ role", type, QVStringFromPeerRole(role_));
        break;
    default:
        log_.logError("Unknown message type: %d", type);
        log_.logError("message: %@", message.description());
        break;
    }
    return step;
}

QV_HOT void QVRootChannel::Step::addReply(uint8_t type, const void* bytes, uint8_t length) {
    if (replyCount == maxReplies || length > sizeof(Reply::bytes)) return;
    Reply& reply = replyItems[replyCount++];
    reply.type = type;
    reply.length = length;
    std::memcpy(reply.bytes.data(), bytes, length);
}

QV_HOT bool QVRootChannel::childrenOf(const QVReadData& message, Children& children) {
    // Children are framed like messages; a message whose framing does not add up is dropped
    // whole rather than half taken. They are read in place: views into the message's bytes.
    std::bitset<256> seen;  // child types met so far
    const uint64_t length = message.length();
    if (length == 0) return true;
    if (length < static_cast<uint64_t>(QVMessageHeaderLength)) {
        log_.logError("Malformed root message of %d bytes", length);
        return false;
    }
    // The payload may have been partly consumed: never look past the bytes that remain.
    const uint8_t* at = message.bytes();
    uint64_t left = std::min<uint64_t>(message.messageInfo().payloadLength, length);
    while (true) {
        QVMessageInfo info;
        if (!QVReadData::getMessageInfoFromBytesLength(&info, at, left)) info = QVMessageInfo{};
        if (info.channel != QVChannelRoot || info.payloadLength != info.payloadHeaderLength) {
            log_.logError("Malformed root child type %d of %d bytes", info.type, info.payloadLength);
            return false;
        }
        if (children.count == maxChildren) {
            log_.logError("Root message with more than %d children dropped", maxChildren);
            return false;
        }
        children.items[children.count++] =
            Child{std::span<const uint8_t>(info.payload, info.payloadLength), info.type, seen.test(info.type)};
        seen.set(info.type);
        if (!info.next) return true;
        if (info.nextLength < static_cast<uint64_t>(QVMessageHeaderLength)) {
            log_.logError("Malformed root message: %d bytes after the last child", info.nextLength);
            return false;
        }
        at = info.next;
        left = info.nextLength;
    }
}

void QVRootChannel::malformed(const Child& child) {
    log_.logError("Malformed root child type %d of %d bytes", child.type, child.payload.size());
}

QV_HOT bool QVRootChannel::doublesOf(const Child& child, double* values, size_t count) {
    if (QVRootMessages::readDoubles(child.payload, values, count)) return true;
    malformed(child);
    return false;
}

QV_HOT void QVRootChannel::trimWithAck(const Child& child) {
    const auto ack = QVRootMessages::readU32(child.payload);
    if (ack) books_->recvBook().trimWithAck(&*ack);
    else malformed(child);
}

void QVRootChannel::unhandled(const Child& child) {
    if (role_ == QVPeerRoleServer) log_.logError("Unhandled PulseBack child msg type: %d", child.type);
    else log_.logError("Unhandled Pulse child msg type: %d", child.type);
}

QV_HOT std::optional<QVRootChannel::Book> QVRootChannel::takeNewestBook(std::span<const Child> children) {
    std::optional<QVDgramBookKeeper::BookHeader> best;
    size_t bestChild = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].type != QVRecvBookMessage) continue;
        std::string failure;
        auto header = QVDgramBookKeeper::readBookHeader(children[i].payload, &failure);
        if (!header) {
            log_.logError("recvBook refused: %@", failure);
            continue;
        }
        if (books_->namesUnsentPackets(*header)) {
            log_.logError("recvBook refused: #%u was never sent", header->newest);
            continue;
        }
        const bool newer = !best || (best->empty && !header->empty) ||
                           (!header->empty && QVSerialAfter(header->newest, best->newest));
        if (newer) {
            best = header;
            bestChild = i;
        }
    }
    if (!best) return std::nullopt;
    Book book;
    book.child = bestChild;
    book.ack = best->empty ? 0 : best->newest;
    // A book that brings nothing new is acknowledged without being decoded.
    if (!books_->isNewer(*best)) return book;
    std::string failure;
    if (!QVRecvBook::decode(children[bestChild].payload, peerBook_, &failure)) {
        log_.logError("Failed to decode recvBook");
        log_.logError("recvBook refused: %@", failure);
        return std::nullopt;
    }
    decodedNumbers_ += best->rangeLength;
    const auto result = books_->processPeerBook(peerBook_);
    book.bytes = result.bytes;
    book.lostEntries = result.lostEntries;
    return book;
}

QV_HOT void QVRootChannel::receivePulse(QVReadData& message, double, Step& step) {
    Children children;
    if (!childrenOf(message, children)) return;
    step.sendPulseBack = true;
    for (const Child& child : children.all()) {
        const bool repeated = child.repeated;
        if (child.type == QVPulseInfoMessage && !repeated) {
            double values[4];
            if (!doublesOf(child, values, 4)) continue;
            const PeerValues peer{values[1], values[2], values[3]};
            if (acceptablePeerValues(peer)) step.adopt = peer;
            else log_.logError("Pulse values refused: RTT %f throughput %f signalRTT %f", peer.RTT, peer.throughput,
                               peer.signalRTT);
            step.addReply(QVPulseTimestampMessage, &values[0], sizeof values[0]);
        } else if (books_ && child.type == QVRecvBookMessage) {
            if (repeated) continue;  // every book was weighed at the first
            if (auto book = takeNewestBook(children.all())) {
                step.addReply(QVBookAckMessage, &book->ack, sizeof book->ack);
                step.lostEntries = book->lostEntries;
            }
        } else if (books_ && child.type == QVBookAckMessage && !repeated) {
            trimWithAck(child);
        } else {
            unhandled(child);
        }
    }
}

QV_HOT void QVRootChannel::receivePulseBack(QVReadData& message, double now, Step& step) {
    Children children;
    if (!childrenOf(message, children)) return;
    for (const Child& child : children.all()) {
        const bool repeated = child.repeated;
        if (child.type == QVPulseTimestampMessage && !repeated) {
            double timestamp = 0;
            if (!doublesOf(child, &timestamp, 1)) continue;
            const double sample = now - timestamp;
            if (std::isfinite(sample) && sample > 0) step.echoedTimestamp = timestamp;
            else log_.logError("Pulse echo refused: timestamp %f", timestamp);
        } else if (books_ && child.type == QVRecvBookMessage) {
            if (repeated) continue;
            if (auto book = takeNewestBook(children.all())) {
                step.deliveredBytes = static_cast<double>(book->bytes);
                step.recvBookAck = book->ack;
                step.lostEntries = book->lostEntries;
            }
        } else if (books_ && child.type == QVBookAckMessage && !repeated) {
            trimWithAck(child);
        } else if (!books_ && child.type == QVStreamBytesMessage && !repeated) {
            const auto bytes = QVRootMessages::readU32(child.payload);
            if (bytes) step.deliveredBytes = static_cast<double>(*bytes);
            else malformed(child);
        } else {
            unhandled(child);
        }
    }
}
