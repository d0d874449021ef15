#include "QVStreamReceiver.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Base/RunLoop.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// A buffer must hold one whole message and still have room to receive.
constexpr int64_t kMinimumBufferSize = QVMessageHeaderLength + 65535 + 1;

std::mutex gAbortObserversLock;
std::map<uint64_t, std::function<void()>> gAbortObservers;
uint64_t gNextAbortObserver = 1;

}  // namespace

QVStreamReceiver::QVStreamReceiver(std::shared_ptr<QVSocket> socket)
    : QVStreamReceiver(std::move(socket), defaultBufferSize, defaultMaxMessages) {}

QVStreamReceiver::QVStreamReceiver(std::shared_ptr<QVSocket> socket, int64_t bufferSize, uint64_t maxMessages)
    : socket_(std::move(socket)),
      rawBufferSize_(std::max(bufferSize, kMinimumBufferSize)),
      outMessagesMaxCount_(std::max<uint64_t>(maxMessages, 1)) {
    for (auto& buffer : rawBuffer_) buffer.resize(static_cast<size_t>(rawBufferSize_));
    outMessages_.reserve(outMessagesMaxCount_);
    for (uint64_t i = 0; i < outMessagesMaxCount_; ++i) outMessages_.push_back(QVReadData::reusableReadData());
    sessionRecvBuffer_ = sessionReadBuffer_ = rawBuffer_[0].data();
    sessionRecvBufferCapacity_ = rawBufferSize_;
}

QVStreamReceiver::~QVStreamReceiver() = default;

uint64_t QVStreamReceiver::addAbortObserver(std::function<void()> observer) {
    std::lock_guard guard(gAbortObserversLock);
    const uint64_t token = gNextAbortObserver++;
    gAbortObservers.emplace(token, std::move(observer));
    return token;
}

void QVStreamReceiver::removeAbortObserver(uint64_t token) {
    std::lock_guard guard(gAbortObserversLock);
    gAbortObservers.erase(token);
}

void QVStreamReceiver::abort(const QVMessageInfo& msgInfo) {
    static auto* throttle = new QVLogThrottle;  // outlives receive threads still ending at exit
    uint64_t suppressed = 0;
    if (throttle->admit(&suppressed)) {
        if (suppressed > 0) QVLogError("%llu similar lines suppressed", static_cast<unsigned long long>(suppressed));
        if (msgInfo.channel > QVNumberOfChannels) QVLogError("invalid channel: %d", msgInfo.channel);
        if (msgInfo.payloadHeaderLength == 0) QVLogError("msgInfo.payloadHeaderLength == 0");
        QVLogError("Connectivity Abort");
    }
    Platform::RunLoop::main().post([] {
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard guard(gAbortObserversLock);
            for (const auto& [token, observer] : gAbortObservers) observers.push_back(observer);
        }
        for (const auto& observer : observers) observer();
    });
}

QV_HOT bool QVStreamReceiver::beginSessionReceivedMessagesMessagesCount(uint64_t* sessionID,
                                                                 const std::shared_ptr<QVReadData>** messages,
                                                                 uint64_t* messagesCount, QVError* error) {
    QVLogAssert(!sessionDidBegin_, "session has already begun");
    QVLogAssert(sessionID, "sessionID is nil");
    ++sessionID_;
    if (sessionID) *sessionID = sessionID_;
    if (messages) *messages = nullptr;
    if (messagesCount) *messagesCount = 0;
    if (framingLost_) {
        if (error) *error = QVError{"QVStreamReceiver", QVStreamReceiverFramingLostErrorCode, "stream framing lost"};
        return false;
    }

    // Whole messages held back by the per-session limit go out before waiting on the peer.
    if (!holdsWholeMessages_) {
        const int64_t received =
            socket_->recvLengthFlagsError(sessionRecvBuffer_, static_cast<uint64_t>(sessionRecvBufferCapacity_), 0, error);
        if (received < 0) return false;
        if (received == 0) {
            if (error) *error = QVSocket::errorWithErr(ESHUTDOWN);
            return false;
        }
        sessionRecvBuffer_ += received;
        sessionRecvBufferCapacity_ -= received;
        sessionReadBufferLen_ += received;
    }
    sessionDidBegin_ = true;

    uint8_t* remainder = nullptr;
    int64_t remainderLen = 0;
    uint64_t count = outMessagesMaxCount_;
    if (!extractMessagesFromBufferLengthRemainderBufferRemainderLengthMessagesMessagesCountReusableMessages(
            sessionReadBuffer_, sessionReadBufferLen_, &remainder, &remainderLen, outMessages_.data(), &count, true)) {
        // Nothing after a bad header can be trusted: drop what is held and parse no more.
        framingLost_ = true;
        sessionRecvBuffer_ = sessionReadBuffer_;
        sessionRecvBufferCapacity_ = rawBufferSize_;
        sessionReadBufferLen_ = 0;
    }
    holdsWholeMessages_ = false;
    sessionMessagesCount_ = count;
    if (messages && messagesCount) {
        *messages = outMessages_.data();
        *messagesCount = count;
    }
    if (count > 0) {
        currentBuffer_ = 1 - currentBuffer_;
        uint8_t* fresh = rawBuffer_[currentBuffer_].data();
        sessionRecvBuffer_ = sessionReadBuffer_ = fresh;
        sessionRecvBufferCapacity_ = rawBufferSize_;
        sessionReadBufferLen_ = 0;
        if (remainder) {
            QVLogAssert(remainderLen > 0, "remainderLen > 0");
            if (remainderLen > 0) {
                std::memcpy(fresh, remainder, static_cast<size_t>(remainderLen));
                sessionRecvBuffer_ += remainderLen;
                sessionRecvBufferCapacity_ -= remainderLen;
                sessionReadBufferLen_ = remainderLen;
                QVMessageInfo next;
                holdsWholeMessages_ = count == outMessagesMaxCount_ &&
                                      QVReadData::getMessageInfoFromBytesLength(&next, fresh, static_cast<uint64_t>(remainderLen)) &&
                                      next.payloadLength == next.payloadHeaderLength;
            }
        }
    }
    return true;
}

QV_HOT void QVStreamReceiver::endReceiveSession(uint64_t /*sessionID*/) {
    for (uint64_t i = 0; i < sessionMessagesCount_; ++i) outMessages_[i]->invalidateMemory();
    sessionDidBegin_ = false;
    sessionMessagesCount_ = 0;
}

QV_HOT bool QVStreamReceiver::extractMessagesFromBufferLengthRemainderBufferRemainderLengthMessagesMessagesCountReusableMessages(
    uint8_t* buffer, int64_t length, uint8_t** remainderBuffer, int64_t* remainderLength,
    std::shared_ptr<QVReadData>* messages, uint64_t* messagesCount, bool reusableMessages) {
    QVLogAssert(buffer, "buffer is nil");
    QVLogAssert(length > 0, "bufferLen is 0");
    QVLogAssert(remainderBuffer, "unusedBuffer is nil");
    QVLogAssert(remainderLength, "unusedBufferSize is nil");
    QVLogAssert(messages, "messages is nil");
    QVLogAssert(messagesCount, "messagesCount is nil");
    if (!buffer || !remainderBuffer || !remainderLength || !messages || !messagesCount) return false;

    const uint64_t capacity = *messagesCount;
    *remainderBuffer = nullptr;
    *remainderLength = 0;
    uint8_t* head = buffer;
    int64_t remaining = length;
    uint64_t count = 0;
    while (count < capacity && remaining >= QVMessageHeaderLength) {
        QVMessageInfo msgInfo;
        // At least a header's bytes remain, so the header parses.
        QVReadData::getMessageInfoFromBytesLength(&msgInfo, head, static_cast<uint64_t>(remaining));
        // Peer faults, not ours: error lines, no assertion.
        if (msgInfo.channel > QVNumberOfChannels || msgInfo.payloadHeaderLength == 0) {
            abort(msgInfo);
            *messagesCount = 0;
            return false;
        }
        if (msgInfo.payloadHeaderLength > msgInfo.payloadLength) break;  // not complete yet
        if (reusableMessages) {
            messages[count]->reuseWithBytesLengthPacketSequenceNumberChannelType(
                msgInfo.payload, msgInfo.payloadLength, 0, msgInfo.channel, msgInfo.type);
        } else {
            messages[count] = QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(
                msgInfo.payload, msgInfo.payloadLength, false, 0, msgInfo.channel, msgInfo.type);
        }
        ++count;
        if (!msgInfo.next) {
            remaining = 0;
            break;
        }
        head = const_cast<uint8_t*>(msgInfo.next);
        remaining = static_cast<int64_t>(msgInfo.nextLength);
    }
    if (remaining > 0) {
        *remainderBuffer = head;
        *remainderLength = remaining;
    }
    *messagesCount = count;
    return true;
}
