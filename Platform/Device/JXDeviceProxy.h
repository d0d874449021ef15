#pragma once
// A plugged display device as the framework reports it. Immutable; shared across threads.
#include <cstdint>
#include <string>

class JXDeviceProxy {
public:
    // How the device is connected.
    enum Identity : int { IdentityMiniDisplayPort = 1, IdentityUSBC = 2 };

    JXDeviceProxy(int identity, uint32_t plugNumber) : identity_(identity), plugNumber_(plugNumber) {}

    int identity() const { return identity_; }
    // Counts the plugs seen by the window system's session; a replug gives a new number.
    uint32_t plugNumber() const { return plugNumber_; }

    std::string description() const {
        return "<JXDeviceProxy identity:" + std::to_string(identity_) + " plug:" + std::to_string(plugNumber_) + ">";
    }

private:
    int identity_;
    uint32_t plugNumber_;
};
