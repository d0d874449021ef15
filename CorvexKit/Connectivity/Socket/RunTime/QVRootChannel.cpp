#include "QVRootChannel.h"

#include <Platform/Base/Hot.h>

#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVRootMessages.h>
#include <CorvexKit/QVSerialNumber.h>

#include <bitset>
#include <cmath>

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

QV_HOT std::optional<std::vector<QVRootChannel::Child>> QVRootChannel::childrenOf(QVReadData& message) {
    // Children are framed like messages; a message whose framing does not add up is dropped
    // whole rather than half taken.
    std::vector<Child> children;
    std::bitset<256> seen;  // child types met so far
    if (message.length() == 0) return children;
    if (message.length() < static_cast<uint64_t>(QVMessageHeaderLength)) {
        log_.logError("Malformed root message of %d bytes", message.length());
        return std::nullopt;
    }
    for (auto child = message.childMessage(); child;) {
        const QVMessageInfo& info = child->messageInfo();
        if (info.channel != QVChannelRoot || info.payloadLength != info.payloadHeaderLength) {
            log_.logError("Malformed root child type %d of %d bytes", info.type, info.payloadLength);
            return std::nullopt;
        }
        if (children.size() == maxChildren) {
            log_.logError("Root message with more than %d children dropped", maxChildren);
            return std::nullopt;
        }
        children.push_back(Child{child, info.type, seen.test(info.type)});
        seen.set(info.type);
        if (!info.next) break;
        if (info.nextLength < static_cast<uint64_t>(QVMessageHeaderLength)) {
            log_.logError("Malformed root message: %d bytes after the last child", info.nextLength);
            return std::nullopt;
        }
        child = child->nextMessage();
    }
    return children;
}

void QVRootChannel::malformed(const Child& child) {
    log_.logError("Malformed root child type %d of %d bytes", child.type, child.data->length());
}

QV_HOT std::optional<std::vector<double>> QVRootChannel::doublesOf(const Child& child, size_t count) {
    auto values = QVRootMessages::readDoubles(*child.data, count);
    if (!values) malformed(child);
    return values;
}

QV_HOT void QVRootChannel::trimWithAck(const Child& child) {
    const auto ack = QVRootMessages::readU32(*child.data);
    if (ack) books_->recvBook().trimWithAck(&*ack);
    else malformed(child);
}

void QVRootChannel::unhandled(const Child& child) {
    if (role_ == QVPeerRoleServer) log_.logError("Unhandled PulseBack child msg type: %d", child.type);
    else log_.logError("Unhandled Pulse child msg type: %d", child.type);
}

QV_HOT std::optional<QVRootChannel::Book> QVRootChannel::takeNewestBook(const std::vector<Child>& children) {
    std::optional<QVDgramBookKeeper::BookHeader> best;
    size_t bestChild = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].type != QVRecvBookMessage) continue;
        std::string failure;
        auto header = QVDgramBookKeeper::readBookHeader(*children[i].data, &failure);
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
    auto decoded = QVRecvBook::bookWithReadData(*children[bestChild].data, &failure);
    if (!decoded) {
        log_.logError("Failed to decode recvBook");
        log_.logError("recvBook refused: %@", failure);
        return std::nullopt;
    }
    decodedNumbers_ += best->rangeLength;
    const auto result = books_->processPeerBook(*decoded);
    book.bytes = result.bytes;
    book.lostEntries = result.lostEntries;
    return book;
}

QV_HOT void QVRootChannel::receivePulse(QVReadData& message, double, Step& step) {
    auto children = childrenOf(message);
    if (!children) return;
    step.sendPulseBack = true;
    for (const Child& child : *children) {
        const bool repeated = child.repeated;
        if (child.type == QVPulseInfoMessage && !repeated) {
            const auto values = doublesOf(child, 4);
            if (!values) continue;
            const PeerValues peer{(*values)[1], (*values)[2], (*values)[3]};
            if (acceptablePeerValues(peer)) step.adopt = peer;
            else log_.logError("Pulse values refused: RTT %f throughput %f signalRTT %f", peer.RTT, peer.throughput,
                               peer.signalRTT);
            step.replies.push_back(QVRootMessages::childWithDoubles(QVPulseTimestampMessage, {(*values)[0]}));
        } else if (books_ && child.type == QVRecvBookMessage) {
            if (repeated) continue;  // every book was weighed at the first
            if (auto book = takeNewestBook(*children)) {
                step.replies.push_back(QVRootMessages::childWithU32(QVBookAckMessage, book->ack));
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
    auto children = childrenOf(message);
    if (!children) return;
    for (const Child& child : *children) {
        const bool repeated = child.repeated;
        if (child.type == QVPulseTimestampMessage && !repeated) {
            const auto values = doublesOf(child, 1);
            if (!values) continue;
            const double timestamp = (*values)[0];
            const double sample = now - timestamp;
            if (std::isfinite(sample) && sample > 0) step.echoedTimestamp = timestamp;
            else log_.logError("Pulse echo refused: timestamp %f", timestamp);
        } else if (books_ && child.type == QVRecvBookMessage) {
            if (repeated) continue;
            if (auto book = takeNewestBook(*children)) {
                step.deliveredBytes = static_cast<double>(book->bytes);
                step.recvBookAck = book->ack;
                step.lostEntries = book->lostEntries;
            }
        } else if (books_ && child.type == QVBookAckMessage && !repeated) {
            trimWithAck(child);
        } else if (!books_ && child.type == QVStreamBytesMessage && !repeated) {
            const auto bytes = QVRootMessages::readU32(*child.data);
            if (bytes) step.deliveredBytes = static_cast<double>(*bytes);
            else malformed(child);
        } else {
            unhandled(child);
        }
    }
}
