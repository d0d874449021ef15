#pragma once
// The later-launch screen shown while no tablet is connected (650 × 400): the radio ring, the
// network this computer is on (with the office-mode note) at the top right, and the
// connect-info and manual Wi-Fi buttons, which call their targets. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Net/WirelessLink.h>

#include <string>

// What the network label says, from the program's table, and its icon: the name of the Wi-Fi
// network this computer is on; "Wi-Fi is off" where it has a Wi-Fi interface in no network; on a
// computer without Wi-Fi, Wi-Fi is not named: a wired network, or none (networkReachable: an
// interface other than loopback is up with an address).
struct QVDiscoveryNetworkLabel {
    std::string text;
    std::string icon;
};
QVDiscoveryNetworkLabel QVDiscoveryNetworkLabelFor(const Platform::Net::WirelessLink::NetworkStatus& status,
                                                   bool networkReachable);

class QVRadioSignalWidget;
class QVRuntimeObjectObserver;
namespace Platform::Net {
class Reachability;
}

class QVDiscoveryViewController final : public QVBoardingViewController {
public:
    QVDiscoveryViewController();
    ~QVDiscoveryViewController() override;

    void setupUI() override;
    void shutdown() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;

    void connectInfoButtonAction();
    void wifiManualButtonAction();
    void setConnectInfoTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        connectInfoTarget_ = std::move(target);
        connectInfoAction_ = std::move(action);
    }
    void setWifiManualTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        wifiManualTarget_ = std::move(target);
        wifiManualAction_ = std::move(action);
    }
    // Re-reads the network (the Wi-Fi link and the local network's reachability) and office mode.
    void updateWiFiNetworkLabel();

    QLabel* wifiNetworkLabel() const { return outlet<QLabel>("wifiNetworkLabel"); }
    QLabel* wifiNetworkIcon() const { return outlet<QLabel>("wifiNetworkIcon"); }
    QWidget* otherContentView() const { return outlet<QWidget>("otherContentView"); }
    QVRadioSignalWidget* radioSignalView() const;

private:
    std::shared_ptr<Platform::Net::Reachability> monitor_;
    std::shared_ptr<QVRuntimeObjectObserver> officeObserver_;
    std::weak_ptr<QVSelectorTarget> connectInfoTarget_, wifiManualTarget_;
    std::string connectInfoAction_, wifiManualAction_;
};
