#pragma once
// Facts about the machine's Wi-Fi link. The production back end asks the kernel through nl80211
// (generic netlink) for the transmit bit rate of the first associated wireless interface; tests
// use FixedWirelessLink. Thread-safe.
#include <memory>
#include <string_view>

namespace Platform::Net {

class WirelessLink {
public:
    virtual ~WirelessLink() = default;
    // The current transmit rate in megabits per second; 0 without an associated wireless interface.
    virtual double transmitRateMbps() const = 0;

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

// Whether the named network interface is a Wi-Fi interface (the kernel lists it with wireless
// extensions or a phy80211 link in /sys/class/net). False for names that are not plain
// interface names.
bool isWirelessInterface(std::string_view name);

}  // namespace Platform::Net
