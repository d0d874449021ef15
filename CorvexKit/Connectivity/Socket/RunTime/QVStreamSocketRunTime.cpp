#include "QVStreamSocketRunTime.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>

#include <sys/socket.h>

std::shared_ptr<QVStreamSocketRunTime> QVStreamSocketRunTime::runTimeWithSocketRole(std::shared_ptr<QVSocket> socket,
                                                                                   int64_t role) {
    if (!socket || socket->type() != SOCK_STREAM) {
        QVLogError("Expected socket of type SOCK_STREAM");
        return nullptr;
    }
    auto runTime = std::make_shared<QVStreamSocketRunTime>(std::move(socket), role);
    runTime->didCreate();
    return ownerHandle(std::move(runTime));
}

QVStreamSocketRunTime::QVStreamSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role)
    : QVSocketRunTime(socket, role),
      transmitter_(QVStreamTransmitter::transmitterWithSocketQueueCapacity(socket, queueCapacity)),
      receiver_(socket) {}

QVStreamSocketRunTime::~QVStreamSocketRunTime() {
    shutDownThreads();
    transmitter_->stop();
}

void QVStreamSocketRunTime::didCreate() {
    transmitter_->setDelegate(std::static_pointer_cast<QVStreamSocketRunTime>(shared_from_this()));
}

QV_HOT bool QVStreamSocketRunTime::sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>& message,
                                                          uint8_t channel, uint8_t type, uint32_t ID, QVError*) {
    if (message && ID != 0) message->setID(ID);
    return transmitter_->sendMessageChannelTypeID(message, channel, type, ID);
}

void QVStreamSocketRunTime::transmitterDidFailWithError(QVStreamTransmitter&, const QVError& error) {
    reportSendFailure(error);
}

QV_HOT QVSocketRunTime::Batch QVStreamSocketRunTime::receiveBatch() {
    Batch batch;
    batch.ok = receiver_.beginSessionReceivedMessagesMessagesCount(&sessionID_, &batch.messages, &batch.count,
                                                                   &batch.error);
    batch.accepted = batch.ok;
    return batch;
}

QV_HOT void QVStreamSocketRunTime::endBatch() {
    receiver_.endReceiveSession(sessionID_);
}

bool QVStreamSocketRunTime::stopTransmitter(bool mayJoin) {
    // A closed lane never sends again: stop the consumer now so the descriptor can be closed.
    transmitter_->stop();
    return mayJoin && transmitter_->joinConsumer();
}

QV_HOT void QVStreamSocketRunTime::appendClientPulseBackChildren(QVWriteData& pulseBack) {
    const uint64_t total = socket_->totalBytesReceived();
    const auto bytes = static_cast<uint32_t>(total - totalBytesReceivedLast_);
    totalBytesReceivedLast_ = total;
    QVRootMessages::appendU32(pulseBack, QVStreamBytesMessage, bytes);
}
