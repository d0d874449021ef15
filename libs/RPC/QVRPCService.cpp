#include "QVRPCService.h"

#include <RPC/QVDistantObject.h>
#include <RPC/QVRPCUUID.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/RunLoop.h>

#include <atomic>
#include <utility>
#include <vector>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// What a send that fails without saying why has lost.
QVError noConnectionError() {
    return QVRPCMakeError(QVRPCErrorNoConnection, "No connection");
}

QVError invalidMessageError() {
    return QVRPCMakeError(QVRPCErrorInvalidMessage, "Invalid message, not enough element");
}

QVError invalidTypeError() {
    return QVError{"InvalidTypeException", 0, "Only plist object types are allowed!"};
}

}  // namespace

void QVRPCService::registerChecker(std::shared_ptr<QVProtocolChecker> checker, const std::string& name) {
    std::lock_guard guard(registeredLock_);
    registeredObjects_[name] = std::move(checker);
}

std::shared_ptr<QVProtocolChecker> QVRPCService::registeredObject(const std::string& name) const {
    std::lock_guard guard(registeredLock_);
    auto found = registeredObjects_.find(name);
    return found == registeredObjects_.end() ? nullptr : found->second;
}

std::shared_ptr<QVDistantObject> QVRPCService::proxyForNameWithProtocol(const std::string& name,
                                                                        const QVRPCProtocol& protocol) {
    return std::make_shared<QVDistantObject>(name, std::static_pointer_cast<QVRPCService>(shared_from_this()),
                                             protocol);
}

// --- Calling ---

bool QVRPCService::sendInvocationForRegisteredName(QVRPCInvocation invocation, const std::string& name,
                                                   QVError* error) {
    if (!channel() || !channel()->isConnected()) {
        const QVError noConnection = noConnectionError();
        QVSetError(error, noConnection.domain, noConnection.code, noConnection.description);
        if (invocation.completion) invocation.completion(noConnection);
        QVLogError("Unable to send RPC message, not connected");
        return false;
    }
    auto uuid = QVRPCNewUUIDString();
    auto packed = packArgumentsForInvocation(invocation);
    if (!packed) {
        const QVError refused = invalidTypeError();
        QVSetError(error, refused.domain, refused.code, refused.description);
        return false;
    }
    if (!uuid) {
        const QVError failed{className(), 1, "No random source for the call's identifier"};
        QVSetError(error, failed.domain, failed.code, failed.description);
        if (invocation.completion) invocation.completion(failed);
        QVLogError("Error sending RPC message: %@", failed);
        return false;
    }
    Array message{Value(*uuid), Value(name), Value(invocation.method->selector)};
    for (auto& value : *packed) message.push_back(std::move(value));
    if (invocation.completion) {
        std::lock_guard guard(pendingLock_);
        pendingCompletionBlocks_[*uuid] = std::move(invocation.completion);
    }
    QVError sendError = noConnectionError();
    auto data = QVWriteData::writeDataWithPropertyList(Value(std::move(message)));
    if (!data) sendError = QVError{className(), 2, "The call could not be encoded"};
    if (data && streamSendMessageTypeError(data, QVRPCMessageTypeCall, &sendError)) return true;
    QVLogError("Error sending RPC message: %@", sendError);
    QVSetError(error, sendError.domain, sendError.code, sendError.description);
    if (auto completion = takePendingCompletion(*uuid)) completion(sendError);
    return false;
}

std::optional<Array> QVRPCService::packArgumentsForInvocation(QVRPCInvocation& invocation) {
    const QVRPCMethod* method = invocation.method;
    if (!method || invocation.arguments.size() != method->argumentCount ||
        !method->acceptsArguments(invocation.arguments))
        return std::nullopt;
    Array packed{Value(method->types)};
    for (auto& argument : invocation.arguments) packed.push_back(std::move(argument));
    return packed;
}

QVRPCCompletionBlock QVRPCService::takePendingCompletion(const std::string& uuid) {
    std::lock_guard guard(pendingLock_);
    auto found = pendingCompletionBlocks_.find(uuid);
    if (found == pendingCompletionBlocks_.end()) return nullptr;
    QVRPCCompletionBlock completion = std::move(found->second);
    pendingCompletionBlocks_.erase(found);
    return completion;
}

size_t QVRPCService::pendingCompletionCount() const {
    std::lock_guard guard(pendingLock_);
    return pendingCompletionBlocks_.size();
}

void QVRPCService::didDisconnect() {
    std::map<std::string, QVRPCCompletionBlock> pending;
    {
        std::lock_guard guard(pendingLock_);
        pending.swap(pendingCompletionBlocks_);
    }
    const QVError disconnected = QVRPCMakeError(QVRPCErrorDisconnected, "Disconnected");
    for (auto& [uuid, completion] : pending) completion(disconnected);
}

// --- Receiving ---

void QVRPCService::streamDidReceiveMessageType(QVReadData& message, uint8_t type) {
    switch (type) {
    case QVRPCMessageTypeCall: receiveCall(message); break;
    case QVRPCMessageTypeError:
    case QVRPCMessageTypeCompletion: receiveReply(message, type); break;
    default: break;
    }
}

void QVRPCService::receiveCall(const QVReadData& message) {
    const auto plist = message.propertyListLoggingTo(peerLog_);
    const Array* call = plist ? plist->array() : nullptr;
    const std::string* uuid = call && call->size() >= 4 ? (*call)[0].string() : nullptr;
    const QVError invalid = invalidMessageError();
    if (!uuid) {
        sendErrorForUUID(invalid, QVRPCNoUUID);
        return;
    }
    const std::string* name = (*call)[1].string();
    const std::string* selector = (*call)[2].string();
    const std::string* types = (*call)[3].string();
    if (!name || !selector || !types) {
        sendErrorForUUID(invalid, *uuid);
        return;
    }
    auto checker = registeredObject(*name);
    if (!checker) {
        sendErrorForUUID(QVRPCMakeError(QVRPCErrorNotRegistered,
                                        QVStringWithFormat("Attempted to message registered name %@ but was nil", *name)),
                         *uuid);
        return;
    }
    QVError refusal;
    auto invocation = unpackInvocationFromArray(*call, *checker, &refusal);
    if (!invocation) {
        sendErrorForUUID(refusal, *uuid);
        return;
    }
    if (!admitCall(*invocation->method)) {
        rateLog_.logError("Dropped a call of %@: more than %d at once, then one every %d ms", QVRPCLogText(*selector),
                          invocation->method->rateBurst, invocation->method->rateIntervalMilliseconds);
        sendErrorForUUID(QVRPCMakeError(QVRPCErrorRateLimited, QVStringWithFormat("Too many calls of %@", *selector)),
                         *uuid);
        return;
    }
    if (invocation->method->takesCompletion) invocation->completion = replyBlockForUUID(*uuid);
    Platform::RunLoop::main().post([checker = std::move(checker), invocation = std::move(*invocation)]() mutable {
        checker->forwardInvocation(invocation.method->selector, invocation.arguments, std::move(invocation.completion));
    });
}

bool QVRPCService::admitCall(const QVRPCMethod& method) {
    if (method.rateBurst == 0) return true;
    std::lock_guard guard(rateLock_);
    auto limiter = rateLimiters_
                       .try_emplace(&method, method.rateBurst, std::chrono::milliseconds(method.rateIntervalMilliseconds))
                       .first;
    return limiter->second.admit(Platform::Clock::shared()->now());
}

std::optional<QVRPCInvocation> QVRPCService::unpackInvocationFromArray(const Array& call,
                                                                      const QVProtocolChecker& destination,
                                                                      QVError* refusal) {
    const std::string& selector = *call[2].string();
    const QVRPCMethod* method = destination.methodSignatureForSelector(selector);
    if (!method) {
        *refusal = QVRPCMakeError(QVRPCErrorUnrecognizedSelector,
                                  QVStringWithFormat("Does not recognize selector %@", selector));
        return std::nullopt;
    }
    const std::span<const Value> arguments(call.data() + 4, call.size() - 4);
    if (!method->matches(*call[3].string(), arguments)) {
        *refusal = invalidMessageError();
        return std::nullopt;
    }
    return QVRPCInvocation{method, Array(arguments.begin(), arguments.end()), nullptr};
}

QVRPCCompletionBlock QVRPCService::replyBlockForUUID(const std::string& uuid) {
    std::weak_ptr<QVRPCService> service = std::static_pointer_cast<QVRPCService>(shared_from_this());
    auto replied = std::make_shared<std::atomic<bool>>(false);
    return [service, uuid, replied](std::optional<QVError> error) {
        if (replied->exchange(true)) return;
        auto self = service.lock();
        if (!self) return;
        if (error) self->sendErrorForUUID(*error, uuid);
        else self->sendCompletionMessageForUUID(uuid);
    };
}

void QVRPCService::sendErrorForUUID(const QVError& error, const std::string& uuid) {
    auto data = QVWriteData::writeDataWithPropertyList(Value(Dictionary{{"uuid", Value(uuid)}, {"error", packError(error)}}));
    QVError sendError = noConnectionError();
    if (!data || !streamSendMessageTypeError(data, QVRPCMessageTypeError, &sendError))
        peerLog_.logError("Error sending RPC error message: %@", sendError);
}

void QVRPCService::sendCompletionMessageForUUID(const std::string& uuid) {
    auto data = QVWriteData::writeDataWithPropertyList(Value(Dictionary{{"uuid", Value(uuid)}}));
    QVError sendError = noConnectionError();
    if (!data || !streamSendMessageTypeError(data, QVRPCMessageTypeCompletion, &sendError))
        peerLog_.logError("Error sending RPC completion message: %@", sendError);
}

void QVRPCService::receiveReply(const QVReadData& message, uint8_t type) {
    const auto plist = message.propertyListLoggingTo(peerLog_);
    const Dictionary* reply = plist ? plist->dictionary() : nullptr;
    if (!reply) {
        if (plist) peerLog_.logError("`uuid` is nil in msg: %@", QVRPCLogText(plist->description()));
        return;
    }
    if (type == QVRPCMessageTypeError) {
        const Value* error = plist->find("error");
        peerLog_.logError("RPC MESSAGE ERROR: %@", QVRPCLogText(error ? error->description() : "(null)"));
    }
    processCompletionMessage(*reply);
}

void QVRPCService::processCompletionMessage(const Dictionary& message) {
    auto uuidEntry = message.find("uuid");
    const std::string* uuid = uuidEntry == message.end() ? nullptr : uuidEntry->second.string();
    if (!uuid) {
        peerLog_.logError("`uuid` is nil in msg: %@", QVRPCLogText(Value(message).description()));
        return;
    }
    std::optional<QVError> error;
    if (auto errorEntry = message.find("error"); errorEntry != message.end()) error = unpackError(errorEntry->second);
    auto completion = takePendingCompletion(*uuid);
    if (!completion) {
        peerLog_.logError("RPC: Expected a completion block but found none for uuid %@", QVRPCLogText(*uuid));
        return;
    }
    completion(std::move(error));
}

// --- Errors on the wire ---

Value QVRPCService::packError(const QVError& error) {
    Dictionary packed{{"domain", Value(error.domain)}, {"code", Value(int64_t(error.code))}};
    if (!error.description.empty())
        packed.emplace("userInfo", Value(Dictionary{{QVRPCLocalizedDescriptionKey, Value(error.description)}}));
    return Value(std::move(packed));
}

QVError QVRPCService::unpackError(const Value& packed) {
    QVError error;
    if (const Value* domain = packed.find("domain"); domain && domain->string()) error.domain = *domain->string();
    if (const Value* code = packed.find("code"); code && code->isInteger())
        error.code = static_cast<long>(code->int64Value().value_or(0));
    if (const Value* userInfo = packed.find("userInfo")) {
        if (const Value* text = userInfo->find(QVRPCLocalizedDescriptionKey); text && text->string())
            error.description = *text->string();
    }
    return error;
}
