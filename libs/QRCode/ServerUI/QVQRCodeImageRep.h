#pragma once
// The manual-pairing QR code: the version-2 payload ("<product>/2/<host name>/<secret>/" and
// each interface's IPv4 address followed by "/") and its image. The payload holds the pairing
// secret: it is shown, never logged. Host name, interfaces and secret are read at every reload.
// Main thread (any single thread). A reload that makes no payload says why (Info) only when that
// differs from what the last reload of any provider said; the first payload after it says so.
#include <QRCode/QVQRCode.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ifaddrs;

// Interface name → dotted IPv4 address, in the system list's order of first appearance.
using QVQRCodeInterfaces = std::vector<std::pair<std::string, std::string>>;

// Each entry with an IPv4 address other than 0.0.0.0 and 127.0.0.1; a later address of an
// interface replaces its earlier one.
QVQRCodeInterfaces QVQRCodeIPv4Interfaces(const ifaddrs* list);
// The first Wi-Fi interface with an address, else the interface whose name sorts first.
std::optional<std::pair<std::string, std::string>> QVQRCodeMainInterface(
    const QVQRCodeInterfaces& interfaces, const std::function<bool(std::string_view)>& isWireless);
// The host name from gethostname's buffer (terminated here): "Host-Untitled" when it is not
// UTF-8, ".local" removed, cut to 32 characters on a character boundary, "/" made "-".
std::string QVQRCodeHostName(const std::optional<std::string>& raw);
// "NexelView", "QuillonVireo" or "Quillon" after the process's product.
std::string QVQRCodeProduct();
// None without an address.
std::optional<std::string> QVQRCodePayloadV2(const std::string& product, const std::string& hostName,
                                             const std::string& secret, const QVQRCodeInterfaces& interfaces);

// Why the last reload made no payload.
enum class QVQRCodeUnavailable {
    NoNetworkAddress,  // no IPv4 address other than 0.0.0.0 and the loopback
    NoPairingSecret,   // the access control has no secret to give
};
// "no usable network address" or "no pairing secret", for log lines.
const char* QVQRCodeUnavailableDescription(QVQRCodeUnavailable reason);

class QVQRCodeImageRep {
public:
    // Where the facts come from; the defaults ask the system.
    struct Sources {
        std::function<std::optional<std::string>()> hostName;  // none when gethostname fails
        std::function<QVQRCodeInterfaces()> interfaces;
        std::function<std::optional<std::string>()> secret;
        std::function<bool(std::string_view)> isWireless;
        static Sources system();
    };
    static constexpr int kImagePoints = 256;

    explicit QVQRCodeImageRep(Sources sources = Sources::system());

    // Reload first when empty.
    const std::optional<QVQRCodeImage>& image();
    const std::optional<std::string>& payloadString();
    // Never set by this provider.
    const std::optional<std::string>& errorString() const { return errorString_; }
    // Why there is no payload after the last reload; none when there is one or before any.
    std::optional<QVQRCodeUnavailable> unavailableReason() const { return unavailableReason_; }
    void reload();
    QVQRCodeInterfaces ipv4Interfaces() const { return sources_.interfaces(); }
    std::optional<std::pair<std::string, std::string>> mainInteface() const;

private:
    Sources sources_;
    std::optional<std::string> payloadString_;
    std::optional<QVQRCodeImage> image_;
    std::optional<std::string> errorString_;
    std::optional<QVQRCodeUnavailable> unavailableReason_;
};
