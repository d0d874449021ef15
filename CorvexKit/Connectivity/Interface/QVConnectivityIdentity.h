#pragma once
// Who this process is on the connection: its USB and network service ports and Bonjour service
// name per product (shifted by a developer build's port offset), and which peers' applications
// belong to the same product.
//
// One shared instance, made on first use (any thread) and immutable afterwards; any thread may
// read it. Peer validation may run on many bootstrap threads at once: its log lines, which a peer
// can trigger, are throttled and carry at most peerTextLogLimit characters of the peer's text,
// escaped (QVPeerLogText).
#include <CorvexKit/QVLogThrottle.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QVConnectivityIdentity {
public:
    static constexpr uint16_t baseWireServicePort = 44556;
    static constexpr uint16_t baseNetServicePort = 44555;
    static constexpr uint16_t displayProductPortShift = 500;
    // Port offset of a process without a bundle identifier (a command-line tool).
    static constexpr uint16_t consoleToolPortOffset = 32;
    static constexpr size_t peerTextLogLimit = 128;

    // The process's identity: NexelView(), the main bundle's identifier and QVIdentity().
    static QVConnectivityIdentity& sharedIdentity();

    // An identity from the given facts. displayProduct: the display product's ports and name;
    // bundleIdentifier: empty for a process without one; ownIdentity: a QVAppIdentity code.
    QVConnectivityIdentity(bool displayProduct, std::string_view bundleIdentifier, int ownIdentity);
    QVConnectivityIdentity(const QVConnectivityIdentity&) = delete;
    QVConnectivityIdentity& operator=(const QVConnectivityIdentity&) = delete;

    // Base port plus the offset, in 16 bits.
    uint16_t wireServicePort() const;
    uint16_t netServicePort() const;
    // "<base name>-id<offset>" with a non-zero offset, else the base name.
    std::string netServiceName() const;
    // "": the system's default domains.
    std::string netServiceDomain() const { return {}; }
    uint16_t portOffset() const { return portOffset_; }
    int ownIdentity() const { return ownIdentity_; }

    // Whether the peer application described by its info dictionary ("CFBundleIdentifier")
    // belongs to this product.
    bool validateRemotePeerInfoPlist(const Platform::Plist::Dictionary& info) const;
    // The same decision for the peer's identity code.
    static bool acceptsPeerIdentity(int ownIdentity, int peerIdentity);

private:
    uint16_t wireServicePort_;
    uint16_t netServicePort_;
    std::string netServiceName_;
    uint16_t portOffset_ = 0;
    int ownIdentity_;
    mutable QVLogThrottle peerLog_;
};

// The string value under key, or nullptr when absent or not a string.
const std::string* QVInfoDictionaryString(const Platform::Plist::Dictionary& info, std::string_view key);
