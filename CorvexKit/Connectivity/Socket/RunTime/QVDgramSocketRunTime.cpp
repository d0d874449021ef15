#include "QVDgramSocketRunTime.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVMessageInfo.h>
#include <Platform/Base/RunLoop.h>

#include <sys/socket.h>

std::shared_ptr<QVDgramSocketRunTime> QVDgramSocketRunTime::runTimeWithSocketRole(std::shared_ptr<QVSocket> socket,
                                                                                 int64_t role) {
    if (!socket || socket->type() != SOCK_DGRAM) {
        QVLogError("Expected socket of type SOCK_DGRAM");
        return nullptr;
    }
    auto runTime = std::make_shared<QVDgramSocketRunTime>(std::move(socket), role);
    runTime->didCreate();
    return ownerHandle(std::move(runTime));
}

QVDgramSocketRunTime::QVDgramSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role)
    : QVSocketRunTime(socket, role),
      transmitter_(QVDgramTransmitter::transmitterWithSocketPacketLengthQueueCapacity(socket, packetLength, queueCapacity)),
      receiver_(socket, packetLength, QVDgramReceiver::defaultSessionCapacity) {
    estimator_.setRTT(0);  // the first sample is taken as is
    setKeepAliveTimerEnabled(true);
}

QVDgramSocketRunTime::~QVDgramSocketRunTime() {
    shutDownThreads();
    stopBackupPulseTimer();
    transmitter_->stop();
}

void QVDgramSocketRunTime::didCreate() {
    transmitter_->setDelegate(std::static_pointer_cast<QVDgramSocketRunTime>(shared_from_this()));
}

QV_HOT bool QVDgramSocketRunTime::sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t channel,
                                                         uint8_t type, uint32_t ID, QVError*) {
    if (transmitter_->sendMessageChannelTypeID(message, channel, type, ID)) return true;
    reportSendFailure(errorWithCodeMessage(QVDgramSocketRunTimeSendMessageError, ""));
    return false;
}

void QVDgramSocketRunTime::transmitterWillSendPacketWithMessages(
    QVDgramTransmitter&, const std::shared_ptr<QVWriteData>& packet,
    const std::vector<std::shared_ptr<QVWriteData>>& messages) {
    books_.recordSentPacket(*packet, messages);
}

void QVDgramSocketRunTime::transmitterFailedToSendPacketWithMessagesError(
    QVDgramTransmitter&, const std::shared_ptr<QVWriteData>&, const std::vector<std::shared_ptr<QVWriteData>>&,
    const QVError& error) {
    reportSendFailure(error);
}

// --- Receive loop ---

QV_HOT QVSocketRunTime::Batch QVDgramSocketRunTime::receiveBatch() {
    if (role_ == QVPeerRoleClient) applyBackupWatch();
    Batch batch;
    const std::shared_ptr<QVReadData>* packets = nullptr;
    uint64_t packetsCount = 0;
    batch.ok = receiver_.beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
        &sessionID_, &packets, &packetsCount, &batch.messages, &batch.count, &batch.error);
    if (batch.ok) books_.addReceivedPackets(packets, packetsCount);
    // Only packets inside the receive window are life: a peer that sends nothing else times out.
    batch.accepted = batch.ok && packetsCount > 0;
    if (role_ == QVPeerRoleClient) backupWatchAfterBatch(batch);
    return batch;
}

QV_HOT void QVDgramSocketRunTime::endBatch() {
    receiver_.endReceiveSession(sessionID_);
}

// --- Lifecycle ---

void QVDgramSocketRunTime::startWithPulseLocked(bool pulse) {
    QVSocketRunTime::startWithPulseLocked(pulse);
    if (isClosed()) {
        QVLogError("runtime has been closed");
        return;
    }
    if (role_ == QVPeerRoleClient) startBackupPulseTimer();
}

void QVDgramSocketRunTime::setIdleLocked(bool idle) {
    if (isClosed()) {
        QVLogError("runtime is closed, we should not get here (setIdle:%d)", idle ? 1 : 0);
        return;
    }
    QVSocketRunTime::setIdleLocked(idle);
    if (role_ != QVPeerRoleClient) return;
    if (idle) stopBackupPulseTimer();
    else startBackupPulseTimer();
}

void QVDgramSocketRunTime::closeLocked() {
    receiver_.stop();
    transmitter_->stop();
    stopBackupPulseTimer();
    QVSocketRunTime::closeLocked();
}

bool QVDgramSocketRunTime::stopTransmitter(bool mayJoin) {
    transmitter_->stop();
    return mayJoin && transmitter_->joinConsumer();
}

// --- Backup pulse (client) ---

void QVDgramSocketRunTime::startBackupPulseTimer() {
    if (idle()) return;
    std::lock_guard<std::mutex> guard(backupTimerLock_);
    if (clientBackupPulseTimer_ && clientBackupPulseTimer_->isValid()) return;
    socket_->setSendRecvTimestampToNow();
    markAcceptedReceiveNow();
    backupWatchOnReceiveThread_.store(false);
    backupLoop_ = Platform::RunLoop::current().shared_from_this();
    scheduleBackupPulseTimerLocked();
}

void QVDgramSocketRunTime::scheduleBackupPulseTimerLocked() {
    auto loop = backupLoop_.lock();
    if (!loop) return;
    clientBackupPulseTimer_ = scheduleTimerFor(*loop, backupPulseInterval, &QVDgramSocketRunTime::backupPulseTick);
}

void QVDgramSocketRunTime::stopBackupPulseTimer() {
    backupWatchOnReceiveThread_.store(false);
    stopTimer(backupTimerLock_, clientBackupPulseTimer_);
}

void QVDgramSocketRunTime::backupPulseTick(Platform::Timer& timer) {
    if (backupPulseCheck()) return;
    timer.invalidate();
    std::lock_guard<std::mutex> guard(backupTimerLock_);
    if (clientBackupPulseTimer_.get() == &timer) clientBackupPulseTimer_.reset();
}

bool QVDgramSocketRunTime::backupPulseCheck() {
    if (idle() || isClosed()) return false;
    const auto silence = Platform::Clock::shared()->now() - lastAcceptedReceiveTime();
    if (silence < backupPulseInterval) {
        // The lane receives: from here on the receive thread watches for the silence.
        backupWatchOnReceiveThread_.store(true);
        return false;
    }
    if (socket_->descriptor() < 0) {
        QVLogError("invalid socket, we should never get here");
        return false;
    }
    const uint8_t byte = 0;
    auto child = QVWriteData::writeDataWithBytesLength(&byte, 1);
    child->makeMessageForChannelType(QVChannelRoot, QVRootMessageBackupPulse);
    QVError error;
    if (!sendRootMessageTypeError(child, QVRootMessageBackupPulse, &error))
        QVLogError("Backup-Pulse failure: %@", error.descriptionText());
    return true;
}

void QVDgramSocketRunTime::applyBackupWatch() {
    // A busy client's receive gives up after the interval, so that it sees the silence even when
    // the watch is handed to it in the middle of a wait; an idle one's waits for ever.
    const bool timed = !idle() && !isClosed();
    if (timed == receiveTimeoutSet_) return;
    const auto timeout = timed ? std::chrono::duration_cast<std::chrono::microseconds>(backupPulseInterval)
                               : std::chrono::microseconds::zero();
    if (socket_->setReceiveTimeout(timeout)) receiveTimeoutSet_ = timed;
}

QV_HOT void QVDgramSocketRunTime::backupWatchAfterBatch(const Batch& batch) {
    if (!batch.ok || batch.accepted || !backupWatchOnReceiveThread_.load()) return;
    const auto silence = Platform::Clock::shared()->now() - lastAcceptedReceiveTime();
    if (silence < backupPulseInterval || !backupWatchOnReceiveThread_.exchange(false)) return;
    std::shared_ptr<Platform::RunLoop> loop;
    {
        std::lock_guard<std::mutex> guard(backupTimerLock_);
        loop = backupLoop_.lock();
    }
    if (!loop) return;
    std::weak_ptr<QVSocketRunTime> weak = weak_from_this();
    loop->post([weak] {
        if (auto self = std::static_pointer_cast<QVDgramSocketRunTime>(weak.lock())) self->resumeBackupPulses();
    });
}

void QVDgramSocketRunTime::resumeBackupPulses() {
    {
        std::lock_guard<std::mutex> guard(backupTimerLock_);
        if (idle() || isClosed() || backupWatchOnReceiveThread_.load()) return;
        if (clientBackupPulseTimer_ && clientBackupPulseTimer_->isValid()) return;
        scheduleBackupPulseTimerLocked();
    }
    if (backupPulseCheck()) return;
    // Received meanwhile (watched by the receive thread again) or ended: no timer.
    std::lock_guard<std::mutex> guard(backupTimerLock_);
    if (clientBackupPulseTimer_) clientBackupPulseTimer_->invalidate();
    clientBackupPulseTimer_.reset();
}

// --- Books in the pulses ---

// A pulse holds its values (child 1), the largest book and the acknowledgement.
static_assert(3 * QVMessageHeaderLength + 4 * sizeof(double) + QVDgramBookKeeper::maxEncodedBookLength + sizeof(uint32_t) <=
              QVRootMessages::maxRootMessageLength);

QV_HOT void QVDgramSocketRunTime::appendRecvBook(QVWriteData& message) {
    const auto encoding = books_.encodeRecvBook();
    if (const auto book = encoding.book(); !book.empty())
        QVRootMessages::appendChild(message, QVRecvBookMessage, book.data(), book.size());
}

QV_HOT void QVDgramSocketRunTime::appendServerPulseChildren(QVWriteData& pulse) {
    QVSocketRunTime::appendServerPulseChildren(pulse);
    appendRecvBook(pulse);
    QVRootMessages::appendU32(pulse, QVBookAckMessage, currentRecvBookAck());
}

QV_HOT void QVDgramSocketRunTime::appendClientPulseBackChildren(QVWriteData& pulseBack) {
    appendRecvBook(pulseBack);
}

QV_HOT void QVDgramSocketRunTime::didStepRootChannel(const QVRootChannel::Step& step) {
    if (step.recvBookAck) setCurrentRecvBookAck(*step.recvBookAck);
    if (step.lostEntries == 0) return;
    books_.reportLosses(books_.lostEntries(), step.lostEntries,
                        [this](const uint32_t* IDs, uint64_t count, uint8_t channel, uint8_t type) {
                            didLoseMessagesCountChannelType(IDs, count, channel, type);
                        });
}
