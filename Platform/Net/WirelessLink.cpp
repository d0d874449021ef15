#include "WirelessLink.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <linux/nl80211.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace Platform::Net {
namespace {

struct NlSocket {
    nl_sock* sock = nl_socket_alloc();
    ~NlSocket() {
        if (sock) nl_socket_free(sock);
    }
};

// Sends one nl80211 request and hands every reply message to handler until the kernel is done.
bool request(nl_sock* sock, int family, uint8_t command, int flags, uint32_t ifindex,
             int (*handler)(nl_msg*, void*), void* context) {
    nl_msg* msg = nlmsg_alloc();
    if (!msg) return false;
    bool ok = genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0) != nullptr;
    if (ok && ifindex) ok = nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) == 0;
    ok = ok && nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, handler, context) == 0;
    ok = ok && nl_send_auto(sock, msg) >= 0;
    nlmsg_free(msg);
    return ok && nl_recvmsgs_default(sock) >= 0;
}

int collectInterface(nl_msg* msg, void* context) {
    nlattr* attrs[NL80211_ATTR_MAX + 1];
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr) < 0)
        return NL_SKIP;
    if (attrs[NL80211_ATTR_IFINDEX]) {
        static_cast<std::vector<uint32_t>*>(context)->push_back(nla_get_u32(attrs[NL80211_ATTR_IFINDEX]));
    }
    return NL_SKIP;
}

// The station's transmit bit rate, in units of 100 kbit/s.
int collectBitrate(nl_msg* msg, void* context) {
    nlattr* attrs[NL80211_ATTR_MAX + 1];
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr) < 0 ||
        !attrs[NL80211_ATTR_STA_INFO])
        return NL_SKIP;
    nlattr* station[NL80211_STA_INFO_MAX + 1];
    if (nla_parse_nested(station, NL80211_STA_INFO_MAX, attrs[NL80211_ATTR_STA_INFO], nullptr) < 0 ||
        !station[NL80211_STA_INFO_TX_BITRATE])
        return NL_SKIP;
    nlattr* rate[NL80211_RATE_INFO_MAX + 1];
    if (nla_parse_nested(rate, NL80211_RATE_INFO_MAX, station[NL80211_STA_INFO_TX_BITRATE], nullptr) < 0)
        return NL_SKIP;
    uint32_t units = 0;
    if (rate[NL80211_RATE_INFO_BITRATE32]) units = nla_get_u32(rate[NL80211_RATE_INFO_BITRATE32]);
    else if (rate[NL80211_RATE_INFO_BITRATE]) units = nla_get_u16(rate[NL80211_RATE_INFO_BITRATE]);
    auto* best = static_cast<uint32_t*>(context);
    if (units > *best) *best = units;
    return NL_SKIP;
}

int collectNetwork(nl_msg* msg, void* context) {
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    auto& status = *static_cast<WirelessLink::NetworkStatus*>(context);
    if (status.interfaceMode != 0) return NL_SKIP;  // the first interface in a network wins
    const int length = genlmsg_attrlen(header, 0);
    if (length <= 0) return NL_SKIP;
    const auto* bytes = static_cast<const uint8_t*>(static_cast<const void*>(genlmsg_attrdata(header, 0)));
    WirelessLink::NetworkStatus parsed = parseInterfaceNetwork({bytes, static_cast<size_t>(length)});
    if (parsed.interfaceMode != 0) status = std::move(parsed);
    return NL_SKIP;
}

class Nl80211WirelessLink final : public WirelessLink {
public:
    NetworkStatus networkStatus() const override {
        NetworkStatus status;
        NlSocket nl;
        const int family = nl.sock && genl_connect(nl.sock) >= 0 ? genl_ctrl_resolve(nl.sock, "nl80211") : -1;
        // Without nl80211 (a machine without Wi-Fi drivers) the folder still tells.
        if (family < 0) {
            status.hasWirelessInterface = hasWirelessInterface();
            return status;
        }
        if (!request(nl.sock, family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, 0, collectNetwork, &status)) status = {};
        status.hasWirelessInterface = status.interfaceMode != 0 || hasWirelessInterface();
        return status;
    }

    double transmitRateMbps() const override {
        NlSocket nl;
        if (!nl.sock || genl_connect(nl.sock) < 0) return 0;
        const int family = genl_ctrl_resolve(nl.sock, "nl80211");
        if (family < 0) return 0;
        std::vector<uint32_t> interfaces;
        if (!request(nl.sock, family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, 0, collectInterface, &interfaces))
            return 0;
        // Interfaces come from the kernel; a handful is all a machine has.
        constexpr size_t kMaxInterfaces = 16;
        if (interfaces.size() > kMaxInterfaces) interfaces.resize(kMaxInterfaces);
        for (uint32_t ifindex : interfaces) {
            uint32_t units = 0;
            if (request(nl.sock, family, NL80211_CMD_GET_STATION, NLM_F_DUMP, ifindex, collectBitrate, &units) &&
                units > 0)
                return units / 10.0;
        }
        return 0;
    }
};

}  // namespace

WirelessLink::NetworkStatus parseInterfaceNetwork(std::span<const uint8_t> attributes) {
    constexpr size_t kHeader = 4;  // nla_len, nla_type: two host-order 16-bit fields
    constexpr size_t kMaxSsid = 32;
    std::optional<uint32_t> type;
    std::optional<std::string> ssid;
    size_t offset = 0;
    while (offset < attributes.size()) {
        if (attributes.size() - offset < kHeader) return {};
        uint16_t length = 0;
        uint16_t kind = 0;
        std::memcpy(&length, attributes.data() + offset, 2);
        std::memcpy(&kind, attributes.data() + offset + 2, 2);
        if (length < kHeader || length > attributes.size() - offset) return {};
        const uint8_t* value = attributes.data() + offset + kHeader;
        const size_t valueLength = length - kHeader;
        kind = static_cast<uint16_t>(kind & NLA_TYPE_MASK);
        if (kind == NL80211_ATTR_IFTYPE && valueLength >= sizeof(uint32_t)) {
            uint32_t v = 0;
            std::memcpy(&v, value, sizeof v);
            type = v;
        } else if (kind == NL80211_ATTR_SSID) {
            ssid = std::string(reinterpret_cast<const char*>(value), std::min(valueLength, kMaxSsid));
        }
        // Attributes are padded to four bytes; the last one may end without its padding.
        offset += std::min<size_t>(NLA_ALIGN(length), attributes.size() - offset);
    }
    WirelessLink::NetworkStatus status;
    if (!type || !ssid) return status;
    switch (*type) {
    case NL80211_IFTYPE_STATION: status.interfaceMode = 1; break;
    case NL80211_IFTYPE_ADHOC: status.interfaceMode = 2; break;
    case NL80211_IFTYPE_AP: status.interfaceMode = 3; break;
    default: return status;
    }
    status.ssid = std::move(ssid);
    return status;
}

std::shared_ptr<WirelessLink> WirelessLink::system() {
    static const std::shared_ptr<WirelessLink> link = std::make_shared<Nl80211WirelessLink>();
    return link;
}

namespace {

bool isWirelessInterfaceIn(const std::filesystem::path& classNet, std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return false;
    const std::filesystem::path device = classNet / std::string(name);
    std::error_code ec;
    return std::filesystem::exists(device / "wireless", ec) || std::filesystem::exists(device / "phy80211", ec);
}

}  // namespace

bool isWirelessInterface(std::string_view name) { return isWirelessInterfaceIn("/sys/class/net", name); }

bool hasWirelessInterface(const std::filesystem::path& classNet) {
    // A machine has a handful of interfaces; the folder is the kernel's, but bounded all the same.
    constexpr int kMaxInterfaces = 256;
    std::error_code ec;
    std::filesystem::directory_iterator entries(classNet, ec);
    int seen = 0;
    for (; !ec && entries != std::filesystem::directory_iterator() && seen < kMaxInterfaces; entries.increment(ec), ++seen)
        if (isWirelessInterfaceIn(classNet, entries->path().filename().string())) return true;
    return false;
}

}  // namespace Platform::Net
