#include "../buffers/LogCapture.h"
#include "InterfaceTestSupport.h"

#include <QVTestSupport/QVTestNetClientInterface.h>

#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVNetServiceExtra.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Platform::Net::NetService;
using Platform::Net::TXTRecord;

namespace {

constexpr const char* kServiceName = "QVTestMac";

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A raw TCP client of the listener; closed with the object.
struct Client {
    explicit Client(uint16_t port) {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(descriptor); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Whether the server closed the connection within the time (data before the end is skipped).
    bool closedByServerWithin(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{descriptor, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t length = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (length <= 0) return true;
        }
    }
    int descriptor = -1;
    bool connected = false;
};

// Whether a service of that type and name is in the in-process registry, with its port and TXT
// record's version when it is.
struct Advertisement {
    bool present = false;
    int port = -1;
    std::string version;
};
Advertisement lookUp(const std::string& type, const std::string& name) {
    NetService resolver("", type, name);
    resolver.resolveWithTimeout(std::chrono::seconds(1));
    Advertisement found;
    found.present = !resolver.addresses().empty();
    if (found.present) {
        found.port = resolver.port();
        found.version = corvexProtocolVersion(resolver);
    }
    return found;
}

struct NetServerInterfaceFixture : ::testing::Test {
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        drainMainLoop();
        aboutToConnect = Platform::NotificationCenter::defaultCenter().addObserver(
            QVNetServerAboutToConnectNotification, nullptr, [this](const Platform::Notification& note) {
                EXPECT_EQ(note.object, nullptr);
                ++notifications;
            });
        interface = QVNetServerInterface::initWithPortServiceName(0, kServiceName);
        ASSERT_NE(interface, nullptr);
        interface->setReachabilityFactory([this] { return reachability; });
        interface->setDelegate(delegate);
        port = interface->listenerSocket()->localPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        interface.reset();
        EXPECT_TRUE(waitForNetSessionThreadsToEnd());
        drainMainLoop();
        Platform::Net::setNetServiceBackend(std::nullopt);
    }
    bool advertised() const { return lookUp("_QVTestMac._tcp", kServiceName).present; }
    std::shared_ptr<FakeSession> activeFakeSession() {
        auto session = std::make_shared<FakeSession>();
        EXPECT_TRUE(interface->addSession(session));
        interface->sessionDidSucceed(*session);
        EXPECT_EQ(interface->activeSession(), session);
        return session;
    }
    bool waitForNotifications(int count) {
        return runMainLoopUntil([&] { return notifications >= count; });
    }

    std::shared_ptr<Platform::Net::FakeReachability> reachability =
        std::make_shared<Platform::Net::FakeReachability>(true);
    // Lets every tablet pair: nobody else would say yes.
    std::shared_ptr<RecordingInterfaceDelegate> delegate = RecordingInterfaceDelegate::acceptingPairing();
    std::unique_ptr<Platform::NotificationObservation> aboutToConnect;
    int notifications = 0;
    std::shared_ptr<QVNetServerInterface> interface;
    uint16_t port = 0;
};

}  // namespace

TEST(QVNetServiceType, NameAndSocketTypeMakeTheServiceType) {
    const struct {
        const char* name;
        int socketType;
        const char* type;
        bool logged;
    } cases[] = {
        {"Quillon", 1, "_Quillon._tcp", false},
        {"NexelView", 1, "_NexelView._tcp", false},
        {"Quillon", 2, "_Quillon._udp", false},
        {"Quillon", 3, "_Quillon._", true},
        {"Quillon", 0, "_Quillon._", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socketType);
        LogCapture log;
        EXPECT_EQ(QVNetServiceType(c.name, c.socketType), c.type);
        EXPECT_EQ(log.count("unknown socketType, can't set NetService protocol"), c.logged ? 1 : 0);
    }
}

TEST(QVNetServiceExtra, ProtocolVersionReadsTheTXTRecordOr1003) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    const struct {
        const char* what;
        TXTRecord record;
        const char* version;
    } cases[] = {
        {"no record", {}, "1003"},
        {"another key only", {{"Other", bytes("1005")}}, "1003"},
        {"the key", {{"CorvexProtocolVersion", bytes("1005")}}, "1005"},
        {"the key in other case", {{"corvexprotocolversion", bytes("1006")}}, "1006"},
        {"not UTF-8", {{"CorvexProtocolVersion", {0xff, 0x31}}}, "1003"},
        {"empty value", {{"CorvexProtocolVersion", {}}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetService service("", "_QVTestMac._tcp", "Version", 1);
        ASSERT_TRUE(service.setTXTRecordData(c.record));
        EXPECT_EQ(corvexProtocolVersion(service), c.version);
    }
    // Setting the version replaces the whole record with the one key.
    NetService service("", "_QVTestMac._tcp", "Version", 1);
    ASSERT_TRUE(service.setTXTRecordData({{"Other", bytes("x")}}));
    ASSERT_TRUE(setCorvexProtocolVersion(service, "1005"));
    EXPECT_EQ(service.TXTRecordData(), (TXTRecord{{"CorvexProtocolVersion", bytes("1005")}}));
    Platform::Net::setNetServiceBackend(std::nullopt);
}

TEST(QVNetServiceExtra, AddressesAreSplitByLengthAndAbsentBeforeAResolve) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    NetService published("", "_QVTestMac._tcp", "Addresses", 4242);
    published.publish();
    NetService resolved("", "_QVTestMac._tcp", "Addresses");
    for (int protocol : {0, 1, 2}) EXPECT_FALSE(addressesForProtocol(resolved, protocol).has_value());
    resolved.resolveWithTimeout(std::chrono::seconds(1));

    const auto all = addressesForProtocol(resolved, QVNetServiceAnyProtocol);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    const auto ipv4 = addressesForProtocol(resolved, QVNetServiceIPv4Protocol);
    ASSERT_TRUE(ipv4.has_value());
    ASSERT_EQ(ipv4->size(), 1u);
    EXPECT_EQ((*ipv4)[0].size(), sizeof(sockaddr_in));
    const auto ipv6 = addressesForProtocol(resolved, QVNetServiceIPv6Protocol);
    ASSERT_TRUE(ipv6.has_value());
    ASSERT_EQ(ipv6->size(), 1u);
    EXPECT_EQ((*ipv6)[0].size(), sizeof(sockaddr_in6));

    LogCapture log;
    EXPECT_EQ(addressesForProtocol(resolved, 7), all);
    EXPECT_EQ(log.count("proto unknown: 7"), 1);
    published.stop();
    Platform::Net::setNetServiceBackend(std::nullopt);
}

TEST_F(NetServerInterfaceFixture, TheRecordCarriesTypeNamePortAndVersionWhileEnabled) {
    EXPECT_EQ(interface->name(), "Wireless");
    EXPECT_EQ(QVNetServerInterface::bonjourServerThread().name(), "BonjourServer (QVNetServerInterface)");
    EXPECT_TRUE(interface->isNetInterface());
    EXPECT_FALSE(advertised());  // made, not yet published
    interface->setEnabled(true);
    const auto record = lookUp("_QVTestMac._tcp", kServiceName);
    ASSERT_TRUE(record.present);
    EXPECT_EQ(record.port, port);
    EXPECT_EQ(record.version, "1005");
    EXPECT_TRUE(reachability->isNotifierRunning());
    interface->setEnabled(false);
    EXPECT_FALSE(advertised());
    EXPECT_FALSE(reachability->isNotifierRunning());
    EXPECT_EQ(interface->reachability(), nullptr);
}

TEST_F(NetServerInterfaceFixture, OfficeModeWithdrawsTheRecordButTheListenerStillAccepts) {
    interface->setEnabled(true);
    interface->setOfficeMode(true);
    EXPECT_FALSE(advertised());
    Client tablet(port);
    ASSERT_TRUE(tablet.connected);
    ASSERT_TRUE(waitForNotifications(1));
    ASSERT_TRUE(runMainLoopUntil([&] { return interface->numberOfSessions() == 1; }));
    EXPECT_FALSE(advertised());
    interface->setOfficeMode(false);
    EXPECT_TRUE(advertised());
}

TEST_F(NetServerInterfaceFixture, InOfficeModeATabletThatKnowsTheAddressStillPairsAndConnects) {
    interface->setEnabled(true);
    interface->setOfficeMode(true);
    // This library's client role plays the tablet; the Mac's delegate accepts pairing.
    auto tablet = std::make_shared<QVTestNetClientInterface>();
    tablet->setEnabled(true);
    ASSERT_TRUE(tablet->connectToPort(port));
    // The session is the active one before its bootstrap ends: wait for the established state.
    ASSERT_TRUE(runMainLoopUntil([&] {
        auto session = interface->activeSession();
        return session && session->state() == QVSessionEstablishedState && tablet->activeSession() &&
               delegate->count("connect") == 1 && notifications == 1;
    }));
    drainMainLoop();
    EXPECT_EQ(interface->activeSession()->state(), QVSessionEstablishedState);
    EXPECT_EQ(delegate->count("connect"), 1);
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(advertised());

    // The tablet leaves: the Mac's session ends, and office mode keeps the record withdrawn.
    tablet->setEnabled(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return !interface->activeSession() && interface->numberOfSessions() == 0; }));
    drainMainLoop();
    EXPECT_EQ(delegate->count("disconnect"), 1);
    EXPECT_EQ(interface->connectionState(), QVSessionZeroState);
    EXPECT_FALSE(advertised());
    interface->setOfficeMode(false);
    EXPECT_TRUE(advertised());
}

TEST_F(NetServerInterfaceFixture, ASecondTabletWhileASessionIsActiveIsClosedButStillAnnounced) {
    interface->setEnabled(true);
    auto active = activeFakeSession();
    EXPECT_FALSE(advertised());  // an active session withdraws the record
    interface->setOfficeMode(true);
    interface->setOfficeMode(false);
    EXPECT_FALSE(advertised());  // and leaving office mode does not bring it back

    LogCapture log;
    Client second(port);
    ASSERT_TRUE(second.connected);
    EXPECT_TRUE(second.closedByServerWithin(std::chrono::seconds(10)));
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(log.count("We already have a valid session, closing accepted socket"), 1);
    EXPECT_EQ(interface->numberOfSessions(), 1u);
    EXPECT_EQ(interface->activeSession(), active);

    // The end of the last session advertises the Mac again.
    interface->removeSession(active);
    EXPECT_TRUE(advertised());
}

TEST_F(NetServerInterfaceFixture, LosingTheNetworkCancelsSessionsButKeepsTheListener) {
    interface->setEnabled(true);
    auto active = activeFakeSession();
    drainMainLoop();  // the check queued by enabling: reachable, nothing happens
    EXPECT_FALSE(active->isCancelled());
    reachability->setReachable(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return interface->numberOfSessions() == 0; }));
    drainMainLoop();
    EXPECT_TRUE(active->isCancelled());
    EXPECT_EQ(delegate->count("disconnect"), 1);
    EXPECT_TRUE(advertised());

    Client tablet(port);
    ASSERT_TRUE(tablet.connected);
    ASSERT_TRUE(waitForNotifications(1));
    ASSERT_TRUE(runMainLoopUntil([&] { return interface->numberOfSessions() == 1; }));
    // Regaining the network does nothing by itself.
    reachability->setReachable(true);
    drainMainLoop();
    EXPECT_EQ(interface->numberOfSessions(), 1u);
}

TEST_F(NetServerInterfaceFixture, EnablingWhileUnreachableCancelsOnlyTheSessionsOfThatMoment) {
    reachability->setReachable(false);
    interface->setEnabled(true);
    auto early = std::make_shared<FakeSession>();
    ASSERT_TRUE(interface->addSession(early));
    drainMainLoop();  // the queued check finds the network unreachable
    EXPECT_TRUE(early->isCancelled());
    EXPECT_EQ(interface->numberOfSessions(), 0u);

    auto later = std::make_shared<FakeSession>();
    ASSERT_TRUE(interface->addSession(later));
    drainMainLoop();
    EXPECT_FALSE(later->isCancelled());
    EXPECT_EQ(interface->numberOfSessions(), 1u);
}

// A machine whose only network is loopback (or a link-local, USB or router-less LAN) keeps the
// sessions it carries when its network is reported unreachable: the check queued by enabling,
// which finds a session that connected meanwhile, and a later report alike. A session whose
// connection has no way (here none at all) still ends.
TEST_F(NetServerInterfaceFixture, AnUnreachableReportKeepsSessionsWhoseConnectionStillHasItsWay) {
    reachability->setReachable(false);
    interface->setEnabled(true);  // queues the check of the present answer
    auto tablet = std::make_shared<QVTestNetClientInterface>();
    tablet->setEnabled(true);
    ASSERT_TRUE(tablet->connectToPort(port));
    // The listener adds the session on its own thread: it is listed before the check runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (interface->numberOfSessions() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(interface->numberOfSessions(), 1u);
    const auto session = interface->sessions().front();
    drainMainLoop();  // the check: unreachable
    EXPECT_FALSE(session->isCancelled());
    ASSERT_TRUE(runMainLoopUntil([&] {
        return interface->activeSession() == session && session->state() == QVSessionEstablishedState &&
               tablet->activeSession() && delegate->count("connect") == 1;
    }));

    auto pathless = std::make_shared<FakeSession>();
    ASSERT_TRUE(interface->addSession(pathless));
    reachability->setReachable(true);
    reachability->setReachable(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return pathless->isCancelled() && interface->numberOfSessions() == 1; }));
    drainMainLoop();
    EXPECT_FALSE(session->isCancelled());
    EXPECT_EQ(interface->activeSession(), session);
    EXPECT_EQ(delegate->count("disconnect"), 0);
    tablet->setEnabled(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return interface->numberOfSessions() == 0; }));
}

TEST_F(NetServerInterfaceFixture, DroppingTheInterfaceStopsTheListenerAndFreesThePort) {
    interface->setEnabled(true);
    ASSERT_TRUE(reachability->isNotifierRunning());
    interface.reset();
    EXPECT_FALSE(reachability->isNotifierRunning());
    EXPECT_FALSE(advertised());
    Client late(port);
    EXPECT_FALSE(late.connected);
    drainMainLoop();
    EXPECT_EQ(notifications, 0);
}

TEST(QVNetServerInterfaceListener, APortInUseGivesNoInterface) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    auto first = QVNetServerInterface::initWithPortServiceName(0, kServiceName);
    ASSERT_NE(first, nullptr);
    LogCapture log;
    EXPECT_EQ(QVNetServerInterface::initWithPortServiceName(first->listenerSocket()->localPort(), kServiceName), nullptr);
    EXPECT_EQ(log.count("__initListenerSocket failed"), 1);
    EXPECT_EQ(log.count("failure init on bonjourServerThread"), 1);
    Platform::Net::setNetServiceBackend(std::nullopt);
}
