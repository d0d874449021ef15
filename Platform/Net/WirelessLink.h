#pragma once
// Facts about the machine's Wi-Fi link. The production back end asks the kernel through nl80211
// (generic netlink) for the transmit bit rate of the first associated wireless interface; tests
// use FixedWirelessLink. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Platform::Net {

class WirelessLink {
public:
    virtual ~WirelessLink() = default;
    // The current transmit rate in megabits per second; 0 without an associated wireless interface.
    virtual double transmitRateMbps() const = 0;

    // The first wireless interface's part in a network: mode 0 without an interface or network,
    // else 1 (station), 2 (ad hoc) or 3 (access point), with the network's name as the kernel
    // gives it (raw bytes, at most 32); and whether the machine has a Wi-Fi interface at all (a
    // wired machine has none: its mode 0 does not mean that Wi-Fi is off). The default knows of
    // no interface.
    struct NetworkStatus {
        uint32_t interfaceMode = 0;
        std::optional<std::string> ssid;
        bool hasWirelessInterface = false;
    };
    virtual NetworkStatus networkStatus() const { return {}; }

    // The nl80211 back end.
    static std::shared_ptr<WirelessLink> system();
};

// A link whose rate is whatever the test sets.
class FixedWirelessLink final : public WirelessLink {
public:
    explicit FixedWirelessLink(double mbps) : mbps_(mbps) {}
    double transmitRateMbps() const override { return mbps_; }

private:
    const double mbps_;
};

// The network facts of one nl80211 interface message, from its attribute bytes (what follows the
// generic netlink header): mode 0 unless the message gives both a station, ad hoc or access point
// interface type and an SSID. An SSID over 32 bytes is cut to 32; a message whose attributes run
// past its end, or are shorter than their header, gives mode 0; a type attribute too short for
// its value counts as absent.
WirelessLink::NetworkStatus parseInterfaceNetwork(std::span<const uint8_t> attributes);

// Whether the named network interface is a Wi-Fi interface (the kernel lists it with wireless
// extensions or a phy80211 link in /sys/class/net). False for names that are not plain
// interface names.
bool isWirelessInterface(std::string_view name);
// Whether any interface the kernel lists in the folder (/sys/class/net) is a Wi-Fi interface.
bool hasWirelessInterface(const std::filesystem::path& classNet = "/sys/class/net");

}  // namespace Platform::Net
