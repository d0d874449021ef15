#pragma once
// The callee's guard around a registered object: only the methods of its protocol's table reach
// the target. Made at registration and immutable afterwards; any thread may ask it, calls are
// performed on the thread that forwards them (the service uses the main queue).
#include <RPC/QVRPCProtocol.h>

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

class QVProtocolChecker {
public:
    template <class Protocol>
    static std::shared_ptr<QVProtocolChecker> checkerWithTargetProtocol(std::type_identity_t<std::shared_ptr<Protocol>> target,
                                                                        const QVRPCProtocolTable<Protocol>& protocol) {
        return std::make_shared<QVProtocolChecker>(std::shared_ptr<void>(std::move(target)), protocol);
    }
    // Use checkerWithTargetProtocol: target must be of the protocol's class.
    QVProtocolChecker(std::shared_ptr<void> target, const QVRPCProtocol& protocol)
        : target_(std::move(target)), protocol_(protocol) {}

    const std::shared_ptr<void>& target() const { return target_; }
    const QVRPCProtocol& protocol() const { return protocol_; }

    // The target exposes nothing beyond its protocol's table.
    bool respondsToSelector(std::string_view selector) const { return methodSignatureForSelector(selector); }
    const QVRPCMethod* methodSignatureForSelector(std::string_view selector) const {
        return protocol_.methodForSelector(selector);
    }
    // Performs the call on the target when the selector is one of the protocol's and the
    // arguments fit it; otherwise logs "Message protocol does NOT include %@" (or that the
    // arguments do not fit) and calls nothing, the completion included. True when performed.
    bool forwardInvocation(std::string_view selector, std::span<const Platform::Plist::Value> arguments,
                           QVRPCCompletionBlock completion) const;

private:
    const std::shared_ptr<void> target_;
    const QVRPCProtocol& protocol_;
};
