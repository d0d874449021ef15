// The connectivity service on channel 10: what each role sends on connect, the exchange between
// a server and a client over a real super-socket pair, malformed peer messages, the client's
// stored server info and its network reconnect on a virtual clock.
#include "../host/HostTestSupport.h"
#include "ServiceTestSupport.h"

#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVConnectivityService.h>
#include <CorvexKit/QVConnectivityTimekeeper.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWriteData.h>


#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace host_test;
using namespace transport_test;
using namespace service_test;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// Records channel-10 messages as type and payload bytes.
class RecordingService : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& m, uint8_t type) override {
        std::lock_guard<std::mutex> guard(mutex);
        messages.emplace_back(type, m.data());
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> messages;
};

std::vector<uint8_t> plistBytes(const Value& value) {
    auto data = QVWriteData::writeDataWithPropertyList(value);
    auto read = QVReadData::readDataWithWriteData(*data);
    return read->data();
}

std::shared_ptr<QVReadData> plistMessage(const Value& value) {
    auto data = QVWriteData::writeDataWithPropertyList(value);
    return QVReadData::readDataWithWriteData(*data);
}

Value interfacesInfo(std::initializer_list<std::pair<const char*, Value>> entries) {
    Dictionary ipv4;
    for (const auto& [name, value] : entries) ipv4.emplace(name, value);
    return Value(Dictionary{{"ipv4", Value(std::move(ipv4))}});
}

Value timekeeperPayload(Value total) {
    return Value(Dictionary{{"ConnectedTime", std::move(total)}});
}

std::shared_ptr<QVConnectivityService> makeService(int64_t role, Store& store, std::shared_ptr<QVChannel> channel,
                                                   std::vector<std::shared_ptr<QVInterface>> interfaces = {}) {
    // The seams are set before the channel can connect: made on an unconnected channel.
    auto service = QVService::serviceWithChannelRole<QVConnectivityService>(std::move(channel), role);
    service->setUserDefaults(*store.defaults);
    service->setTimekeeper(*store.timekeeper);
    service->setInterfaces(std::move(interfaces));
    return service;
}

// A running super-socket pair with a channel 10 on each side.
struct Pair {
    std::shared_ptr<QVSuperSocket> server, client;
    std::shared_ptr<SuperSocketDriver> serverDriver = std::make_shared<SuperSocketDriver>();
    std::shared_ptr<SuperSocketDriver> clientDriver = std::make_shared<SuperSocketDriver>();
    std::shared_ptr<QVChannel> serverChannel, clientChannel;
    Pair() {
        auto [serverStream, clientStream] = tcpPair();
        auto [serverDgram, clientDgram] = udpPair();
        server = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(serverStream, serverDgram, QVPeerRoleServer);
        client = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(clientStream, clientDgram, QVPeerRoleClient);
        serverDriver->superSocket = server;
        clientDriver->superSocket = client;
        serverChannel = QVChannel::channelWithNumberNameDriver(QVChannelConnectivity, "connectivity", serverDriver);
        clientChannel = QVChannel::channelWithNumberNameDriver(QVChannelConnectivity, "connectivity", clientDriver);
        // As the host does: the stream run time hands channel 10's messages to the channel.
        for (auto [socket, channel] : {std::pair{server, serverChannel}, std::pair{client, clientChannel}}) {
            QVChannel* target = channel.get();
            socket->streamRunTime()->setReceiverTargetForChannelReceiveSelectorLossSelector(
                channel, QVChannelConnectivity,
                [target](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t number, uint8_t type) {
                    target->streamRunTimeDidReceiveMessagesChannelType(runTime, messages, number, type);
                },
                nullptr);
        }
    }
    void start() {
        server->start();
        client->start();
        serverDriver->connected = true;
        clientDriver->connected = true;
        auto s = serverChannel, c = clientChannel;
        QVSocketRunTime::pulseThread().runLoop().post([s, c] {
            s->didConnect();
            c->didConnect();
        });
    }
    ~Pair() {
        server->close();
        client->close();
    }
};

std::shared_ptr<FakeInterface> netInterface(bool enabled) {
    auto interface = std::make_shared<FakeInterface>(true);
    interface->setEnabled(enabled);
    return interface;
}

}  // namespace

// On connect the server sends type 1 (its IPv4 interfaces, none while its network interface is
// off) then type 2 (its connected total); the client sends only type 2.
TEST(QVConnectivityService, EachRoleSendsItsMessagesOnConnect) {
    for (const bool netEnabled : {true, false}) {
        SCOPED_TRACE(netEnabled);
        Store serverStore, clientStore;  // outlive the pair's receive threads
        Pair pair;
        serverStore.timekeeper->setTotalConnectedTime(42.5);
        clientStore.timekeeper->setTotalConnectedTime(7);
        auto server = makeService(QVPeerRoleServer, serverStore, pair.serverChannel, {netInterface(netEnabled)});
        auto serverPeer = QVService::clientServiceWithChannel<RecordingService>(pair.clientChannel);
        pair.start();
        ASSERT_TRUE(eventually([&] { return serverPeer->snapshot().size() >= 2; }));
        auto addresses = netEnabled ? QVConnectivityIPv4Interfaces() : std::map<std::string, std::string>{};
        auto got = serverPeer->snapshot();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].first, 1);
        EXPECT_EQ(got[0].second, plistBytes(Value(QVConnectivityService::interfacesInfoPayload(addresses))));
        EXPECT_EQ(got[1].first, 2);
        EXPECT_EQ(got[1].second, plistBytes(timekeeperPayload(Value(42.5))));
        EXPECT_TRUE(serverStore.timekeeper->isConnected());
    }
    Store clientStore;
    Pair pair;
    clientStore.timekeeper->setTotalConnectedTime(7);
    auto client = makeService(QVPeerRoleClient, clientStore, pair.clientChannel);
    auto clientPeer = QVService::serverServiceWithChannel<RecordingService>(pair.serverChannel);
    pair.start();
    ASSERT_TRUE(eventually([&] { return !clientPeer->snapshot().empty(); }));
    drainPulse();
    auto got = clientPeer->snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 2);
    EXPECT_EQ(got[0].second, plistBytes(timekeeperPayload(Value(7.0))));
}

// Server and client over a real pair: both end with the larger total, and the client keeps the
// server's interfaces in memory and in its defaults.
TEST(QVConnectivityService, ServerAndClientExchangeInfoAndKeepTheLargerTotal) {
    // The stores outlive the pair: its receive threads may still deliver until it closes.
    Store serverStore, clientStore;
    Pair pair;
    serverStore.timekeeper->setTotalConnectedTime(30);
    clientStore.timekeeper->setTotalConnectedTime(95);
    auto server = makeService(QVPeerRoleServer, serverStore, pair.serverChannel, {netInterface(true)});
    auto client = makeService(QVPeerRoleClient, clientStore, pair.clientChannel, {netInterface(false)});
    pair.start();
    // The client keeps the interfaces in memory, then writes them and their date to its defaults.
    ASSERT_TRUE(eventually([&] {
        const auto date = clientStore.defaults->objectForKey("QVConnectivityServerInterfacesDate");
        return serverStore.timekeeper->totalConnectedTime() == 95 && client->serverInterfacesInfo().has_value() &&
               date && date->isDate();
    }));
    EXPECT_EQ(clientStore.timekeeper->totalConnectedTime(), 95);
    const Value expected(QVConnectivityService::interfacesInfoPayload(QVConnectivityIPv4Interfaces()));
    EXPECT_EQ(Value(*client->serverInterfacesInfo()), expected);
    EXPECT_EQ(clientStore.defaults->objectForKey("QVConnectivityServerInterfacesInfo"), expected);
    EXPECT_TRUE(clientStore.defaults->objectForKey("QVConnectivityServerInterfacesDate")->isDate());
    EXPECT_FALSE(server->serverInterfacesInfo().has_value());
}

// Malformed or hostile interfaces info is refused with one (throttled) line and changes nothing.
TEST(QVConnectivityService, MalformedInterfacesInfoIsRefused) {
    VirtualClockScope time;  // the log throttle's interval passes between cases
    Store store;
    auto client = makeService(QVPeerRoleClient, store, nullptr);
    Dictionary many;
    for (int i = 0; i < 65; ++i) many.emplace("en" + std::to_string(i), Value("10.0.0.1"));
    const std::string longText(65, 'a');
    struct Case {
        const char* what;
        std::shared_ptr<QVReadData> message;
    };
    const uint8_t junk[] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    std::vector<uint8_t> big(QVConnectivityService::maxMessageLength + 1, 0);
    const Case cases[] = {
        {"not a property list", QVReadData::readDataWithBytesLength(junk, sizeof junk)},
        {"too long", QVReadData::readDataWithBytesLength(big.data(), big.size())},
        {"array", plistMessage(Value(Platform::Plist::Array{Value("x")}))},
        {"no ipv4", plistMessage(Value(Dictionary{{"ipv6", Value(Dictionary{})}}))},
        {"ipv4 not a dictionary", plistMessage(Value(Dictionary{{"ipv4", Value("10.0.0.1")}}))},
        {"too many interfaces", plistMessage(Value(Dictionary{{"ipv4", Value(many)}}))},
        {"long name", plistMessage(interfacesInfo({{longText.c_str(), Value("10.0.0.1")}}))},
        {"long address", plistMessage(interfacesInfo({{"en0", Value(longText)}}))},
        {"nested container", plistMessage(interfacesInfo({{"en0", Value(Platform::Plist::Array{Value("10.0.0.1")})}}))},
        {"too many top-level entries", [&] {
             Dictionary top = many;
             top.emplace("ipv4", Value(Dictionary{}));
             return plistMessage(Value(top));
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time.clock->advance(std::chrono::seconds(2));
        LogCapture log;
        client->streamDidReceiveMessageType(*c.message, QVConnectivityService::InterfacesInfoMessage);
        EXPECT_TRUE(log.containsLine("Invalid serverInfo recv: ", "")) << c.what;
        EXPECT_FALSE(client->serverInterfacesInfo().has_value());
        EXPECT_FALSE(store.defaults->objectForKey("QVConnectivityServerInterfacesInfo").has_value());
        EXPECT_FALSE(client->isNetConnectTimerPending());
    }
    // A flood of them is throttled.
    LogCapture flood;
    for (int i = 0; i < 100; ++i)
        client->streamDidReceiveMessageType(*cases[3].message, QVConnectivityService::InterfacesInfoMessage);
    size_t lines = 0;
    for (const auto& line : QVCrashReporterLogLines()) lines += line.find("Invalid serverInfo recv") != std::string::npos;
    EXPECT_LE(lines, 10u);

    // A valid one with a non-text value: kept whole, only texts are addresses.
    auto valid = interfacesInfo({{"en0", Value("192.168.1.4")}, {"odd", Value(int64_t(5))}});
    LogCapture quiet;
    client->streamDidReceiveMessageType(*plistMessage(valid), QVConnectivityService::InterfacesInfoMessage);
    EXPECT_TRUE(quiet.empty());
    EXPECT_EQ(Value(*client->serverInterfacesInfo()), valid);
    EXPECT_EQ(*QVConnectivityService::validServerAddresses(valid), std::vector<std::string>{"192.168.1.4"});
}

// Timekeeper messages: only a plausible number above the local total is taken; anything else, another
// type, or an interfaces info at the server changes nothing (the last with an assertion line).
TEST(QVConnectivityService, ReceivedTotalsAndMessagesForTheOtherRole) {
    Store store;
    auto server = makeService(QVPeerRoleServer, store, nullptr);
    store.timekeeper->setTotalConnectedTime(100);
    struct Case {
        const char* what;
        Value payload;
        double after;
    };
    const Case cases[] = {
        {"smaller", timekeeperPayload(Value(50.0)), 100},
        {"text", timekeeperPayload(Value("500")), 100},
        {"boolean", timekeeperPayload(Value(true)), 100},
        {"no key", Value(Dictionary{{"Connected", Value(500.0)}}), 100},
        {"not a dictionary", Value(Platform::Plist::Array{Value(500.0)}), 100},
        {"larger integer", timekeeperPayload(Value(int64_t(120))), 120},
        {"larger real", timekeeperPayload(Value(120.5)), 120.5},
        {"beyond any real total", timekeeperPayload(Value(1e308)), 120.5},
        {"negative", timekeeperPayload(Value(-1e308)), 120.5},
    };
    for (const Case& c : cases) {
        server->streamDidReceiveMessageType(*plistMessage(c.payload), QVConnectivityService::TimekeeperMessage);
        EXPECT_EQ(store.timekeeper->totalConnectedTime(), c.after) << c.what;
    }
    LogCapture log;
    server->streamDidReceiveMessageType(*plistMessage(timekeeperPayload(Value(900.0))), 3);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(store.timekeeper->totalConnectedTime(), 120.5);

    server->streamDidReceiveMessageType(*plistMessage(interfacesInfo({{"en0", Value("10.0.0.2")}})),
                                        QVConnectivityService::InterfacesInfoMessage);
    EXPECT_TRUE(log.containsLine("Assertion failure", "Server should never receive a message"));
    EXPECT_FALSE(server->serverInterfacesInfo().has_value());
    EXPECT_FALSE(store.defaults->objectForKey("QVConnectivityServerInterfacesInfo").has_value());
}

// The stored info is taken up by a client made later (a restart) while at most 8 hours old.
TEST(QVConnectivityService, RestoreUsesStoredInfoUpToEightHoursOld) {
    VirtualClockScope time;
    Store store;
    const auto info = interfacesInfo({{"en0", Value("10.1.2.3")}});
    {
        auto first = makeService(QVPeerRoleClient, store, nullptr);
        first->streamDidReceiveMessageType(*plistMessage(info), QVConnectivityService::InterfacesInfoMessage);
        drainPulse();
    }
    ASSERT_TRUE(store.defaults->synchronize());
    Platform::UserDefaults reopened(store.file, {});
    const double stored = *reopened.objectForKey("QVConnectivityServerInterfacesDate")->dateValue();
    EXPECT_EQ(stored, time.clock->absoluteTime());
    struct Case {
        double age;
        bool restored;
    };
    for (const Case c : {Case{28800, true}, Case{28801, false}}) {
        time.clock->setAbsoluteTime(stored + c.age);
        auto later = makeService(QVPeerRoleClient, store, nullptr);
        later->setUserDefaults(reopened);
        later->restoreNetConnectionFromLastSession();
        EXPECT_EQ(later->serverInterfacesInfo().has_value(), c.restored) << c.age;
        if (c.restored) {
            EXPECT_EQ(Value(*later->serverInterfacesInfo()), info);
        }
        drainPulse();
    }
    // The server never restores.
    time.clock->setAbsoluteTime(stored);
    auto server = makeService(QVPeerRoleServer, store, nullptr);
    server->restoreNetConnectionFromLastSession();
    EXPECT_FALSE(server->serverInterfacesInfo().has_value());
}

// Client reconnect: 1.0 s after the info the network interface is asked to connect to the
// server's addresses; each of the first 20 failures is retried 3.0 s later, the 21st ends the
// retries; a disconnect resets the count.
TEST(QVConnectivityService, ReconnectRetriesTwentyTimesThenGivesUp) {
    VirtualClockScope time;
    Store store;
    auto net = netInterface(true);
    auto client = makeService(QVPeerRoleClient, store, nullptr, {net});
    std::atomic<int> attempts{0};
    std::vector<std::string> lastAddresses;
    client->setNetConnectOperation([&](const std::vector<std::string>& addresses, std::function<void(bool)> done) {
        ++attempts;
        lastAddresses = addresses;
        done(false);
    });
    // Work on the pulse thread may post more work there: two drains let both hops run before
    // the clock moves.
    auto step = [&](std::chrono::milliseconds by) {
        drainPulse();
        drainPulse();
        time.clock->advance(by);
        drainPulse();
        drainPulse();
    };
    LogCapture log;
    client->streamDidReceiveMessageType(
        *plistMessage(interfacesInfo({{"en0", Value("10.0.0.7")}, {"en1", Value("10.0.1.7")}})),
        QVConnectivityService::InterfacesInfoMessage);
    step(std::chrono::milliseconds(999));
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(client->isNetConnectTimerPending());
    for (int i = 1; i <= 21; ++i) {
        step(std::chrono::milliseconds(1));
        ASSERT_EQ(attempts, i);
        EXPECT_EQ(client->netConnectAttemptCount(), uint64_t(i));
        step(std::chrono::milliseconds(2999));
        EXPECT_EQ(attempts, i);
        step(std::chrono::milliseconds(1));
        step(std::chrono::milliseconds(999));
    }
    EXPECT_EQ(lastAddresses, (std::vector<std::string>{"10.0.0.7", "10.0.1.7"}));
    EXPECT_EQ(log.count("FAIL: Throttling net-connect (#20)..."), 1);
    EXPECT_EQ(log.count("Connect FAIL, and will not try again"), 1);
    step(std::chrono::seconds(60));
    EXPECT_EQ(attempts, 21);
    EXPECT_FALSE(client->isNetConnectTimerPending());

    QVSocketRunTime::pulseThread().runLoop().post([client] { client->didDisconnect(); });
    step(std::chrono::milliseconds(1000));
    EXPECT_EQ(attempts, 22);
    EXPECT_EQ(client->netConnectAttemptCount(), 1u);

    // A disabled network interface is not asked.
    net->setEnabled(false);
    step(std::chrono::seconds(3));
    step(std::chrono::seconds(2));
    EXPECT_EQ(attempts, 22);
    client->setNetConnectOperation(nullptr);
}
