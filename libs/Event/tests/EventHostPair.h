#pragma once
// A server-role host (the Mac) and a client-role host (the tablet) in one process, joined over
// the network interface on loopback, each with a service on channel 5 made by the test.
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/QVTestNetClientInterface.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSocketRunTime.h>

#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace event_test {

// Once a task posted behind the pulse thread's work has run, no connect or disconnect is in flight.
inline bool waitForPulse() {
    std::atomic<bool> pulsed{false};
    QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
    return runMainLoopUntil([&] { return pulsed.load(); });
}

class EventHostPair : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        net = QVNetServerInterface::initWithPortServiceName(0, "Event-tests");
        ASSERT_TRUE(net);
        server = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        server->setDelegate(delegate);
        tablet = std::make_shared<QVTestNetClientInterface>();
        client = QVHost::hostWithInterfacesRole({tablet}, QVPeerRoleClient);
    }
    // Enables both ends and connects the tablet; the services must exist by then.
    bool connect() {
        net->setEnabled(true);
        tablet->setEnabled(true);
        if (!tablet->connectToPort(net->listenerSocket()->localPort())) return false;
        // The services hear of the connection on the pulse thread, after the hosts.
        return runMainLoopUntil([&] { return server->isConnected() && client->isConnected(); }) && waitForPulse();
    }
    bool disconnect() {
        server->disconnect();
        return runMainLoopUntil([&] { return !server->isConnected() && !client->isConnected(); });
    }
    void TearDown() override {
        if (server) server->disconnect();
        runMainLoopUntil([&] { return !server || (!server->isConnected() && !client->isConnected()); });
        if (tablet) tablet->setEnabled(false);
        if (net) net->stopListener();
        waitForPulse();
        Platform::Net::setNetServiceBackend(std::nullopt);
    }

    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> server;
    std::shared_ptr<QVTestNetClientInterface> tablet;
    std::shared_ptr<QVHost> client;
};

}  // namespace event_test
