#pragma once
// One named block of bytes at a time between the two sides of channel 8. The side that has the
// data registers a provider for an identifier; the other requests the identifier with a
// destination file and hears progress and exactly one completion, both on the main queue.
//
// Wire (stream messages): 1 request and 2 "not available", each a compressed property list of
// the identifier; 3 header, a compressed dictionary {"ID": identifier, "len": byte count};
// 4 chunk, the next 1,300 raw bytes; 5 last chunk, the final 1 to 1,300 raw bytes. n bytes go
// out as a header and ceil(n / 1300) chunks, all of type 4 but the last; 0 bytes as a header
// alone. The provider pauses 0.33 s (shared clock) after the first of several chunks; a chunk
// refused by a full send queue is sent again once it drains (while connected, up to
// QVDataTransferSendRetryLimit).
//
// Requester: the bytes go to a 0600 temporary file beside the destination that is renamed onto
// it only when the last chunk brings the total to "len", so an old destination is never lost to
// a failed transfer. The old file the rename replaces is let go on a queue of its own, after the
// completion is posted. A header for another identifier or with a "len" over
// maxReceiveLength(), a chunk over 1,300 bytes or before a header, a type-4 chunk reaching "len",
// a last chunk leaving the total other than "len", or a disconnect ends the request with an
// error and removes the temporary file. A second header starts over into a fresh file. A new
// request completes a pending one with QVDataTransferErrorReplaced. Data with no request
// pending is ignored.
//
// Provider: each request is answered on the service's sender queue (never on the receive thread,
// whose delivery lock every channel shares), one transfer at a time; at most
// QVDataTransferMaxQueuedAnswers wait, later requests are dropped with a throttled line.
//
// Threads: made on any thread through the QVService factories; requests from any thread;
// receive hooks on the receive thread, didDisconnect on the pulse thread. Requester state sits
// under one lock; callbacks run on the main queue, never under it. Peer-triggered lines are
// throttled and their peer text escaped.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVService.h>
#include <Platform/Base/QVError.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QVWriteData;

namespace Platform {
class AtomicFile;
class RunLoop;
class SerialQueue;
}  // namespace Platform

enum QVDataTransferMessageType : uint8_t {
    QVDataTransferMessageTypeRequest = 1,
    QVDataTransferMessageTypeNotAvailable = 2,
    QVDataTransferMessageTypeHeader = 3,
    QVDataTransferMessageTypeChunk = 4,
    QVDataTransferMessageTypeLastChunk = 5,
};

// Codes of the errors a request completes with (domain "QVDataTransferService").
enum QVDataTransferErrorCode : long {
    QVDataTransferErrorNotConnected = 0,
    QVDataTransferErrorNotAvailable = 1,
    QVDataTransferErrorDisconnected = 2,
    QVDataTransferErrorMalformed = 3,     // the peer's messages broke the protocol
    QVDataTransferErrorReplaced = 4,      // a newer request took its place
    QVDataTransferErrorFileFailed = 5,    // the destination could not be written
};

inline constexpr size_t QVDataTransferChunkLength = 1300;
inline constexpr uint64_t QVDataTransferDefaultMaxReceiveLength = uint64_t(256) << 20;
inline constexpr size_t QVDataTransferMaxQueuedAnswers = 16;
inline constexpr std::chrono::milliseconds QVDataTransferPauseAfterFirstChunk{330};
// Chunks the provider copies into their messages during its pause (about 10.6 MB).
inline constexpr size_t QVDataTransferPreparedChunks = 8192;
// How long (real time) the provider waits for a full send queue to take a chunk.
inline constexpr std::chrono::seconds QVDataTransferSendRetryLimit{5};

// QVError with the recovery suggestion a user is shown (set for QVDataTransferErrorNotConnected).
struct QVDataTransferError : QVError {
    std::string recoverySuggestion;
};

class QVDataTransferService;

class QVDataTransferProvider {
public:
    virtual ~QVDataTransferProvider() = default;
    // The bytes for the identifier, shared and never changed afterwards, or null for none.
    // Called on the service's sender queue.
    virtual std::shared_ptr<const std::vector<uint8_t>> provideDataForIdentifierForTransferService(
        const std::string& identifier, QVDataTransferService& service) = 0;
};

using QVDataTransferProgressBlock = std::function<void(const std::string& identifier, double progress)>;
using QVDataTransferCompletionBlock =
    std::function<void(const std::optional<QVDataTransferError>& error, const std::string& identifier)>;

class QVDataTransferService final : public QVService {
public:
    QVDataTransferService();
    ~QVDataTransferService() override;

    const char* className() const override { return "QVDataTransferService"; }

    // Stores the provider, replacing an earlier one for the identifier. Any thread.
    void registerDataProviderForIdentifier(std::shared_ptr<QVDataTransferProvider> provider,
                                           const std::string& identifier);

    // Asks the peer for the identifier's bytes, to be written to path. Not connected: completion
    // with QVDataTransferErrorNotConnected on the main queue, nothing sent. A failed send:
    // completion with the send error. Either callback may be empty.
    void requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
        const std::string& identifier, const std::filesystem::path& path, QVDataTransferProgressBlock progress,
        QVDataTransferCompletionBlock completion);
    // Makes the request pending without sending it, for a requester whose request travels
    // another way (a replayed conversation); replaces a pending one as above.
    void expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
        const std::string& identifier, const std::filesystem::path& path, QVDataTransferProgressBlock progress,
        QVDataTransferCompletionBlock completion);
    bool hasPendingRequest() const;

    // Largest "len" a requester accepts; QVDataTransferDefaultMaxReceiveLength unless set.
    uint64_t maxReceiveLength() const { return maxReceiveLength_.load(); }
    void setMaxReceiveLength(uint64_t length) { maxReceiveLength_.store(length); }

    // Connectivity hooks.
    void didDisconnect() override;
    // A run of chunks is taken under one lock and written out in one go; other messages one at
    // a time.
    bool handlesSingleStreamMessages() const override { return false; }
    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override;
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;

    // The provider side's send of data, header and chunks, under the send lock (public for the
    // loopback benchmark). False with the send error when a message could not be sent.
    bool sendDataIdentifierError(std::span<const uint8_t> data, const std::string& identifier,
                                 QVError* error = nullptr);

private:
    struct Request;

    void sendDataForIdentifier(const std::string& identifier);
    void pauseUntil(std::chrono::steady_clock::time_point until);
    // Sends the chunk as its message, or as a copy made here when there is none.
    bool sendChunk(std::span<const uint8_t> chunk, std::shared_ptr<QVWriteData> message, uint8_t type,
                   QVError* error);
    std::shared_ptr<Request> replacePendingRequest(std::shared_ptr<Request> request);

    void receiveRequest(QVReadData& message);
    void receiveNotAvailable(QVReadData& message);
    void receiveHeader(QVReadData& message);
    // Chunks of one type in order, as if received one by one.
    void receiveChunks(QVReceivedMessages messages, bool last);
    // Under lock_: ends the pending request (its file removed) and returns it for completion.
    std::shared_ptr<Request> takePendingLocked();
    static void complete(const std::shared_ptr<Request>& request, std::optional<QVDataTransferError> error);
    // Under lock_: renames the received file onto the destination (recvFile_ then gone); the
    // file it replaced is held in *replaced for releaseReplaced() after the lock.
    bool commitLocked(int* replaced, std::string* error);
    // Lets go of a replaced file on the release queue, so that removing it holds up neither the
    // completion nor the receive thread.
    void releaseReplaced(int replaced);
    static void postProgress(const std::shared_ptr<Request>& request, double progress);

    // Provider side.
    std::mutex sendLock_;
    mutable std::mutex providersLock_;
    std::map<std::string, std::shared_ptr<QVDataTransferProvider>> providers_;
    std::shared_ptr<Platform::SerialQueue> senderQueue_;
    std::atomic<size_t> queuedAnswers_{0};
    std::atomic<bool> stopping_{false};
    std::mutex senderLoopLock_;
    std::shared_ptr<Platform::RunLoop> senderLoop_;  // the sender queue's loop, which runs the pause

    // Requester side, all under lock_ but the release queue.
    std::shared_ptr<Platform::SerialQueue> releaseQueue_;
    mutable std::mutex lock_;
    std::shared_ptr<Request> pending_;
    std::unique_ptr<Platform::AtomicFile> recvFile_;  // set while a receive is under way
    std::vector<std::span<const uint8_t>> recvPieces_;  // a run's chunks, written together
    uint64_t recvLength_ = 0;
    uint64_t expectedTotLength_ = 0;
    std::atomic<uint64_t> maxReceiveLength_{QVDataTransferDefaultMaxReceiveLength};

    QVLogThrottle peerLog_;
};
