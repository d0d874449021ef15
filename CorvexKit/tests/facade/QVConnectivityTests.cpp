#include "../buffers/LogCapture.h"
#include "../interface/InterfaceTestSupport.h"

#include <QVTestSupport/QVTestNetClientInterface.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVWire.h>

#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr const char* kServiceName = "QVFacadeMac";

// Every test starts from no shared objects: a network interface on an ephemeral port with a
// reachable network, the in-process Bonjour registry, and a USB daemon socket path where no
// daemon listens.
struct ConnectivityFixture : ::testing::Test {
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        QVWireSetServerPath((folder.path() / "no-daemon.sock").string());
        QVConnectivity::resetSharedObjects();
        QVConnectivity::setNetInterfaceFactory([this] { return makeNetInterface(0); });
    }
    void TearDown() override {
        QVConnectivity::connectivityPreferences().setEnabled(false);
        QVConnectivity::resetSharedObjects();
        EXPECT_TRUE(waitForNetSessionThreadsToEnd());
        drainMainLoop();
        QVWireSetServerPath(std::nullopt);
        Platform::Net::setNetServiceBackend(std::nullopt);
    }

    std::shared_ptr<QVNetServerInterface> makeNetInterface(uint16_t port) {
        ++netCreations;
        auto interface = QVNetServerInterface::initWithPortServiceName(port, kServiceName);
        if (interface) {
            interface->setReachabilityFactory([this] {
                // The network interface asks for its monitor while being switched on.
                const auto wire = QVConnectivity::wireInterface();
                wireEnabledWhenNetStarted.push_back(wire && wire->isEnabled());
                return std::make_shared<Platform::Net::FakeReachability>(true);
            });
        }
        return interface;
    }

    static bool advertised() {
        Platform::Net::NetService resolver("", "_QVFacadeMac._tcp", kServiceName);
        resolver.resolveWithTimeout(std::chrono::seconds(1));
        return !resolver.addresses().empty();
    }

    TempFolder folder;
    int netCreations = 0;
    std::vector<bool> wireEnabledWhenNetStarted;
};

// A loopback TCP port held open for the life of the object.
struct BusyPort {
    BusyPort() {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(descriptor, 1) == 0 &&
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(descriptor); }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    int descriptor = -1;
    uint16_t port = 0;
};

}  // namespace

TEST_F(ConnectivityFixture, TheServerIsOneHostOverUsbThenNetworkMadeOnce) {
    const auto wire = QVConnectivity::wireInterface();
    const auto net = QVConnectivity::netInterface();
    ASSERT_NE(wire, nullptr);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(QVConnectivity::wireInterface(), wire);
    EXPECT_EQ(QVConnectivity::netInterface(), net);

    const auto server = QVConnectivity::server();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->role(), QVPeerRoleServer);
    const std::vector<std::shared_ptr<QVInterface>> priority{wire, net};
    EXPECT_EQ(server->interfaces(), priority);
    EXPECT_EQ(server->interfaces()[0]->name(), "Wired");
    EXPECT_EQ(server->interfaces()[1]->name(), "Wireless");
    EXPECT_EQ(QVConnectivity::server(), server);
    EXPECT_EQ(netCreations, 1);
    EXPECT_EQ(&QVConnectivity::connectivityPreferences(), &QVConnectivity::connectivityPreferences());
    // Making the host switches nothing on.
    EXPECT_FALSE(QVConnectivity::connectivityPreferences().isEnabled());
}

TEST_F(ConnectivityFixture, ConcurrentFirstCallsToTheServerGetTheSameHost) {
    constexpr int kThreads = 4;
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<QVHost>> hosts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            hosts[i] = QVConnectivity::server();
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    ASSERT_NE(hosts[0], nullptr);
    for (const auto& host : hosts) EXPECT_EQ(host, hosts[0]);
    EXPECT_EQ(netCreations, 1);
    EXPECT_EQ(hosts[0]->interfaces().size(), 2u);
}

TEST_F(ConnectivityFixture, ThePreferencesSwitchEachInterface) {
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    const auto wire = QVConnectivity::wireInterface();
    const auto net = QVConnectivity::netInterface();
    ASSERT_TRUE(wire && net);
    EXPECT_FALSE(advertised());

    struct Step {
        bool setNet;
        bool net;
        bool wire;
        bool advertised;
    };
    // Each step: switch one preference, then what the interfaces and the registry show.
    const Step steps[] = {
        {true, true, false, true},    // network on alone
        {false, true, true, true},    // USB on too
        {true, false, true, false},   // network off: the record goes, USB stays on
        {false, false, false, false}, // USB off
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "net " << step.net << " wire " << step.wire);
        if (step.setNet)
            preferences.setNetEnabled(step.net);
        else
            preferences.setWireEnabled(step.wire);
        EXPECT_EQ(net->isEnabled(), step.net);
        EXPECT_EQ(wire->isEnabled(), step.wire);
        EXPECT_EQ(preferences.netEnabled(), step.net);
        EXPECT_EQ(preferences.wireEnabled(), step.wire);
        EXPECT_EQ(preferences.isEnabled(), step.net || step.wire);
        EXPECT_EQ(advertised(), step.advertised);
    }
    // USB on while disabled starts browsing; off stops it.
    preferences.setWireEnabled(true);
    EXPECT_NE(wire->wireDeviceBrowser(), nullptr);
    preferences.setWireEnabled(false);
    EXPECT_EQ(wire->wireDeviceBrowser(), nullptr);
}

TEST_F(ConnectivityFixture, EnabledSwitchesTheNetworkFirstThenUsb) {
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(true);
    EXPECT_TRUE(preferences.isEnabled());
    EXPECT_TRUE(preferences.netEnabled());
    EXPECT_TRUE(preferences.wireEnabled());
    EXPECT_TRUE(advertised());
    // The network interface was switched on while USB was still off.
    EXPECT_EQ(wireEnabledWhenNetStarted, std::vector<bool>{false});

    preferences.setEnabled(false);
    EXPECT_FALSE(preferences.isEnabled());
    EXPECT_FALSE(QVConnectivity::netInterface()->isEnabled());
    EXPECT_FALSE(QVConnectivity::wireInterface()->isEnabled());
    EXPECT_FALSE(advertised());
}

TEST_F(ConnectivityFixture, OfficeModeOnlyWithdrawsTheBonjourRecord) {
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(true);
    ASSERT_TRUE(advertised());

    preferences.setOfficeMode(true);
    EXPECT_TRUE(preferences.officeMode());
    EXPECT_TRUE(QVConnectivity::netInterface()->officeMode());
    EXPECT_FALSE(advertised());
    EXPECT_TRUE(preferences.netEnabled());
    EXPECT_TRUE(preferences.wireEnabled());
    EXPECT_NE(QVConnectivity::netInterface()->listenerSocket(), nullptr);

    preferences.setOfficeMode(false);
    EXPECT_FALSE(preferences.officeMode());
    EXPECT_TRUE(advertised());
    EXPECT_TRUE(preferences.isEnabled());
}

TEST_F(ConnectivityFixture, AFailedNetworkListenerLeavesAUsbOnlyHostAndIsLogged) {
    auto busy = std::make_unique<BusyPort>();
    ASSERT_NE(busy->port, 0);
    const uint16_t port = busy->port;
    QVConnectivity::setNetInterfaceFactory([this, port] { return makeNetInterface(port); });

    LogCapture log;
    const auto server = QVConnectivity::server();
    ASSERT_NE(server, nullptr);
    const std::vector<std::shared_ptr<QVInterface>> usbOnly{QVConnectivity::wireInterface()};
    EXPECT_EQ(server->interfaces(), usbOnly);
    EXPECT_EQ(log.count("!!!!! NET-INTERFACE IS NIL !!!!!"), 1);
    EXPECT_EQ(log.count("!!!!! USB-INTERFACE IS NIL !!!!!"), 0);

    // The preferences read no network interface as off and switch only USB.
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(true);
    EXPECT_FALSE(preferences.netEnabled());
    EXPECT_FALSE(preferences.officeMode());
    EXPECT_TRUE(preferences.wireEnabled());
    EXPECT_TRUE(preferences.isEnabled());
    EXPECT_FALSE(advertised());

    // Each call tries again; once the port is free the interface is made, but the host keeps the
    // list it was made with.
    const int failedTries = netCreations;
    EXPECT_GE(failedTries, 2);
    busy.reset();
    const auto net = QVConnectivity::netInterface();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(netCreations, failedTries + 1);
    EXPECT_EQ(QVConnectivity::netInterface(), net);
    EXPECT_EQ(QVConnectivity::server(), server);
    EXPECT_EQ(server->interfaces(), usbOnly);
}

TEST_F(ConnectivityFixture, NoInterfaceAtAllGivesNoServerOnce) {
    // Shared with the factory, which the tear-down still calls after this body has returned.
    auto wireCreations = std::make_shared<int>(0);
    QVConnectivity::setWireInterfaceFactory([wireCreations] {
        ++*wireCreations;
        return std::shared_ptr<QVWireServerInterface>();
    });
    QVConnectivity::setNetInterfaceFactory([this] {
        ++netCreations;
        return std::shared_ptr<QVNetServerInterface>();
    });

    LogCapture log;
    EXPECT_EQ(QVConnectivity::server(), nullptr);
    EXPECT_EQ(log.count("!!!!! USB-INTERFACE IS NIL !!!!!"), 1);
    EXPECT_EQ(log.count("!!!!! NET-INTERFACE IS NIL !!!!!"), 1);
    EXPECT_EQ(log.count("No interfaces -> Host is nil"), 1);
    // Decided once: a second call neither retries the interfaces nor logs again.
    EXPECT_EQ(QVConnectivity::server(), nullptr);
    EXPECT_EQ(*wireCreations, 1);
    EXPECT_EQ(netCreations, 1);
    EXPECT_EQ(log.count("No interfaces -> Host is nil"), 1);

    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(true);
    preferences.setOfficeMode(true);
    EXPECT_FALSE(preferences.isEnabled());
    EXPECT_FALSE(preferences.officeMode());
}

namespace {

// Accepts every pairing question and counts the connections.
class AcceptingDelegate : public QVHostDelegate {
public:
    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        completion(true);
        return true;
    }
    void hostDidConnect(QVHost&) override { ++connects; }
    void hostDidDisconnect(QVHost&) override { ++disconnects; }
    int connects = 0;
    int disconnects = 0;
};

}  // namespace

// The library's client role plays the tablet, reaching the server host through the network
// interface the preferences switched on, in office mode too; switching the network off ends the
// connection.
TEST_F(ConnectivityFixture, ATabletConnectsToTheServerHostOverTheNetwork) {
    const auto server = QVConnectivity::server();
    ASSERT_NE(server, nullptr);
    auto delegate = std::make_shared<AcceptingDelegate>();
    server->setDelegate(delegate);
    QVConnectivity& preferences = QVConnectivity::connectivityPreferences();
    preferences.setEnabled(true);
    preferences.setOfficeMode(true);

    auto tablet = std::make_shared<QVTestNetClientInterface>();
    const auto client = QVHost::hostWithInterfacesRole({tablet}, QVPeerRoleClient);
    tablet->setEnabled(true);
    ASSERT_TRUE(tablet->connectToPort(QVConnectivity::netInterface()->listenerSocket()->localPort()));
    ASSERT_TRUE(runMainLoopUntil([&] { return server->isConnected() && client->isConnected(); }));
    EXPECT_EQ(server->primaryInterface(), QVConnectivity::netInterface());
    EXPECT_EQ(server->transportType(), 1);
    EXPECT_EQ(delegate->connects, 1);

    preferences.setNetEnabled(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return !server->isConnected() && !client->isConnected(); }));
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_TRUE(preferences.wireEnabled());
    tablet->setEnabled(false);
}
