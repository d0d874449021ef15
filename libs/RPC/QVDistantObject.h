#pragma once
// The caller's proxy for an object the peer registered under a name. Its stubs are the protocol
// table's entries: call<&Protocol::method>(arguments...) checks the arguments against the member
// function at compile time, takes the entry's selector and type string and sends the call through
// the service. Any thread; the proxy keeps its service alive.
#include <RPC/QVRPCProtocol.h>
#include <RPC/QVRPCService.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QVDistantObject {
public:
    QVDistantObject(std::string registeredName, std::shared_ptr<QVRPCService> rpcService, const QVRPCProtocol& protocol)
        : registeredName_(std::move(registeredName)), rpcService_(std::move(rpcService)), protocol_(protocol) {}

    const std::string& registeredName() const { return registeredName_; }
    const std::shared_ptr<QVRPCService>& rpcService() const { return rpcService_; }
    const QVRPCProtocol& protocol() const { return protocol_; }

    // The protocol's entry; null, with the log "Can't find that particular method in the
    // protocol, did you specify the wrong protocol?", when it has none.
    const QVRPCMethod* methodSignatureForSelector(std::string_view selector) const;
    // Sends the invocation to the registered name (QVRPCService::sendInvocationForRegisteredName).
    bool forwardInvocation(QVRPCInvocation invocation, QVError* error = nullptr) const;

    // The stub of one method: false when the protocol lacks it (an unrecognised selector, logged
    // as above) or the call did not leave; its completion, if given, reports the outcome.
    template <auto Method, class... Args>
    bool call(Args&&... args) const {
        using Traits = QVRPCDetail::MethodTraits<Method>;
        const QVRPCMethod* method = methodSignatureForTag(&QVRPCDetail::kTag<Method>);
        if (!method) return false;
        QVRPCInvocation invocation{method, {}, {}};
        Traits::pack(invocation.arguments, invocation.completion, std::forward<Args>(args)...);
        return forwardInvocation(std::move(invocation));
    }

private:
    const QVRPCMethod* methodSignatureForTag(const void* tag) const;

    const std::string registeredName_;
    const std::shared_ptr<QVRPCService> rpcService_;
    const QVRPCProtocol& protocol_;
};
