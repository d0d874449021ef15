#pragma once
// Remote procedure calls on channel 4, in both directions. As callee it answers the peer's calls
// to objects registered under a name, letting through only the methods of each registration's
// protocol table; as caller it sends calls through QVDistantObject proxies and runs each call's
// completion once, with the peer's reply, a send failure, or "Disconnected".
//
// Wire: stream messages holding compressed binary property lists. Call (type 0):
// [uuid, registered name, selector, type string, arguments...]; error (type 1):
// {"uuid", "error": {"domain", "code", "userInfo"}}; completion (type 2): {"uuid"}.
// A received call whose type string, argument count or argument kinds differ from the table
// entry its selector picks is answered with error 1 for its uuid, like a short one ("-" when it
// has no uuid); a selector outside the protocol gets error 3.
//
// Threads: made and registered on the main thread before the channel delivers; calls may be sent
// from any thread; received calls run on the main queue; replies arrive on the receive thread and
// disconnects on the pulse thread. Pending completions sit under one lock and each runs once,
// outside it, on the thread that settled it. Peer-triggered log lines are throttled.
//
// A received call of a rate-limited entry (QVRPCMethod::limitedTo) beyond its limit is dropped
// on the receive thread and answered with error 5 ("Too many calls of %@"), with a throttled line.
#include <RPC/QVProtocolChecker.h>
#include <RPC/QVRPCConstants.h>
#include <RPC/QVRPCProtocol.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRateLimiter.h>
#include <CorvexKit/QVService.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

class QVDistantObject;

// One call as the caller hands it over: the protocol's entry, the object arguments in order and
// the completion (empty when the caller wants none).
struct QVRPCInvocation {
    const QVRPCMethod* method = nullptr;
    Platform::Plist::Array arguments;
    QVRPCCompletionBlock completion;
};

class QVRPCService final : public QVService {
public:
    QVRPCService() = default;

    // Wraps the object in a checker for the protocol and stores it under the name, replacing an
    // earlier registration of the name.
    template <class Protocol>
    void registerObjectForNameWithProtocol(std::type_identity_t<std::shared_ptr<Protocol>> object, const std::string& name,
                                           const QVRPCProtocolTable<Protocol>& protocol) {
        registerChecker(QVProtocolChecker::checkerWithTargetProtocol(std::move(object), protocol), name);
    }
    std::shared_ptr<QVProtocolChecker> registeredObject(const std::string& name) const;

    // A proxy whose calls go to the peer's object registered under the name.
    std::shared_ptr<QVDistantObject> proxyForNameWithProtocol(const std::string& name, const QVRPCProtocol& protocol);

    // Sends one call. Without a connection: logs "Unable to send RPC message, not connected" and
    // completes with error 0. An invocation whose values do not fit its entry (count or kinds) is
    // refused before anything is sent or kept: false with the error "InvalidTypeException" /
    // "Only plist object types are allowed!" and no completion. A failed send completes with the
    // send error. True when the call left.
    bool sendInvocationForRegisteredName(QVRPCInvocation invocation, const std::string& name,
                                         QVError* error = nullptr);

    // Calls sent and not yet settled.
    size_t pendingCompletionCount() const;

    // Connectivity hooks.
    void didDisconnect() override;
    bool handlesSingleStreamMessages() const override { return true; }
    bool handlesSingleDgramMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;
    void dgramDidReceiveMessageType(QVReadData&, uint8_t) override {}
    const char* className() const override { return "QVRPCService"; }

    // The wire forms of an error: {"domain", "code", "userInfo": {NSLocalizedDescription: text}},
    // userInfo left out for an error without text; unpacking takes what fits and leaves the rest.
    static Platform::Plist::Value packError(const QVError& error);
    static QVError unpackError(const Platform::Plist::Value& packed);

private:
    void registerChecker(std::shared_ptr<QVProtocolChecker> checker, const std::string& name);
    // [type string, arguments...] of an invocation whose values fit its entry; nullopt otherwise.
    static std::optional<Platform::Plist::Array> packArgumentsForInvocation(QVRPCInvocation& invocation);
    // The invocation a received call (4 strings first) makes of the destination's entry, without
    // its completion; nullopt with the refusal (error 3 or 1) when the entry is missing or differs.
    static std::optional<QVRPCInvocation> unpackInvocationFromArray(const Platform::Plist::Array& call,
                                                                    const QVProtocolChecker& destination,
                                                                    QVError* refusal);
    void receiveCall(const QVReadData& message);
    void receiveReply(const QVReadData& message, uint8_t type);
    void processCompletionMessage(const Platform::Plist::Dictionary& message);
    void sendErrorForUUID(const QVError& error, const std::string& uuid);
    void sendCompletionMessageForUUID(const std::string& uuid);
    // The completion handed to a received call's method: replies once for the uuid.
    QVRPCCompletionBlock replyBlockForUUID(const std::string& uuid);
    QVRPCCompletionBlock takePendingCompletion(const std::string& uuid);
    // Whether a received call of the entry is within its rate limit (taking one of its tokens).
    bool admitCall(const QVRPCMethod& method);

    mutable std::mutex registeredLock_;
    std::map<std::string, std::shared_ptr<QVProtocolChecker>> registeredObjects_;
    mutable std::mutex pendingLock_;
    std::map<std::string, QVRPCCompletionBlock> pendingCompletionBlocks_;
    QVLogThrottle peerLog_;
    // Per rate-limited entry (tables are static constants), on the shared clock.
    std::mutex rateLock_;
    std::map<const QVRPCMethod*, QVRateLimiter> rateLimiters_;
    QVLogThrottle rateLog_;
};
