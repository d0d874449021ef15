#include "QVChannel.h"

#include <CorvexKit/QVMessageInfo.h>

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVChannel> QVChannel::channelWithNumberNameDriver(uint8_t number, std::string name,
                                                                  std::shared_ptr<QVChannelDriver> driver) {
    if (number == QVChannelRoot) {
        QVLogError("channel zero is reserved");
        return nullptr;
    }
    if (number >= QVNumberOfChannels) {
        QVLogError("channel %d is not valid", number);
        return nullptr;
    }
    if (!driver) {
        QVLogError("driver is nil");
        return nullptr;
    }
    return std::make_shared<QVChannel>(Token{}, number, std::move(name), std::move(driver));
}

QVChannel::QVChannel(Token, uint8_t number, std::string name, std::shared_ptr<QVChannelDriver> driver)
    : number_(number), name_(std::move(name)), driver_(std::move(driver)) {}

bool QVChannel::streamSendMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                           QVError* error) {
    // The caller's own reference: the host may replace its cache meanwhile.
    auto runTime = driver_->streamRunTime();
    return runTime && runTime->sendMessageChannelTypeIDError(message, number_, type, 0, error);
}

bool QVChannel::streamWaitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) {
    auto runTime = driver_->streamRunTime();
    return runTime && runTime->waitUntilSendQueueHoldsAtMost(count, timeout);
}

bool QVChannel::dgramSendMessageTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t type, uint32_t ID,
                                            QVError* error) {
    auto runTime = driver_->dgramRunTime();
    return runTime && runTime->sendMessageChannelTypeIDError(message, number_, type, ID, error);
}

void QVChannel::tellDelegateAndAnnounce(void (QVChannelDelegate::*tell)(QVChannel&)) {
    if (auto delegate = delegate_.get()) ((*delegate).*tell)(*this);
    willChangeValueForKey("connected");
    didChangeValueForKey("connected");
}

void QVChannel::didConnect() {
    tellDelegateAndAnnounce(&QVChannelDelegate::channelDidConnect);
}

void QVChannel::didDisconnect() {
    tellDelegateAndAnnounce(&QVChannelDelegate::channelDidDisconnect);
}

void QVChannel::dgramRunTimeDidReceiveMessagesChannelType(QVSocketRunTime&, QVReceivedMessages messages, uint8_t,
                                                          uint8_t type) {
    if (auto delegate = delegate_.get()) delegate->channelDgramDidReceiveMessagesType(*this, messages, type);
}

void QVChannel::streamRunTimeDidReceiveMessagesChannelType(QVSocketRunTime&, QVReceivedMessages messages, uint8_t,
                                                           uint8_t type) {
    if (auto delegate = delegate_.get()) delegate->channelStreamDidReceiveMessagesType(*this, messages, type);
}

void QVChannel::dgramRunTimeDidLoseMessagesWithIDCountChannelType(QVSocketRunTime&, const uint32_t* IDs,
                                                                  uint64_t count, uint8_t, uint8_t type) {
    if (auto delegate = delegate_.get()) delegate->channelDgramDidLoseMessagesWithIDCountType(*this, IDs, count, type);
}

std::string QVChannel::description() const {
    return QVStringWithFormat("<%@:%p %@>", "QVChannel", static_cast<const void*>(this), name_);
}
