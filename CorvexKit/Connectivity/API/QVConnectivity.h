#pragma once
// The application's entry into the connectivity library: the Mac's two interfaces (USB and
// network), the one server host over them, and the preferences object whose properties switch
// the interfaces and office mode.
//
// Each shared object is made on first use and kept for the life of the process. An interface
// whose creation fails is logged and tried again on the next call; the server host is decided
// once (a host over the interfaces available then, or null when there are none). server() may be
// called from any thread; the interface accessors, connectivityPreferences() and the preference
// properties belong to the main run loop (switching an interface runs main-loop work).
//
// The preference properties store nothing and announce no changes of their own: each read asks
// the interfaces, each write goes straight to them.
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVWireServerInterface.h>

#include <functional>
#include <memory>

class QVConnectivity {
public:
    using WireInterfaceFactory = std::function<std::shared_ptr<QVWireServerInterface>()>;
    using NetInterfaceFactory = std::function<std::shared_ptr<QVNetServerInterface>()>;

    // The shared USB interface; null (logged "!!!!! USB-INTERFACE IS NIL !!!!!") when it cannot be
    // made, and made again on the next call.
    static std::shared_ptr<QVWireServerInterface> wireInterface();
    // The shared network interface; null (logged "!!!!! NET-INTERFACE IS NIL !!!!!") when its
    // listener cannot be made, and tried again on the next call.
    static std::shared_ptr<QVNetServerInterface> netInterface();
    // The server-role host over [USB, network] (a USB session wins the primary interface), leaving
    // out a missing one; null when neither exists. Decided once, on the first call.
    static std::shared_ptr<QVHost> server();
    // The shared preferences object.
    static QVConnectivity& connectivityPreferences();

    // How the interfaces are made (defaults: QVWireServerInterface::create and
    // QVNetServerInterface::create). Only an interface not yet made is affected.
    static void setWireInterfaceFactory(WireInterfaceFactory factory);
    static void setNetInterfaceFactory(NetInterfaceFactory factory);
    // Drops the shared interfaces and host and restores the default factories, so a test process
    // can start over. Main run loop; never used by the application.
    static void resetSharedObjects();

    // netEnabled or wireEnabled. Setting switches the network interface, then the USB interface.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // The network interface's enabled state (false without one).
    bool netEnabled() const;
    void setNetEnabled(bool enabled);
    // The USB interface's enabled state (false without one).
    bool wireEnabled() const;
    void setWireEnabled(bool enabled);
    // The network interface's office mode: listening without Bonjour publication.
    bool officeMode() const;
    void setOfficeMode(bool officeMode);

private:
    static std::shared_ptr<QVHost> hostWithRole(int64_t role);
};
