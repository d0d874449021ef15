#include "QVQRCodeImageRep.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVAccessControl.h>
#include <Platform/Net/WirelessLink.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>
#include <Platform/Base/ErrnoText.h>

namespace {

constexpr size_t kMaxHostNameCharacters = 32;

// Byte length of the UTF-8 sequence led by c; 0 for a byte that cannot lead one.
size_t sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Character boundaries of valid UTF-8; none when the text is not UTF-8.
std::optional<std::vector<size_t>> characterStarts(std::string_view text) {
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceLength(static_cast<unsigned char>(text[at]));
        if (n == 0 || at + n > text.size()) return std::nullopt;
        for (size_t i = 1; i < n; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return std::nullopt;
        // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
        const auto b1 = static_cast<unsigned char>(n > 1 ? text[at + 1] : 0);
        const auto b0 = static_cast<unsigned char>(text[at]);
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
            (b0 == 0xF4 && b1 > 0x8F))
            return std::nullopt;
        starts.push_back(at);
        at += n;
    }
    return starts;
}

std::optional<std::string> systemHostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        const int err = errno;
        QVLogError("gethostname: (%d) %s", err, QVErrnoText(err));
        return std::nullopt;
    }
    buffer[sizeof buffer - 1] = '\0';  // a cut name may come without its terminator
    return std::string(buffer);
}

QVQRCodeInterfaces systemInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    QVQRCodeInterfaces interfaces = QVQRCodeIPv4Interfaces(list);
    ::freeifaddrs(list);
    return interfaces;
}

}  // namespace

QVQRCodeInterfaces QVQRCodeIPv4Interfaces(const ifaddrs* list) {
    QVQRCodeInterfaces interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        const std::string dotted = text;
        if (dotted == "0.0.0.0" || dotted == "127.0.0.1") continue;
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const auto& known) { return known.first == entry->ifa_name; });
        if (it != interfaces.end()) it->second = dotted;
        else interfaces.emplace_back(entry->ifa_name, dotted);
    }
    return interfaces;
}

std::optional<std::pair<std::string, std::string>> QVQRCodeMainInterface(
    const QVQRCodeInterfaces& interfaces, const std::function<bool(std::string_view)>& isWireless) {
    if (interfaces.empty()) return std::nullopt;
    for (const auto& entry : interfaces)
        if (isWireless && isWireless(entry.first)) return entry;
    return *std::min_element(interfaces.begin(), interfaces.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::string QVQRCodeHostName(const std::optional<std::string>& raw) {
    if (!raw) return "Host-Untitled";
    // Up to the first terminator, as the C string it is.
    std::string name = raw->substr(0, raw->find('\0'));
    if (!characterStarts(name)) return "Host-Untitled";
    for (size_t at = name.find(".local"); at != std::string::npos; at = name.find(".local", at)) name.erase(at, 6);
    const auto starts = characterStarts(name);
    if (starts && starts->size() > kMaxHostNameCharacters) name.resize((*starts)[kMaxHostNameCharacters]);
    // "/" separates the payload's fields.
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

std::string QVQRCodeProduct() {
    if (NexelView()) return "NexelView";
    if (QuillonVireo()) return "QuillonVireo";
    return "Quillon";
}

std::optional<std::string> QVQRCodePayloadV2(const std::string& product, const std::string& hostName,
                                             const std::string& secret, const QVQRCodeInterfaces& interfaces) {
    if (interfaces.empty()) return std::nullopt;
    std::string payload = product + "/2/" + hostName + "/" + secret + "/";
    for (const auto& [name, address] : interfaces) payload += address + "/";
    return payload;
}

const char* QVQRCodeUnavailableDescription(QVQRCodeUnavailable reason) {
    switch (reason) {
    case QVQRCodeUnavailable::NoNetworkAddress: return "no usable network address";
    case QVQRCodeUnavailable::NoPairingSecret: return "no pairing secret";
    }
    return "?";
}

namespace {

// What the log last said of the payload, process-wide: the window and the manual Wi-Fi pane make
// or reload a provider every 2 s, so a lasting condition (no address) is said when it starts and
// when it ends, not at every reload.
std::mutex saidLock;
std::optional<QVQRCodeUnavailable> saidUnavailable;

void sayPayloadState(std::optional<QVQRCodeUnavailable> unavailable) {
    std::lock_guard<std::mutex> guard(saidLock);
    if (unavailable == saidUnavailable) return;
    if (unavailable)
        QVLogInfo("Failed to generate payload string: %s", QVQRCodeUnavailableDescription(*unavailable));
    else
        QVLogInfo("Payload string generated again");
    saidUnavailable = unavailable;
}

}  // namespace

QVQRCodeImageRep::Sources QVQRCodeImageRep::Sources::system() {
    return {systemHostName, systemInterfaces, [] { return QVAccessControl::sharedAccessControl().secret(); },
            Platform::Net::isWirelessInterface};
}

QVQRCodeImageRep::QVQRCodeImageRep(Sources sources) : sources_(std::move(sources)) {}

const std::optional<QVQRCodeImage>& QVQRCodeImageRep::image() {
    if (!image_) reload();
    return image_;
}

const std::optional<std::string>& QVQRCodeImageRep::payloadString() {
    if (!payloadString_) reload();
    return payloadString_;
}

std::optional<std::pair<std::string, std::string>> QVQRCodeImageRep::mainInteface() const {
    return QVQRCodeMainInterface(sources_.interfaces(), sources_.isWireless);
}

void QVQRCodeImageRep::reload() {
    payloadString_.reset();
    image_.reset();
    errorString_.reset();
    unavailableReason_.reset();
    const auto secret = sources_.secret();
    if (secret) payloadString_ = QVQRCodePayloadV2(QVQRCodeProduct(), QVQRCodeHostName(sources_.hostName()), *secret,
                                                   sources_.interfaces());
    if (!payloadString_) {
        unavailableReason_ = secret ? QVQRCodeUnavailable::NoNetworkAddress : QVQRCodeUnavailable::NoPairingSecret;
        sayPayloadState(unavailableReason_);
        return;
    }
    sayPayloadState(std::nullopt);
    image_ = QVCreateQRCodeImage(*payloadString_, kImagePoints);
}
