#pragma once
// Switches a host over to a relay: the relay interface becomes the host's only interface.
// Main run loop only (like every change of the host's interfaces).
#include <CorvexKit/QVTesselCom.h>

#include <memory>

class QVHost;

class QVTesselConnectivity {
public:
    // Disables the facade's network and USB interfaces and every interface of the host, makes a
    // relay interface with the host's role and the endpoint, enables it and makes it the host's
    // only interface.
    static void setTesselInterfaceForHostTesselCom(QVHost& host, std::shared_ptr<QVTesselCom> tesselCom);
    // The endpoint of the last relay interface in the host's list; null without one.
    static std::shared_ptr<QVTesselCom> activeTesselComForHost(const QVHost& host);
};
