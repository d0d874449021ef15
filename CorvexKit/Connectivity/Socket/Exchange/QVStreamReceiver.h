#pragma once
// Cuts the byte stream of one stream socket into messages. Each receive session does one
// blocking receive into the current of two equal buffers (or none while whole messages are
// still held from the previous session), splits what is held into whole messages handed out as
// reusable read data views (no payload copy) and carries an incomplete tail to the start of the
// other buffer, so the messages just handed out stay valid until endReceiveSession.
// A header with a channel above 15 or a declared length of 0 means lost framing: "Connectivity
// Abort" is logged and the abort observers are called on the main run loop, once per receiver;
// the bytes held are dropped and every later session fails with QVStreamReceiverFramingLost
// without reading, so the lane reports receive errors (and pauses) until it is closed.
// Thread: used only by its run time's receive thread; the abort observers are process-wide.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/QVError.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

inline constexpr const char* QVConnectivityAbortNotification = "QVConnectivityAbortNotification";
// Domain "QVStreamReceiver": sessions after the stream lost its framing.
inline constexpr long QVStreamReceiverFramingLostErrorCode = 1;

class QVStreamReceiver {
public:
    static constexpr int64_t defaultBufferSize = 262144;
    static constexpr uint64_t defaultMaxMessages = 500;

    explicit QVStreamReceiver(std::shared_ptr<QVSocket> socket);
    // bufferSize is raised to hold at least one whole message and one byte more.
    QVStreamReceiver(std::shared_ptr<QVSocket> socket, int64_t bufferSize, uint64_t maxMessages);
    ~QVStreamReceiver();
    QVStreamReceiver(const QVStreamReceiver&) = delete;
    QVStreamReceiver& operator=(const QVStreamReceiver&) = delete;

    // One receive and split. sessionID is required; messages and count are optional. False with
    // the socket's error on a failed receive, with the ESHUTDOWN error when the peer closed, and
    // with the framing-lost error once the stream lost its framing. True (possibly with 0
    // messages) otherwise.
    bool beginSessionReceivedMessagesMessagesCount(uint64_t* sessionID,
                                                   const std::shared_ptr<QVReadData>** messages,
                                                   uint64_t* messagesCount, QVError* error = nullptr);
    // Invalidates the session's messages.
    void endReceiveSession(uint64_t sessionID);

    const std::shared_ptr<QVSocket>& socket() const { return socket_; }

    // Observers of QVConnectivityAbortNotification, called on the main run loop.
    static uint64_t addAbortObserver(std::function<void()> observer);
    static void removeAbortObserver(uint64_t token);

private:
    // Splits length bytes into at most *messagesCount messages (in: capacity, out: count); the
    // remainder is the tail not split. Returns false on a framing fault (count 0, no remainder).
    static bool extractMessagesFromBufferLengthRemainderBufferRemainderLengthMessagesMessagesCountReusableMessages(
        uint8_t* buffer, int64_t length, uint8_t** remainderBuffer, int64_t* remainderLength,
        std::shared_ptr<QVReadData>* messages, uint64_t* messagesCount, bool reusableMessages);
    // Logs the fault (bounded for the whole process: a peer may open many connections) and
    // posts the abort notification.
    static void abort(const QVMessageInfo& msgInfo);

    std::shared_ptr<QVSocket> socket_;
    std::vector<uint8_t> rawBuffer_[2];
    int64_t rawBufferSize_ = 0;
    int currentBuffer_ = 0;
    uint8_t* sessionRecvBuffer_ = nullptr;
    int64_t sessionRecvBufferCapacity_ = 0;
    uint8_t* sessionReadBuffer_ = nullptr;
    int64_t sessionReadBufferLen_ = 0;
    uint64_t sessionID_ = 0;
    bool sessionDidBegin_ = false;
    // Whole messages left over when the last split reached its capacity.
    bool holdsWholeMessages_ = false;
    bool framingLost_ = false;
    std::vector<std::shared_ptr<QVReadData>> outMessages_;
    uint64_t outMessagesMaxCount_ = 0;
    uint64_t sessionMessagesCount_ = 0;
};
