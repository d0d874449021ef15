#pragma once
// What the tablet may call on the Mac's application delegate, registered with the RPC service
// as "MacAppDelegate": launchUrl: ("v@:@"), one URL string, no completion.
//
// The delegate's launchUrl runs on the main queue and opens the URL with QVOpenWebURL, which
// applies the rule below: the peer chooses the text, so only web and mail links are opened. The
// peer's calls are rate limited: a burst of QVLaunchUrlBurst, then one a second; the rest are
// dropped with an RPC error.
#include <RPC/QVRPCProtocol.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QVMacAppDelegateMsgProtocol {
public:
    virtual ~QVMacAppDelegateMsgProtocol() = default;
    virtual void launchUrl(const std::string& url) = 0;
};

inline constexpr uint32_t QVLaunchUrlBurst = 5;
inline constexpr int64_t QVLaunchUrlIntervalMilliseconds = 1000;

inline constexpr QVRPCMethod QVMacAppDelegateMsgProtocolMethods[] = {
    QVRPCMethodFor<&QVMacAppDelegateMsgProtocol::launchUrl>("launchUrl:")
        .limitedTo(QVLaunchUrlBurst, QVLaunchUrlIntervalMilliseconds),
};
inline constexpr QVRPCProtocolTable<QVMacAppDelegateMsgProtocol> QVMacAppDelegateMsgProtocolTable{
    "QVMacAppDelegateMsgProtocol", QVMacAppDelegateMsgProtocolMethods};

// The name the application delegate is registered under.
inline constexpr const char* QVMacAppDelegateRegisteredName = "MacAppDelegate";

inline constexpr size_t QVOpenableWebURLMaxLength = 2048;

// Whether the text is an absolute http or https URL with a host, or a mailto URL with an address
// part (schemes in any case), of at most 2,048 bytes, made only of printable ASCII (no control
// characters, blanks or raw non-ASCII bytes: such characters travel percent-encoded).
bool QVIsOpenableWebURL(std::string_view url);
// Opens an openable web URL with the workspace's default handler; anything else is logged
// (throttled, cut to 1,024 characters) and ignored. True when it was handed to the workspace.
bool QVOpenWebURL(std::string_view url);
