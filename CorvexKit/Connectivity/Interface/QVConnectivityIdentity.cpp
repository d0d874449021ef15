#include "QVConnectivityIdentity.h"

#include <CorvexKit/QVPeerLogText.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Bundle.h>

#include <cctype>
#include <limits>
#include <optional>

namespace {

// The integer value of text read as a decimal number: leading white space and a sign allowed,
// reading stops at the first other character, no number gives 0, overflow saturates.
int64_t integerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) return int64_t(magnitude);
    return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
}

}  // namespace

const std::string* QVInfoDictionaryString(const Platform::Plist::Dictionary& info, std::string_view key) {
    auto it = info.find(std::string(key));
    return it == info.end() ? nullptr : it->second.string();
}

QVConnectivityIdentity& QVConnectivityIdentity::sharedIdentity() {
    // Never destroyed: bootstrap threads may still ask while the process exits.
    static QVConnectivityIdentity* const identity =
        new QVConnectivityIdentity(NexelView(), Platform::Bundle::main().bundleIdentifier(), QVIdentity());
    return *identity;
}

QVConnectivityIdentity::QVConnectivityIdentity(bool displayProduct, std::string_view bundleIdentifier,
                                               int ownIdentity)
    : wireServicePort_(baseWireServicePort),
      netServicePort_(baseNetServicePort),
      netServiceName_(displayProduct ? "NexelView" : "Quillon"),
      ownIdentity_(ownIdentity) {
    if (displayProduct) {
        wireServicePort_ += displayProductPortShift;
        netServicePort_ += displayProductPortShift;
    }
    if (bundleIdentifier.empty()) {
        portOffset_ = consoleToolPortOffset;
        QVLogInfo("-----------> %@", "QVConnectivityIdentity");
        QVLogInfo("Identity: %d (Console Tool)", int(portOffset_));
        QVLogInfo("-----------< %@", "QVConnectivityIdentity");
        return;
    }
    const size_t dot = bundleIdentifier.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? bundleIdentifier : bundleIdentifier.substr(dot + 1);
    if (last.substr(0, 2) != "id") return;
    // Kept in 16 bits as the ports are.
    portOffset_ = static_cast<uint16_t>(static_cast<uint64_t>(integerValue(last.substr(2))) + 1);
    QVLogInfo("-----------> %@", "QVConnectivityIdentity");
    QVLogInfo("Identity: %d", int(portOffset_));
    QVLogInfo("-----------< %@", "QVConnectivityIdentity");
}

uint16_t QVConnectivityIdentity::wireServicePort() const {
    QVLogAssertText(wireServicePort_ != 0, "_wireServicePort", "_wireServicePort is 0");
    return static_cast<uint16_t>(wireServicePort_ + portOffset_);
}

uint16_t QVConnectivityIdentity::netServicePort() const {
    QVLogAssertText(netServicePort_ != 0, "_netServicePort", "_netServicePort is 0");
    return static_cast<uint16_t>(netServicePort_ + portOffset_);
}

std::string QVConnectivityIdentity::netServiceName() const {
    if (portOffset_ == 0) return netServiceName_;
    return QVStringWithFormat("%@-id%d", netServiceName_, int(portOffset_));
}

bool QVConnectivityIdentity::acceptsPeerIdentity(int ownIdentity, int peerIdentity) {
    // The two tablet editions of one product accept each other; everything else only itself.
    auto family = [](int identity) { return identity == QVAppIdentityPipit ? int(QVAppIdentityOstra) : identity; };
    return family(ownIdentity) == family(peerIdentity);
}

bool QVConnectivityIdentity::validateRemotePeerInfoPlist(const Platform::Plist::Dictionary& info) const {
    const std::string* bundleIdentifier = QVInfoDictionaryString(info, "CFBundleIdentifier");
    const int peerIdentity = QVIdentityForBundleIdentifier(
        bundleIdentifier ? std::optional<std::string_view>(*bundleIdentifier) : std::nullopt);
    if (!acceptsPeerIdentity(ownIdentity_, peerIdentity)) {
        peerLog_.logError("Unknow peer identity: %@",
                          bundleIdentifier ? QVPeerLogText(*bundleIdentifier, peerTextLogLimit) : "(null)");
        return false;
    }
    const bool product = ownIdentity_ >= QVAppIdentityOstra && ownIdentity_ <= QVAppIdentityNexelView;
    if (!product) peerLog_.logInfo("No identity, most likely a test app");
    return true;
}
