#include "QVMacAppDelegateMsgProtocol.h"

#include <RPC/QVRPCConstants.h>

#include <CorvexKit/QVLogThrottle.h>

#include <Platform/Workspace/Workspace.h>

#include <algorithm>
#include <cctype>

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

}  // namespace

bool QVIsOpenableWebURL(std::string_view url) {
    if (url.size() > QVOpenableWebURLMaxLength) return false;
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7F; })) return false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!startsWithNoCase(url, scheme)) continue;
        // An authority that names a host: not empty, not only user information or a port.
        const std::string_view rest = url.substr(scheme.size());
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        return !authority.empty() && authority.front() != ':';
    }
    constexpr std::string_view kMailto = "mailto:";
    return startsWithNoCase(url, kMailto) && url.size() > kMailto.size();
}

bool QVOpenWebURL(std::string_view url) {
    static QVLogThrottle log;
    if (!QVIsOpenableWebURL(url)) {
        log.logError("Refusing to open URL: %@", QVRPCLogText(url));
        return false;
    }
    QVError error;
    if (!Platform::Workspace::openURL(url, &error)) {
        log.logError("Failed to open URL %@: %@", QVRPCLogText(url), error);
        return false;
    }
    return true;
}
