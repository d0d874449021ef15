#include "QVService.h"

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Thread.h>

void QVService::initWithChannelRole(std::shared_ptr<QVChannel> channel, int64_t role) {
    channel_ = std::move(channel);
    role_ = role;
    dgramSingleMessageReceiver_ = handlesSingleDgramMessages();
    streamSingleMessageReceiver_ = handlesSingleStreamMessages();
    if (!channel_) return;
    channel_->setDelegate(std::static_pointer_cast<QVChannelDelegate>(shared_from_this()));
    if (channel_->isConnected()) {
        std::weak_ptr<QVService> weak = weak_from_this();
        QVSocketRunTime::pulseThread().runLoop().post([weak] {
            if (auto self = weak.lock()) self->didConnect();
        });
    }
}

bool QVService::dgramSendMessageTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t type, uint32_t ID,
                                            QVError* error) {
    return channel_ && channel_->dgramSendMessageTypeIDError(message, type, ID, error);
}

bool QVService::streamSendMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                           QVError* error) {
    return channel_ && channel_->streamSendMessageTypeError(message, type, error);
}

void QVService::channelDidConnect(QVChannel&) {
    didConnect();
}

void QVService::channelDidDisconnect(QVChannel&) {
    didDisconnect();
}

void QVService::channelDgramDidReceiveMessagesType(QVChannel&, QVReceivedMessages messages, uint8_t type) {
    if (!dgramSingleMessageReceiver_) return dgramDidReceiveMessagesType(messages, type);
    for (const auto& message : messages) dgramDidReceiveMessageType(*message, type);
}

void QVService::channelStreamDidReceiveMessagesType(QVChannel&, QVReceivedMessages messages, uint8_t type) {
    if (!streamSingleMessageReceiver_) return streamDidReceiveMessagesType(messages, type);
    for (const auto& message : messages) streamDidReceiveMessageType(*message, type);
}

void QVService::channelDgramDidLoseMessagesWithIDCountType(QVChannel&, const uint32_t* IDs, uint64_t count,
                                                           uint8_t type) {
    dgramDidLoseMessagesWithIDCountType(IDs, count, type);
}

void QVService::dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    unhandledLog_.logError("%@ unhandled %d dgram messages of type: %d", className(), messages.size(), type);
}

void QVService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    unhandledLog_.logError("%@ unhandled %d stream messages of type: %d", className(), messages.size(), type);
}

void QVService::dgramDidLoseMessagesWithIDCountType(const uint32_t*, uint64_t count, uint8_t type) {
    unhandledLog_.logError("%@ LOST %d messages of type: %d", className(), count, type);
}
