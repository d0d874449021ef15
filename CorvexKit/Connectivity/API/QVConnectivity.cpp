#include "QVConnectivity.h"

#include <CorvexKit/QVMessageInfo.h>

#include <CorvexFoundation/QVLog.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Never destroyed: the interfaces' threads and the host may still run while the process exits.
struct Shared {
    std::mutex wireLock;
    QVConnectivity::WireInterfaceFactory wireFactory;
    std::shared_ptr<QVWireServerInterface> wireInterface;

    std::mutex netLock;
    QVConnectivity::NetInterfaceFactory netFactory;
    std::shared_ptr<QVNetServerInterface> netInterface;

    // Held while the host is decided; taken before the interface locks, never after.
    std::mutex serverLock;
    std::optional<std::shared_ptr<QVHost>> server;
};

Shared& shared() {
    static Shared* const instance = new Shared;
    return *instance;
}

// The slot's interface, made by the slot's factory (or the default) when missing; a failure is
// logged with nilMessage and tried again on the next call.
template <typename Interface, typename Factory, typename DefaultFactory>
std::shared_ptr<Interface> sharedInterface(std::mutex& lock, std::shared_ptr<Interface>& slot, const Factory& factory,
                                           DefaultFactory makeDefault, const char* nilMessage) {
    std::shared_ptr<Interface> interface;
    {
        std::lock_guard guard(lock);
        if (!slot) slot = factory ? factory() : makeDefault();
        interface = slot;
    }
    if (!interface) QVLogError("%s", nilMessage);
    return interface;
}

}  // namespace

std::shared_ptr<QVWireServerInterface> QVConnectivity::wireInterface() {
    Shared& state = shared();
    return sharedInterface(state.wireLock, state.wireInterface, state.wireFactory,
                           [] { return QVWireServerInterface::create(); }, "!!!!! USB-INTERFACE IS NIL !!!!!");
}

std::shared_ptr<QVNetServerInterface> QVConnectivity::netInterface() {
    Shared& state = shared();
    return sharedInterface(state.netLock, state.netInterface, state.netFactory,
                           [] { return QVNetServerInterface::create(); }, "!!!!! NET-INTERFACE IS NIL !!!!!");
}

std::shared_ptr<QVHost> QVConnectivity::hostWithRole(int64_t role) {
    // The list's order is the host's priority: a USB session wins over a network session.
    std::vector<std::shared_ptr<QVInterface>> interfaces;
    if (auto wire = wireInterface()) interfaces.push_back(std::move(wire));
    if (auto net = netInterface()) interfaces.push_back(std::move(net));
    if (interfaces.empty()) {
        QVLogError("No interfaces -> Host is nil");
        return nullptr;
    }
    return QVHost::hostWithInterfacesRole(std::move(interfaces), role);
}

std::shared_ptr<QVHost> QVConnectivity::server() {
    Shared& state = shared();
    std::lock_guard guard(state.serverLock);
    if (!state.server) state.server = hostWithRole(QVPeerRoleServer);
    return *state.server;
}

QVConnectivity& QVConnectivity::connectivityPreferences() {
    static QVConnectivity* const preferences = new QVConnectivity;
    return *preferences;
}

void QVConnectivity::setWireInterfaceFactory(WireInterfaceFactory factory) {
    Shared& state = shared();
    std::lock_guard guard(state.wireLock);
    state.wireFactory = std::move(factory);
}

void QVConnectivity::setNetInterfaceFactory(NetInterfaceFactory factory) {
    Shared& state = shared();
    std::lock_guard guard(state.netLock);
    state.netFactory = std::move(factory);
}

void QVConnectivity::resetSharedObjects() {
    Shared& state = shared();
    // Released outside the locks: dropping an interface joins its threads.
    std::optional<std::shared_ptr<QVHost>> server;
    std::shared_ptr<QVWireServerInterface> wire;
    std::shared_ptr<QVNetServerInterface> net;
    {
        std::lock_guard guard(state.serverLock);
        server = std::exchange(state.server, std::nullopt);
    }
    {
        std::lock_guard guard(state.wireLock);
        wire = std::exchange(state.wireInterface, nullptr);
        state.wireFactory = nullptr;
    }
    {
        std::lock_guard guard(state.netLock);
        net = std::exchange(state.netInterface, nullptr);
        state.netFactory = nullptr;
    }
}

bool QVConnectivity::isEnabled() const { return netEnabled() || wireEnabled(); }

void QVConnectivity::setEnabled(bool enabled) {
    setNetEnabled(enabled);
    setWireEnabled(enabled);
}

bool QVConnectivity::netEnabled() const {
    const auto interface = netInterface();
    return interface && interface->isEnabled();
}

void QVConnectivity::setNetEnabled(bool enabled) {
    if (const auto interface = netInterface()) interface->setEnabled(enabled);
}

bool QVConnectivity::wireEnabled() const {
    const auto interface = wireInterface();
    return interface && interface->isEnabled();
}

void QVConnectivity::setWireEnabled(bool enabled) {
    if (const auto interface = wireInterface()) interface->setEnabled(enabled);
}

bool QVConnectivity::officeMode() const {
    const auto interface = netInterface();
    return interface && interface->officeMode();
}

void QVConnectivity::setOfficeMode(bool officeMode) {
    if (const auto interface = netInterface()) interface->setOfficeMode(officeMode);
}
