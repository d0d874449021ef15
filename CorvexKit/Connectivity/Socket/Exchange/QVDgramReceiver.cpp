#include "QVDgramReceiver.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace {

// While packets are flowing (the last session took more than one: a lone heartbeat or message is
// no stream, and looking after it would keep an idle link spinning), the first receive of a
// session looks for the next packet this many times, yielding between looks, before it sleeps in
// the socket: a receiver that sleeps between packets makes every send pay for waking it. Counted,
// not timed, so no clock is read on the receive path. Only where the sender can run meanwhile on
// another core: on a single core each yield hands the core to the sender for a whole time slice,
// which delays delivery by milliseconds and gains nothing.
constexpr int kPollTries = 64;

int pollTriesForThisProcess() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return kPollTries;
    return CPU_COUNT(&allowed) > 1 ? kPollTries : 0;
}

bool nothingWaiting(const QVError& error) {
    return error.code == EAGAIN || error.code == EWOULDBLOCK;
}

}  // namespace

QVDgramReceiver::QVDgramReceiver(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t sessionCapacity)
    : socket_(std::move(socket)), core_(packetLength, sessionCapacity), pollTries_(pollTriesForThisProcess()) {
    // One receive entry per slot of the core, made once: a read starts at the first free slot.
    const uint64_t slots = core_.room();
    waitingPieces_.resize(slots);
    waitingDatagrams_.assign(slots, mmsghdr{});
    for (uint64_t k = 0; k < slots; ++k) {
        waitingPieces_[k] = iovec{core_.slot(k), static_cast<size_t>(core_.packetLength())};
        waitingDatagrams_[k].msg_hdr.msg_iov = &waitingPieces_[k];
        waitingDatagrams_[k].msg_hdr.msg_iovlen = 1;
    }
}

QV_HOT int64_t QVDgramReceiver::receiveWaiting(QVError* error, bool waitForOne) {
    const uint64_t room = core_.room();
    waitingFirst_ = waitingDatagrams_.size() - room;
    // MSG_TRUNC: each msg_len is the datagram's real length, so an oversized one is seen and
    // dropped rather than parsed cut.
    return socket_->recvWaitingDatagramsCountError(waitingDatagrams_.data() + waitingFirst_, room, error, waitForOne);
}

QV_HOT bool QVDgramReceiver::takeWaiting(int64_t count) {
    bool sawEmpty = false;
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t n = waitingDatagrams_[waitingFirst_ + static_cast<size_t>(k)].msg_len;
        if (n > 0) {
            core_.takeDatagram(n);
        } else {
            emptyRead();
            sawEmpty = true;
        }
    }
    return !sawEmpty;
}

void QVDgramReceiver::emptyRead() {
    // A shut-down socket reads as empty for ever: that is the lane closing, not a peer fault.
    if (!stopping_.load()) core_.dropEmptyDatagram();
}

QV_HOT bool QVDgramReceiver::beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
    uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
    const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount, QVError* error) {
    if (packetsCount) *packetsCount = 0;
    if (messagesCount) *messagesCount = 0;
    if (!socket_) return false;
    core_.resetDatagrams();
    // Wait for the first datagram, then drain only what is already waiting. After a full session
    // the first receive does not wait either, so a backlog is seen before blocking again. The
    // wait is chosen per call, so the socket's own mode never changes.
    bool wait = !lastSessionFull_;
    int pollsLeft = lastSessionStreamed_ ? pollTries_ : 0;
    QVError recvError;
    while (core_.room() > 0) {
        if (!wait || pollsLeft > 0) {
            // An empty datagram (or a shutdown) ends the session once its batch is taken, so
            // the loop can see a cancellation.
            const int64_t got = receiveWaiting(&recvError);
            if (got > 0) {
                if (!takeWaiting(got)) break;
                wait = false;
                pollsLeft = 0;
                continue;
            }
            if (got < 0 && !nothingWaiting(recvError)) return failSession(recvError, error);
            if (!wait) break;
            if (--pollsLeft > 0) std::this_thread::yield();
            continue;
        }
        // One call waits for the first datagram and takes what came with it: fewer than the room
        // means nothing else was waiting, so the session ends without another look.
        const int64_t got = receiveWaiting(&recvError, true);
        if (got < 0) {
            if (nothingWaiting(recvError)) break;
            return failSession(recvError, error);
        }
        takeWaiting(got);
        break;
    }
    lastSessionFull_ = core_.room() == 0;
    lastSessionStreamed_ = core_.datagramCount() > 1;
    const QVDgramReceiverCore::Session session = core_.processSession();
    if (sessionID) *sessionID = session.ID;
    else QVLogError("sessionID is nil");
    if (packets) *packets = session.packets.data();
    if (packetsCount) *packetsCount = session.packets.size();
    if (messages) *messages = session.messages.data();
    if (messagesCount) *messagesCount = session.messages.size();
    return true;
}

bool QVDgramReceiver::failSession(const QVError& recvError, QVError* error) {
    recvErrorLog_.logError("dgram recv err: %@", recvError.descriptionText());
    if (error) *error = recvError;
    core_.resetDatagrams();
    lastSessionFull_ = false;
    return false;
}
