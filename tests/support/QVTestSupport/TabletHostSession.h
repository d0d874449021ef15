#pragma once
// The Mac side's server host with the runtime test tablet (QVRuntimeTestTablet, its own process)
// connected over the network interface: starting the tablet and ending both in order.
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

// A server host over a network interface listening on a free port under serviceName (advertised
// through the in-memory service back end), not yet enabled; fails when the interface cannot listen.
template <typename Delegate>
::testing::AssertionResult makeServerHost(std::shared_ptr<QVNetServerInterface>& net, std::shared_ptr<QVHost>& host,
                                          const char* serviceName, const std::shared_ptr<Delegate>& delegate) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    net = QVNetServerInterface::initWithPortServiceName(0, serviceName);
    if (!net) return ::testing::AssertionFailure() << "no listener for " << serviceName;
    host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
    host->setDelegate(delegate);
    return ::testing::AssertionSuccess();
}

// Starts the tablet program against net's listener with its settings in config; fails with the
// tablet's output when it never says it is connected.
inline ::testing::AssertionResult startTabletAgainst(std::unique_ptr<TabletProcess>& tablet, const char* program,
                                                     QVNetServerInterface& net, const std::filesystem::path& config) {
    tablet = std::make_unique<TabletProcess>(program, net.listenerSocket()->localPort(), config);
    if (!tablet->waitFor("\"connected\"")) return ::testing::AssertionFailure() << tablet->all();
    return ::testing::AssertionSuccess();
}

// Ends the tablet, then the host's session (waiting until it is down), then runs beforeListener
// (releasing services once the pulse thread is done with them) and stops the listener.
inline void endTabletAndHost(std::unique_ptr<TabletProcess>& tablet, const std::shared_ptr<QVHost>& host,
                             const std::shared_ptr<QVNetServerInterface>& net,
                             const std::function<void()>& beforeListener = {}) {
    tablet.reset();
    if (host) host->disconnect();
    runMainLoopUntil([&] { return !host || !host->isConnected(); }, std::chrono::seconds(5));
    if (beforeListener) beforeListener();
    if (net) net->stopListener();
    Platform::Net::setNetServiceBackend(std::nullopt);
}
