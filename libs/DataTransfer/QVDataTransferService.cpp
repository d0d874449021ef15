#include <DataTransfer/QVDataTransferService.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVStreamSocketRunTime.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/SerialQueue.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <unistd.h>

using Platform::Plist::Value;

struct QVDataTransferService::Request {
    std::string identifier;
    std::filesystem::path path;
    QVDataTransferProgressBlock progress;
    QVDataTransferCompletionBlock completion;
    // Progress waiting for the main queue: one post at a time carries the newest value.
    std::mutex progressLock;
    double latestProgress = 0;
    bool progressPosted = false;
};

namespace {

constexpr const char* kDomain = "QVDataTransferService";

QVDataTransferError transferError(long code, std::string description = {}) {
    QVDataTransferError error;
    error.domain = kDomain;
    error.code = code;
    error.description = std::move(description);
    return error;
}

// A failed check the peer can trigger: the usual assertion line, throttled.
void peerAssertionFailure(QVLogThrottle& log, const char* condition, const char* message,
                          const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                          int line = __builtin_LINE()) {
    uint64_t suppressed = 0;
    if (!log.admit(&suppressed)) return;
    if (suppressed > 0) QVLogError("%d similar lines suppressed", suppressed);
    QVLogAssertionFailure(condition, function, file, line, message);
}

}  // namespace

QVDataTransferService::QVDataTransferService()
    : senderQueue_(Platform::SerialQueue::create("QVDataTransferSender")),
      releaseQueue_(Platform::SerialQueue::create("QVDataTransferRelease")) {}

QVDataTransferService::~QVDataTransferService() {
    stopping_.store(true);
    {
        std::lock_guard guard(senderLoopLock_);
        if (senderLoop_) senderLoop_->stop();
    }
    senderQueue_->shutdown();
    releaseQueue_->shutdown();  // closes what it still holds
    std::lock_guard guard(lock_);
    if (recvFile_) recvFile_->discard();
}

void QVDataTransferService::registerDataProviderForIdentifier(std::shared_ptr<QVDataTransferProvider> provider,
                                                              const std::string& identifier) {
    std::lock_guard guard(providersLock_);
    providers_[identifier] = std::move(provider);
}

// --- Requester ---

void QVDataTransferService::complete(const std::shared_ptr<Request>& request,
                                     std::optional<QVDataTransferError> error) {
    if (!request) return;
    Platform::RunLoop::main().post([request, error = std::move(error)] {
        if (request->completion) request->completion(error, request->identifier);
    });
}

void QVDataTransferService::postProgress(const std::shared_ptr<Request>& request, double progress) {
    if (!request->progress) return;
    {
        std::lock_guard guard(request->progressLock);
        request->latestProgress = progress;
        if (request->progressPosted) return;
        request->progressPosted = true;
    }
    Platform::RunLoop::main().post([request] {
        double value;
        {
            std::lock_guard guard(request->progressLock);
            value = request->latestProgress;
            request->progressPosted = false;
        }
        request->progress(request->identifier, value);
    });
}

bool QVDataTransferService::commitLocked(int* replaced, std::string* error) {
    const bool committed = recvFile_->commitKeepingReplaced(replaced, error);
    recvFile_.reset();
    return committed;
}

void QVDataTransferService::releaseReplaced(int replaced) {
    if (replaced < 0) return;
    if (!releaseQueue_->async([replaced] { ::close(replaced); })) ::close(replaced);
}

std::shared_ptr<QVDataTransferService::Request> QVDataTransferService::takePendingLocked() {
    if (recvFile_) recvFile_->discard();
    recvFile_.reset();
    return std::exchange(pending_, nullptr);
}

std::shared_ptr<QVDataTransferService::Request> QVDataTransferService::replacePendingRequest(
    std::shared_ptr<Request> request) {
    std::shared_ptr<Request> replaced;
    {
        std::lock_guard guard(lock_);
        replaced = takePendingLocked();
        pending_ = std::move(request);
    }
    if (replaced) complete(replaced, transferError(QVDataTransferErrorReplaced, "replaced by a newer request"));
    return replaced;
}

void QVDataTransferService::expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
    const std::string& identifier, const std::filesystem::path& path, QVDataTransferProgressBlock progress,
    QVDataTransferCompletionBlock completion) {
    auto request = std::make_shared<Request>();
    request->identifier = identifier;
    request->path = path;
    request->progress = std::move(progress);
    request->completion = std::move(completion);
    replacePendingRequest(std::move(request));
}

void QVDataTransferService::requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
    const std::string& identifier, const std::filesystem::path& path, QVDataTransferProgressBlock progress,
    QVDataTransferCompletionBlock completion) {
    if (!channel() || !channel()->isConnected()) {
        auto error = transferError(QVDataTransferErrorNotConnected, "Quillon is not connected");
        error.recoverySuggestion = "Make sure Quillon on your Mac and iOS device are connected.";
        Platform::RunLoop::main().post([completion = std::move(completion), error, identifier] {
            if (completion) completion(error, identifier);
        });
        return;
    }
    // Pending before the request leaves, so that an answer racing the send finds it.
    expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(identifier, path, std::move(progress),
                                                                           std::move(completion));
    QVError sendError;
    if (streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(Value(identifier)),
                                   QVDataTransferMessageTypeRequest, &sendError))
        return;
    std::shared_ptr<Request> failed;
    {
        std::lock_guard guard(lock_);
        if (pending_ && pending_->identifier == identifier && pending_->path == path) failed = takePendingLocked();
    }
    if (failed) {
        QVDataTransferError error;
        static_cast<QVError&>(error) = sendError;
        complete(failed, std::move(error));
    }
}

bool QVDataTransferService::hasPendingRequest() const {
    std::lock_guard guard(lock_);
    return pending_ != nullptr;
}

void QVDataTransferService::didDisconnect() {
    std::shared_ptr<Request> request;
    {
        std::lock_guard guard(lock_);
        request = takePendingLocked();
    }
    complete(request, transferError(QVDataTransferErrorDisconnected, "disconnected"));
}

void QVDataTransferService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    switch (type) {
    case QVDataTransferMessageTypeRequest: return receiveRequest(message);
    case QVDataTransferMessageTypeNotAvailable: return receiveNotAvailable(message);
    case QVDataTransferMessageTypeHeader: return receiveHeader(message);
    case QVDataTransferMessageTypeChunk:
    case QVDataTransferMessageTypeLastChunk: {
        const std::shared_ptr<QVReadData> one(std::shared_ptr<QVReadData>(), &message);  // not owned
        return receiveChunks(QVReceivedMessages(&one, 1), type == QVDataTransferMessageTypeLastChunk);
    }
    default: return;
    }
}

void QVDataTransferService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    if (type == QVDataTransferMessageTypeChunk || type == QVDataTransferMessageTypeLastChunk)
        return receiveChunks(messages, type == QVDataTransferMessageTypeLastChunk);
    for (const auto& message : messages) streamDidReceiveMessageType(*message, type);
}

void QVDataTransferService::receiveNotAvailable(QVReadData& message) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard guard(lock_);
        if (!pending_) return;
        // An answer naming another identifier belongs to a request replaced since.
        auto identifier = message.propertyListLoggingTo(peerLog_);
        if (!identifier || !identifier->string() || *identifier->string() != pending_->identifier) return;
        request = takePendingLocked();
    }
    peerLog_.logError("failed to find data provider");
    complete(request, transferError(QVDataTransferErrorNotAvailable, "not available"));
}

void QVDataTransferService::receiveHeader(QVReadData& message) {
    std::shared_ptr<Request> failed;
    std::optional<QVDataTransferError> error;
    std::shared_ptr<Request> finished;
    int replaced = -1;
    {
        std::lock_guard guard(lock_);
        if (!pending_) return;
        if (recvFile_) {
            peerAssertionFailure(peerLog_, "!_recvSessionStarted", "recvSessionStarted already started");
            recvFile_->discard();
            recvFile_.reset();
        }
        auto header = message.propertyListLoggingTo(peerLog_);
        const Value* identifier = header ? header->find("ID") : nullptr;
        const Value* length = header ? header->find("len") : nullptr;
        uint64_t expected = 0;
        bool lengthInRange = false;
        if (length && length->type() == Platform::Plist::Type::Integer) {
            if (const auto value = length->uint64Value()) {
                expected = *value;
                lengthInRange = expected <= maxReceiveLength();
            }
        }
        if (!header || !header->dictionary()) {
            peerLog_.logError("headerInfo is nil");
            error = transferError(QVDataTransferErrorMalformed, "no header");
        } else if (!identifier || !identifier->string() || *identifier->string() != pending_->identifier) {
            error = transferError(QVDataTransferErrorMalformed, "header for another identifier");
        } else if (!lengthInRange) {
            error = transferError(QVDataTransferErrorMalformed, "header length out of range");
        }
        if (error) {
            failed = takePendingLocked();
        } else {
            std::string why;
            // No fsync: the rename still replaces the old file only with a whole new one, and a
            // transfer is not worth a disk flush on the receive thread every channel shares.
            recvFile_ = Platform::AtomicFile::create(pending_->path, {.sync = false}, &why);
            if (!recvFile_) {
                peerLog_.logError("_recvTmpFileHandle is nil err: %@", why);
                error = transferError(QVDataTransferErrorFileFailed, why);
                failed = takePendingLocked();
            } else {
                peerLog_.logInfo("recvTmpFile: %@", recvFile_->temporaryPath().string());
                recvLength_ = 0;
                expectedTotLength_ = expected;
                if (expectedTotLength_ == 0) {
                    // Nothing follows a header of no bytes.
                    if (!commitLocked(&replaced, &why)) error = transferError(QVDataTransferErrorFileFailed, why);
                    finished = std::exchange(pending_, nullptr);
                }
            }
        }
    }
    if (failed) complete(failed, std::move(error));
    if (finished) complete(finished, std::move(error));
    releaseReplaced(replaced);
}

void QVDataTransferService::receiveChunks(QVReceivedMessages messages, bool last) {
    std::shared_ptr<Request> ended;
    std::optional<QVDataTransferError> error;
    double progress = -1;
    std::shared_ptr<Request> progressRequest;
    int replaced = -1;
    {
        std::lock_guard guard(lock_);
        if (!pending_) return;  // data with no request pending is ignored
        // The run is checked chunk by chunk as if each came alone, then what it brings is
        // written in one go from the receive buffer. A fault anywhere in it discards the file,
        // so the chunks before the fault need not be written first.
        recvPieces_.clear();
        uint64_t length = recvLength_;
        for (const auto& message : messages) {
            const auto bytes = message->dataNoCopy();
            if (!recvFile_) {
                peerAssertionFailure(peerLog_, "_recvSessionStarted", "recvSessionStarted should be started");
                error = transferError(QVDataTransferErrorMalformed, "chunk before a header");
            } else if (bytes.size() > QVDataTransferChunkLength || bytes.size() > expectedTotLength_ - length) {
                error = transferError(QVDataTransferErrorMalformed, "chunk past the announced length");
            } else if (last ? length + bytes.size() != expectedTotLength_ : length + bytes.size() == expectedTotLength_) {
                // A last chunk must end the data; any other must leave room for one.
                error = transferError(QVDataTransferErrorMalformed, "chunks do not add up to the announced length");
            }
            if (error) break;
            recvPieces_.push_back(bytes);
            length += bytes.size();
            if (last) break;  // the request ends here: what follows finds nothing pending
        }
        if (!error && !recvPieces_.empty()) {
            std::string why;
            if (!recvFile_->appendPieces(recvPieces_, &why) || (last && !commitLocked(&replaced, &why))) {
                peerLog_.logError("write to %@ failed: %@", pending_->path.string(), why);
                error = transferError(QVDataTransferErrorFileFailed, why);
            } else if (last) {
                ended = std::exchange(pending_, nullptr);
            } else {
                recvLength_ = length;
                progress = double(recvLength_) / double(expectedTotLength_);
                if (pending_->progress) progressRequest = pending_;
            }
        }
        recvPieces_.clear();
        if (error) ended = takePendingLocked();
    }
    if (progressRequest) postProgress(progressRequest, progress);
    if (ended) complete(ended, std::move(error));
    releaseReplaced(replaced);
}

// --- Provider ---

void QVDataTransferService::receiveRequest(QVReadData& message) {
    auto identifier = message.propertyListLoggingTo(peerLog_);
    if (!identifier || !identifier->string()) {
        peerAssertionFailure(peerLog_, "identifier", "identifier is nil");
        return;
    }
    peerLog_.logInfo("request for %@", QVPeerLogText(*identifier->string()));
    if (queuedAnswers_.fetch_add(1) >= QVDataTransferMaxQueuedAnswers) {
        queuedAnswers_.fetch_sub(1);
        peerLog_.logError("dropped a request for %@: %d answers queued", QVPeerLogText(*identifier->string()),
                          QVDataTransferMaxQueuedAnswers);
        return;
    }
    std::weak_ptr<QVService> weak = weak_from_this();
    const bool queued = senderQueue_->async([weak, identifier = *identifier->string()] {
        if (auto service = std::static_pointer_cast<QVDataTransferService>(weak.lock())) {
            service->sendDataForIdentifier(identifier);
            service->queuedAnswers_.fetch_sub(1);
        }
    });
    if (!queued) queuedAnswers_.fetch_sub(1);
}

void QVDataTransferService::sendDataForIdentifier(const std::string& identifier) {
    if (stopping_.load()) return;
    std::shared_ptr<QVDataTransferProvider> provider;
    {
        std::lock_guard guard(providersLock_);
        if (auto it = providers_.find(identifier); it != providers_.end()) provider = it->second;
    }
    const auto data = provider ? provider->provideDataForIdentifierForTransferService(identifier, *this) : nullptr;
    QVError error;
    if (!data) {
        if (!streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(Value(identifier)),
                                        QVDataTransferMessageTypeNotAvailable, &error))
            peerLog_.logError("send (%@) response err: %@", QVPeerLogText(identifier), error.descriptionText());
        return;
    }
    if (!sendDataIdentifierError(*data, identifier, &error))
        peerLog_.logError("sendData:dataToServe  response err: %@", error.descriptionText());
}

bool QVDataTransferService::sendDataIdentifierError(std::span<const uint8_t> data, const std::string& identifier,
                                                    QVError* error) {
    std::lock_guard guard(sendLock_);
    Platform::Plist::Dictionary header{{"ID", Value(identifier)}, {"len", Value(uint64_t(data.size()))}};
    auto headerMessage = QVWriteData::writeDataWithPropertyList(Value(std::move(header)));
    if (!headerMessage || !streamSendMessageTypeError(headerMessage, QVDataTransferMessageTypeHeader, error)) {
        QVLogError("headerWdata failure");
        return false;
    }
    // The pause is counted from just before the first chunk leaves. The chunks that follow it
    // (up to QVDataTransferPreparedChunks) are copied into their messages meanwhile, so the
    // pause, not the sending, pays for the copies.
    const auto firstChunkTime = Platform::Clock::shared()->now();
    std::vector<std::shared_ptr<QVWriteData>> prepared;
    size_t nextPrepared = 0;
    for (size_t offset = 0, index = 0; offset < data.size(); offset += QVDataTransferChunkLength, ++index) {
        const size_t length = std::min(QVDataTransferChunkLength, data.size() - offset);
        if (index == 1) {
            const size_t count = std::min(QVDataTransferPreparedChunks,
                                          (data.size() - offset + QVDataTransferChunkLength - 1) / QVDataTransferChunkLength);
            prepared.reserve(count);
            for (size_t i = 0, at = offset; i < count; ++i, at += QVDataTransferChunkLength)
                prepared.push_back(QVWriteData::writeDataWithBytesLength(
                    data.data() + at, std::min(QVDataTransferChunkLength, data.size() - at)));
            pauseUntil(firstChunkTime + QVDataTransferPauseAfterFirstChunk);
        }
        std::shared_ptr<QVWriteData> message;
        if (index >= 1 && nextPrepared < prepared.size()) message = std::move(prepared[nextPrepared++]);
        const bool last = offset + length == data.size();
        if (!sendChunk(data.subspan(offset, length), std::move(message),
                       last ? QVDataTransferMessageTypeLastChunk : QVDataTransferMessageTypeChunk, error)) {
            QVLogError("send payload failure");
            return false;
        }
    }
    return true;
}

bool QVDataTransferService::sendChunk(std::span<const uint8_t> chunk, std::shared_ptr<QVWriteData> message,
                                      uint8_t type, QVError* error) {
    // A full send queue refuses the message (which is then spent): while the peer is there, wait
    // until the lane has taken its queue down to half (woken by the lane, not by polling) and
    // send a fresh copy. Short waits, so a stopping service is seen.
    const auto giveUp = std::chrono::steady_clock::now() + QVDataTransferSendRetryLimit;
    for (;;) {
        if (!message) message = QVWriteData::writeDataWithBytesLength(chunk.data(), chunk.size());
        if (streamSendMessageTypeError(std::exchange(message, nullptr), type, error)) return true;
        if (stopping_.load() || !channel() || !channel()->isConnected() || std::chrono::steady_clock::now() > giveUp)
            return false;
        if (!streamWaitUntilSendQueueHoldsAtMost(QVStreamSocketRunTime::queueCapacity / 2, std::chrono::milliseconds(10)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void QVDataTransferService::pauseUntil(std::chrono::steady_clock::time_point until) {
    // Runs this thread's loop, which the destructor can stop, on the shared clock.
    auto& loop = Platform::RunLoop::current();
    {
        std::lock_guard guard(senderLoopLock_);
        if (stopping_.load()) return;
        if (senderQueue_->isCurrent()) senderLoop_ = loop.shared_from_this();
    }
    // Until the clock reads `until`, not for a span from a reading taken before: a clock moved
    // between that reading and the loop's start would put the end past the moment asked for.
    const auto now = Platform::Clock::shared()->now();
    if (until > now) loop.runUntil([until] { return Platform::Clock::shared()->now() >= until; }, until - now);
}
