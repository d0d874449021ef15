#include "QVNetServiceExtra.h"

#include <CorvexFoundation/QVLog.h>

#include <strings.h>

#include <string_view>

namespace Platform::Plist::detail {
// The property-list library's strict UTF-8 check (no overlong forms, no surrogates).
bool isValidUTF8(std::string_view text);
}  // namespace Platform::Plist::detail

const char QVCorvexProtocolVersionKey[] = "CorvexProtocolVersion";
const char QVCorvexProtocolVersionDefault[] = "1003";

std::string QVNetServiceType(const std::string& name, int socketType) {
    std::string protocol;
    if (socketType == 1) {
        protocol = "tcp";
    } else if (socketType == 2) {
        protocol = "udp";
    } else {
        QVLogError("unknown socketType, can't set NetService protocol");
    }
    return "_" + name + "._" + protocol;
}

std::optional<std::vector<std::vector<uint8_t>>> addressesForProtocol(const Platform::Net::NetService& service,
                                                                       int protocol) {
    auto addresses = service.addresses();
    if (addresses.empty()) return std::nullopt;
    // sockaddr_in is 16 bytes, sockaddr_in6 28.
    constexpr size_t ipv6Minimum = 17;
    switch (protocol) {
        case QVNetServiceAnyProtocol:
            return addresses;
        case QVNetServiceIPv4Protocol:
        case QVNetServiceIPv6Protocol: {
            std::vector<std::vector<uint8_t>> selected;
            for (auto& address : addresses) {
                if ((address.size() >= ipv6Minimum) == (protocol == QVNetServiceIPv6Protocol))
                    selected.push_back(std::move(address));
            }
            return selected;
        }
        default:
            QVLogError("proto unknown: %d", protocol);
            return addresses;
    }
}

std::string corvexProtocolVersion(const Platform::Net::NetService& service) {
    // TXT keys are compared without regard to case.
    for (const auto& [key, value] : service.TXTRecordData()) {
        if (strcasecmp(key.c_str(), QVCorvexProtocolVersionKey) != 0) continue;
        std::string text(value.begin(), value.end());
        return Platform::Plist::detail::isValidUTF8(text) ? text : QVCorvexProtocolVersionDefault;
    }
    return QVCorvexProtocolVersionDefault;
}

bool setCorvexProtocolVersion(Platform::Net::NetService& service, const std::string& version, QVError* error) {
    return service.setTXTRecordData({{QVCorvexProtocolVersionKey, std::vector<uint8_t>(version.begin(), version.end())}},
                                    error);
}
