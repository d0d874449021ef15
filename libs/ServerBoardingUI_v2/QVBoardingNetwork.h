#pragma once
// The network facts the discovery, connect and manual Wi-Fi panes show, from injectable sources:
// the Wi-Fi link (nl80211), the local Wi-Fi reachability, and the office-mode setting of the
// runtime tree, observed on the main thread. Main thread only.
#include <Platform/Net/Reachability.h>
#include <Platform/Net/WirelessLink.h>

#include <functional>
#include <memory>
#include <string>

class QVRuntimeObjectObserver;

class QVBoardingNetwork {
public:
    static std::shared_ptr<Platform::Net::WirelessLink> wirelessLink();
    static void setWirelessLinkForTesting(std::shared_ptr<Platform::Net::WirelessLink> link);
    static std::shared_ptr<Platform::Net::Reachability> makeLocalWiFiReachability();
    static void setReachabilityFactoryForTesting(std::function<std::shared_ptr<Platform::Net::Reachability>()> factory);

    static bool officeMode();
    // Calls changed on every change of the office-mode property until the returned observer goes.
    static std::shared_ptr<QVRuntimeObjectObserver> observeOfficeMode(std::function<void()> changed);
    static void stopObserving(const std::shared_ptr<QVRuntimeObjectObserver>& observer);
};

// A network name as outside input: at most 32 bytes, invalid UTF-8 replaced by U+FFFD, and
// control and bidirectional-formatting characters shown as "\u{XXXX}".
std::string QVEscapedNetworkName(const std::string& ssid);
