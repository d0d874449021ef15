#include "QVTesselConnectivity.h"

#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVTesselInterface.h>

void QVTesselConnectivity::setTesselInterfaceForHostTesselCom(QVHost& host, std::shared_ptr<QVTesselCom> tesselCom) {
    auto& preferences = QVConnectivity::connectivityPreferences();
    preferences.setNetEnabled(false);
    preferences.setWireEnabled(false);
    for (const auto& interface : host.interfaces()) interface->setEnabled(false);
    auto relay = QVTesselInterface::interfaceWithRoleTesselCom(host.role(), std::move(tesselCom));
    relay->setEnabled(true);
    host.setInterfaces({relay});
}

std::shared_ptr<QVTesselCom> QVTesselConnectivity::activeTesselComForHost(const QVHost& host) {
    const auto interfaces = host.interfaces();
    for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it) {
        if (auto relay = std::dynamic_pointer_cast<QVTesselInterface>(*it)) return relay->tesselCom();
    }
    return nullptr;
}
