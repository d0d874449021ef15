#include "XRConnectivitySystem.h"

#include "../XRAssertChildren.h"

std::shared_ptr<XRConnectivitySystemDriverHack> XRConnectivitySystem::driverHack() const {
    std::lock_guard guard(driverHackLock_);
    return driverHack_;
}

void XRConnectivitySystem::setDriverHack(std::shared_ptr<XRConnectivitySystemDriverHack> driverHack) {
    std::lock_guard guard(driverHackLock_);
    driverHack_ = std::move(driverHack);
}

void XRConnectivitySystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, enabled_, connected_, transportType_, signalStrength_, wifiEnabled_, usbEnabled_,
                           officeMode_, showManualWiFiInDiscoveryScreen_);
}
