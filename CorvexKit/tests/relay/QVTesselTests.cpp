#include "../interface/InterfaceTestSupport.h"

#include <QVTestSupport/QVFakeRelay.h>
#include <QVTestSupport/TempFolder.h>

#include <QVTestSupport/MainLoopWait.h>
#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVTesselCom.h>
#include <CorvexKit/QVTesselConnectivity.h>
#include <CorvexKit/QVTesselInterface.h>
#include <CorvexKit/QVTesselSession.h>
#include <CorvexKit/QVWire.h>

#include <CorvexFoundation/QVCompress.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kSettingKeys[] = {QVTesselWestHostnameKey,     QVTesselEastHostnameKey,
                                        QVTesselStreamServerPortKey, QVTesselStreamClientPortKey,
                                        QVTesselDgramServerPortKey,  QVTesselDgramClientPortKey};

// Removes the relay settings before and after a test.
struct ClearedRelaySettings {
    ClearedRelaySettings() { clear(); }
    ~ClearedRelaySettings() { clear(); }
    static void clear() {
        for (const char* key : kSettingKeys) Platform::UserDefaults::standard().removeObjectForKey(key);
    }
};

struct Ports {
    std::string host;
    uint16_t streamServer, streamClient, dgramServer, dgramClient;
    bool operator==(const Ports&) const = default;
};
Ports portsOf(const QVTesselCom& com) {
    return {com.hostname(), com.streamServerPort(), com.streamClientPort(), com.dgramServerPort(), com.dgramClientPort()};
}

// A connected loopback TCP pair of QVSockets: {ours, the peer's}.
std::pair<std::shared_ptr<QVSocket>, std::shared_ptr<QVSocket>> tcpPair() {
    auto listener = QVSocket::streamSocketIPv4();
    EXPECT_TRUE(listener->bindToLocalPortError(0));
    EXPECT_TRUE(listener->listenWithQueueCapacityError(1));
    auto ours = QVSocket::streamSocketIPv4();
    EXPECT_TRUE(ours->connectToLocalPortTimeoutError(listener->localPort(), 5.0));
    auto theirs = listener->acceptWithTimeoutError(5.0);
    listener->close();
    return {ours, theirs};
}

bool sendDictionary(QVSocket& socket, const Value& value, uint8_t channel = 0) {
    auto message = QVWriteData::writeDataWithPropertyList(value);
    return message && socket.sendMessageChannelTypeError(message, channel, 0);
}

std::optional<Dictionary> receiveDictionary(QVSocket& socket, double seconds) {
    QVError error;
    auto message = socket.recvMessageWithErrorTimeout(&error, seconds);
    return message ? QVTesselInterface::relayDictionary(*message) : std::nullopt;
}

Value command(const char* cmd, std::optional<int64_t> nonce = std::nullopt) {
    Dictionary d{{QVTesselCommandKey, Value(cmd)}};
    if (nonce) d[QVTesselNonceKey] = Value(*nonce);
    return Value(d);
}

// The bytes of a probe datagram: packet number, then the compressed property list.
std::vector<uint8_t> probeBytes(uint32_t number, const Value& payload) {
    const auto body = QVCompress(*Platform::Plist::writeBinary(payload));
    std::vector<uint8_t> bytes(4 + body.size());
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(number >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

// Runs the main loop (which carries the interfaces' notices) until done or the time is up.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return runMainLoopUntil(done, limit);
}

// A relay interface of a role, reachable, with a delegate that says yes to pairing.
struct Side {
    std::shared_ptr<QVTesselInterface> interface;
    std::shared_ptr<RecordingInterfaceDelegate> delegate = std::make_shared<RecordingInterfaceDelegate>(true);
    Side(int64_t role, std::shared_ptr<QVTesselCom> com) {
        interface = QVTesselInterface::interfaceWithRoleTesselCom(role, std::move(com));
        interface->setReachabilityFactory([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
        interface->setDelegate(delegate);
    }
    // Answers a pairing question when one is waiting.
    void answerPairing() {
        if (delegate->pendingCompletion) std::exchange(delegate->pendingCompletion, nullptr)(true);
    }
};

// Waits until both sides have an established session through the relay.
bool establish(Side& mac, Side& tablet) {
    return waitFor([&] {
        mac.answerPairing();
        auto a = mac.interface->activeSession();
        auto b = tablet.interface->activeSession();
        // A session is active before its bootstrap ends: its socket and state come later.
        return a && b && a->superSocket() && b->superSocket() && a->state() == QVSessionEstablishedState &&
               b->state() == QVSessionEstablishedState;
    });
}

// The number of threads the kernel counts for this process.
long processThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// Whether a thread named with one of the prefixes is running. A listing of /proc/self/task skips
// a live thread when threads listed before it end meanwhile, so a listing that finds none counts
// only when it saw as many threads as the process had before and after it.
bool relayThreadsRunning(std::initializer_list<const char*> prefixes = {"QVTesselSessio", "QVTesselDiscove"}) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const long before = processThreadCount();
        long listed = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            ++listed;
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (!std::getline(comm, name)) continue;
            for (const char* prefix : prefixes)
                if (name.rfind(prefix, 0) == 0) return true;
        }
        if (!error && listed == before && processThreadCount() == before) return false;
    }
    return true;  // never a whole listing: not known to have ended
}

// Ends both sides and waits for their threads.
void tearDown(Side& mac, Side& tablet) {
    mac.interface->setEnabled(false);
    tablet.interface->setEnabled(false);
    waitFor([&] { return mac.interface->numberOfSessions() == 0 && tablet.interface->numberOfSessions() == 0; });
    mac.interface.reset();
    tablet.interface.reset();
    EXPECT_TRUE(waitFor([] { return !relayThreadsRunning(); }));
    drainMainLoop();
}

// Collects the payload bytes that arrive on one channel of a run time.
struct Inbox {
    std::mutex lock;
    std::vector<std::string> received;
    std::shared_ptr<int> token = std::make_shared<int>(0);
    void listen(QVSocketRunTime& runTime, uint8_t channel) {
        runTime.setReceiverTargetForChannelReceiveSelectorLossSelector(
            token, channel,
            [this](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
                std::lock_guard guard(lock);
                for (const auto& m : messages) {
                    auto bytes = m->dataNoCopy();
                    received.emplace_back(bytes.begin(), bytes.end());
                }
            },
            {});
    }
    std::vector<std::string> snapshot() {
        std::lock_guard guard(lock);
        return received;
    }
};

bool sendText(QVSocketRunTime& runTime, uint8_t channel, const std::string& text) {
    auto message = QVWriteData::writeDataWithBytesLength(text.data(), text.size());
    return runTime.sendMessageChannelTypeIDError(message, channel, 1, 0);
}

}  // namespace

TEST(QVTesselCom, EndpointsComeFromTheSettingsWithTheirDefaults) {
    ClearedRelaySettings cleared;
    EXPECT_EQ(portsOf(*QVTesselCom::westTesselCom()), (Ports{"tessel-west.invalid", 44555, 44556, 34666, 34667}));
    EXPECT_EQ(portsOf(*QVTesselCom::eastTesselCom()), (Ports{"tessel-east.invalid", 44555, 44556, 34666, 34667}));
    EXPECT_EQ(portsOf(*QVTesselCom::defaultTesselCom()), portsOf(*QVTesselCom::westTesselCom()));

    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Value("relay-w.example"), QVTesselWestHostnameKey);
    defaults.setObjectForKey(Value("relay-e.example"), QVTesselEastHostnameKey);
    defaults.setObjectForKey(Value(int64_t(1001)), QVTesselStreamServerPortKey);
    defaults.setObjectForKey(Value(int64_t(1002)), QVTesselStreamClientPortKey);
    defaults.setObjectForKey(Value(int64_t(70000)), QVTesselDgramServerPortKey);  // no port: the default
    defaults.setObjectForKey(Value(int64_t(0)), QVTesselDgramClientPortKey);      // no port: the default
    EXPECT_EQ(portsOf(*QVTesselCom::defaultTesselCom()), (Ports{"relay-w.example", 1001, 1002, 34666, 34667}));
    EXPECT_EQ(portsOf(*QVTesselCom::eastTesselCom()), (Ports{"relay-e.example", 1001, 1002, 34666, 34667}));
}

TEST(QVTesselCom, SocketsGoToTheRolesPortsAndNoneForOtherRoles) {
    QVFakeRelay relay;
    auto com = relay.tesselCom();
    for (int64_t role : {0, 3, -1}) {
        EXPECT_EQ(com->streamSocketForRole(role), nullptr);
        EXPECT_EQ(com->dgramSocketForRole(role), nullptr);
    }
    auto server = com->streamSocketForRole(QVPeerRoleServer);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(waitFor([&] { return relay.connectionsAccepted(QVFakeRelay::server) == 1; }));
    auto client = com->streamSocketForRole(QVPeerRoleClient);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(waitFor([&] { return relay.connectionsAccepted(QVFakeRelay::client) == 1; }));
    EXPECT_EQ(relay.connectionsAccepted(QVFakeRelay::server), 1);

    auto dgram = com->dgramSocketForRole(QVPeerRoleClient);
    ASSERT_NE(dgram, nullptr);
    EXPECT_EQ(dgram->type(), SOCK_DGRAM);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(dgram->remoteAddress())->sin_port),
              relay.dgramPort(QVFakeRelay::client));

    // A host that does not resolve and a port where nobody listens give none.
    EXPECT_EQ(QVTesselCom::connectToHostDomainTypePort("no-such-host.invalid", AF_INET, SOCK_STREAM, 1), nullptr);
    auto closed = QVSocket::streamSocketIPv4();
    ASSERT_TRUE(closed->bindToLocalPortError(0));
    EXPECT_EQ(QVTesselCom::connectToHostDomainTypePort("127.0.0.1", AF_INET, SOCK_STREAM, closed->localPort()), nullptr);
}

TEST(QVTesselHello, BothRolesCompleteTheExchangeWithTheNonceCheck) {
    auto [mac, tablet] = tcpPair();
    std::shared_ptr<QVSocket> tabletResult;
    std::thread tabletSide([&, tablet = tablet] {
        tabletResult = QVTesselInterface::helloExchange(tablet, QVPeerRoleClient, [] { return false; });
    });
    auto macResult = QVTesselInterface::helloExchange(mac, QVPeerRoleServer, [] { return false; });
    tabletSide.join();
    EXPECT_EQ(macResult, mac);
    EXPECT_EQ(tabletResult, tablet);
}

TEST(QVTesselHello, ALoneServerSaysHelloWithANewNumberEverySecond) {
    auto [mac, relaySide] = tcpPair();
    std::atomic<bool> cancelled{false};
    std::thread macSide([&, mac = mac] {
        EXPECT_EQ(QVTesselInterface::helloExchange(mac, QVPeerRoleServer, [&] { return cancelled.load(); }), nullptr);
    });
    std::vector<int64_t> nonces;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (int i = 0; i < 3; ++i) {
        auto hello = receiveDictionary(*relaySide, 3.0);
        ASSERT_TRUE(hello);
        EXPECT_EQ(*hello->at(QVTesselCommandKey).string(), "hello");
        const auto nonce = hello->at(QVTesselNonceKey).int64Value();
        ASSERT_TRUE(nonce);
        EXPECT_GE(*nonce, 0);
        EXPECT_LE(*nonce, 9999);
        nonces.push_back(*nonce);
        times.push_back(std::chrono::steady_clock::now());
    }
    cancelled.store(true);
    macSide.join();
    const auto gap = std::chrono::duration<double>(times[2] - times[1]).count();
    EXPECT_GT(gap, 0.8);
    EXPECT_LT(gap, 1.8);
    // Numbers are drawn afresh (three equal draws out of 10,000 are not expected).
    EXPECT_FALSE(nonces[0] == nonces[1] && nonces[1] == nonces[2]);
}

TEST(QVTesselHello, MalformedRelayRepliesAreRefused) {
    struct Case {
        const char* name;
        int64_t role;
        // What the relay side sends; the server's hello number (when it is the server) is n.
        std::function<std::vector<std::pair<Value, uint8_t>>(int64_t n)> replies;
    };
    const Case cases[] = {
        {"server: wrong nonce", QVPeerRoleServer,
         [](int64_t n) { return std::vector<std::pair<Value, uint8_t>>{{command("hello-back", n + 2), 0}}; }},
        {"server: nonce missing", QVPeerRoleServer,
         [](int64_t) { return std::vector<std::pair<Value, uint8_t>>{{command("hello-back"), 0}}; }},
        {"server: a hello instead", QVPeerRoleServer,
         [](int64_t n) { return std::vector<std::pair<Value, uint8_t>>{{command("hello", n + 1), 0}}; }},
        {"server: not a dictionary", QVPeerRoleServer,
         [](int64_t) { return std::vector<std::pair<Value, uint8_t>>{{Value(Array{Value("hello-back")}), 0}}; }},
        {"server: another channel", QVPeerRoleServer,
         [](int64_t n) { return std::vector<std::pair<Value, uint8_t>>{{command("hello-back", n + 1), 3}}; }},
        {"server: nonce as text", QVPeerRoleServer,
         [](int64_t n) {
             return std::vector<std::pair<Value, uint8_t>>{
                 {Value(Dictionary{{"cmd", Value("hello-back")}, {"nouce", Value(std::to_string(n + 1))}}), 0}};
         }},
        {"client: no hello", QVPeerRoleClient,
         [](int64_t) { return std::vector<std::pair<Value, uint8_t>>{{command("ok"), 0}}; }},
        {"client: hello without nonce", QVPeerRoleClient,
         [](int64_t) { return std::vector<std::pair<Value, uint8_t>>{{command("hello"), 0}}; }},
        {"client: nonce out of range", QVPeerRoleClient,
         [](int64_t) {
             return std::vector<std::pair<Value, uint8_t>>{{command("hello", std::numeric_limits<int64_t>::max()), 0}};
         }},
        {"client: negative nonce", QVPeerRoleClient,
         [](int64_t) { return std::vector<std::pair<Value, uint8_t>>{{command("hello", -1), 0}}; }},
        {"client: no ok", QVPeerRoleClient,
         [](int64_t) {
             return std::vector<std::pair<Value, uint8_t>>{{command("hello", 5), 0}, {command("hello", 5), 0}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ours, relaySide] = tcpPair();
        std::shared_ptr<QVSocket> result = ours;
        std::thread exchange([&, ours = ours] {
            result = QVTesselInterface::helloExchange(ours, c.role, [] { return false; });
        });
        int64_t n = 0;
        if (c.role == QVPeerRoleServer) {
            auto hello = receiveDictionary(*relaySide, 3.0);
            ASSERT_TRUE(hello);
            n = *hello->at(QVTesselNonceKey).int64Value();
        }
        for (const auto& [reply, channel] : c.replies(n)) sendDictionary(*relaySide, reply, channel);
        exchange.join();
        EXPECT_EQ(result, nullptr);
    }
}

TEST(QVTesselProbe, OnlyAPacketNumberFollowedByTheNumberDictionaryIsAProbe) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool probe;
    };
    auto withoutHeader = probeBytes(1, Value(Dictionary{{"n", Value(int64_t(7))}}));
    withoutHeader.erase(withoutHeader.begin(), withoutHeader.begin() + 4);
    const Case cases[] = {
        {"probe", probeBytes(0xFFFF0001u, Value(Dictionary{{"n", Value(int64_t(7))}})), true},
        {"probe with any number", probeBytes(3, Value(Dictionary{{"n", Value(int64_t(9999))}})), true},
        {"other key", probeBytes(3, Value(Dictionary{{"m", Value(int64_t(7))}})), false},
        {"extra key", probeBytes(3, Value(Dictionary{{"n", Value(int64_t(7))}, {"x", Value(true)}})), false},
        {"number as text", probeBytes(3, Value(Dictionary{{"n", Value("7")}})), false},
        {"no packet number", withoutHeader, false},
        {"a lane packet", {0, 0, 0, 1, 1, 1, 0, 2, 'h', 'i'}, false},
        {"header only", {0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTesselSession::isProbeDatagram(c.bytes.data(), c.bytes.size()), c.probe);
    }
}

TEST(QVTesselProbe, WaitingProbesAreReadAwayUpToTheFirstLanePacket) {
    auto receiver = QVSocket::dgramSocketIPv4();
    ASSERT_TRUE(receiver->bindToLocalPortError(0));
    auto sender = QVSocket::dgramSocketIPv4();
    ASSERT_TRUE(sender->connectToLocalPortTimeoutError(receiver->localPort(), 1.0));
    const std::vector<uint8_t> lane{0, 0, 0, 1, 1, 1, 0, 2, 'h', 'i'};
    for (uint32_t i = 1; i <= 3; ++i) {
        auto probe = probeBytes(i, Value(Dictionary{{"n", Value(int64_t(42))}}));
        ASSERT_EQ(sender->sendLengthError(probe.data(), probe.size()), int64_t(probe.size()));
    }
    ASSERT_EQ(sender->sendLengthError(lane.data(), lane.size()), int64_t(lane.size()));
    ASSERT_TRUE(receiver->selectReadWithTimeoutError(1.0));
    EXPECT_EQ(QVTesselSession::discardWaitingProbes(*receiver), 3u);
    std::vector<uint8_t> left(64);
    const auto length = receiver->recvLengthFlagsError(left.data(), left.size(), MSG_DONTWAIT);
    ASSERT_EQ(length, int64_t(lane.size()));
    left.resize(size_t(length));
    EXPECT_EQ(left, lane);
}

TEST(QVTesselSession, WithoutASocketTheConnectStepFailsInItsOwnDomain) {
    auto session = std::make_shared<QVTesselSession>(QVPeerRoleServer, nullptr, nullptr);
    ASSERT_TRUE(session->begin());
    ASSERT_TRUE(waitFor([&] { return session->bootstrapError().has_value() && session->isCancelled(); }));
    EXPECT_EQ(session->bootstrapError()->domain, "QVTesselSession");
    EXPECT_EQ(session->bootstrapError()->code, 1);
    EXPECT_TRUE(session->isCancelled());
    // The bootstrap thread and the queued notices let go of the session once they are done.
    std::weak_ptr<QVTesselSession> weak = session;
    session.reset();
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
}

TEST(QVTesselRelay, ThePairConnectsAndPassesStreamAndDatagramMessagesPastLeftoverProbes) {
    QVFakeRelay relay;
    // More probes than the probe's receive loop reads: some still wait when the lanes start.
    relay.setProbeCopies(2);
    Side mac(QVPeerRoleServer, relay.tesselCom());
    Side tablet(QVPeerRoleClient, relay.tesselCom());
    mac.interface->setEnabled(true);
    tablet.interface->setEnabled(true);
    ASSERT_TRUE(establish(mac, tablet));
    // The tablet replies before the user has answered; one question is enough (none once the
    // tablet holds the Mac's secret from an earlier pairing in this process).
    EXPECT_LE(mac.delegate->count("pair"), 1);
    EXPECT_FALSE(mac.interface->isDiscovering());
    EXPECT_FALSE(tablet.interface->isDiscovering());
    EXPECT_GT(relay.probesForwardedTo(QVFakeRelay::server), 0);
    EXPECT_GT(relay.probesForwardedTo(QVFakeRelay::client), 0);
    EXPECT_EQ(mac.interface->activeSession()->state(), QVSessionEstablishedState);

    auto macSocket = mac.interface->activeSession()->superSocket();
    auto tabletSocket = tablet.interface->activeSession()->superSocket();
    ASSERT_TRUE(macSocket->dgramRunTime() && tabletSocket->dgramRunTime());
    Inbox macStream, macDgram, tabletStream, tabletDgram;
    macStream.listen(*macSocket->streamRunTime(), 5);
    macDgram.listen(*macSocket->dgramRunTime(), 6);
    tabletStream.listen(*tabletSocket->streamRunTime(), 5);
    tabletDgram.listen(*tabletSocket->dgramRunTime(), 6);
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        sent.push_back("message " + std::to_string(i));
        ASSERT_TRUE(sendText(*macSocket->streamRunTime(), 5, sent.back()));
        ASSERT_TRUE(sendText(*tabletSocket->streamRunTime(), 5, sent.back()));
        ASSERT_TRUE(sendText(*macSocket->dgramRunTime(), 6, sent.back()));
        ASSERT_TRUE(sendText(*tabletSocket->dgramRunTime(), 6, sent.back()));
    }
    // Every datagram arrives, the first ones too: no probe took the place of a lane packet.
    EXPECT_TRUE(waitFor([&] {
        return macStream.snapshot().size() == sent.size() && tabletStream.snapshot().size() == sent.size() &&
               macDgram.snapshot().size() == sent.size() && tabletDgram.snapshot().size() == sent.size();
    }, std::chrono::seconds(5)));
    EXPECT_EQ(macStream.snapshot(), sent);
    EXPECT_EQ(tabletStream.snapshot(), sent);
    EXPECT_EQ(macDgram.snapshot(), sent);
    EXPECT_EQ(tabletDgram.snapshot(), sent);

    // A datagram the relay loses is reported lost to the sender, by ID, on its channel; each of
    // the others arrives or shares its fate.
    relay.dropDatagramsContaining(QVFakeRelay::client, "lost on the way");
    // Books travel in the pulses, which run while the lanes are not idle (a host's doing).
    macSocket->setIdle(false);
    tabletSocket->setIdle(false);
    std::mutex lostLock;
    std::vector<std::string> lost;
    auto token = std::make_shared<int>(0);
    macSocket->dgramRunTime()->setReceiverTargetForChannelReceiveSelectorLossSelector(
        token, 7, {}, [&](QVSocketRunTime&, const uint32_t* IDs, uint64_t count, uint8_t channel, uint8_t type) {
            std::lock_guard guard(lostLock);
            for (uint64_t i = 0; i < count; ++i)
                lost.push_back(std::to_string(channel) + "/" + std::to_string(type) + "/" + std::to_string(IDs[i]));
        });
    Inbox frames;
    frames.listen(*tabletSocket->dgramRunTime(), 7);
    for (uint32_t id = 100; id < 110; ++id) {
        const std::string text = id == 104 ? "lost on the way" : "frame " + std::to_string(id);
        ASSERT_TRUE(macSocket->dgramRunTime()->sendMessageChannelTypeIDError(
            QVWriteData::writeDataWithBytesLength(text.data(), text.size()), 7, 2, id));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto lostSnapshot = [&] {
        std::lock_guard guard(lostLock);
        return lost;
    };
    EXPECT_TRUE(waitFor([&] {
        const auto l = lostSnapshot();
        return std::count(l.begin(), l.end(), "7/2/104") == 1 && frames.snapshot().size() + l.size() == 10;
    }, std::chrono::seconds(10)));
    EXPECT_GE(relay.datagramsDroppedTo(QVFakeRelay::client), 1);
    for (const auto& entry : frames.snapshot()) EXPECT_NE(entry, "lost on the way");
    tearDown(mac, tablet);
}

TEST(QVTesselRelay, WhenThePairingEndsBothSidesDiscoverAgainAndReconnect) {
    QVFakeRelay relay;
    Side mac(QVPeerRoleServer, relay.tesselCom());
    Side tablet(QVPeerRoleClient, relay.tesselCom());
    mac.interface->setEnabled(true);
    tablet.interface->setEnabled(true);
    ASSERT_TRUE(establish(mac, tablet));
    auto first = mac.interface->activeSession();

    // The tablet's session ends; the relay then ends the pairing, and both sides start again.
    tablet.interface->activeSession()->cancel();
    ASSERT_TRUE(waitFor([&] {
        mac.answerPairing();
        auto again = mac.interface->activeSession();
        return again && again != first && again->superSocket() && tablet.interface->activeSession();
    }, std::chrono::seconds(30)));
    EXPECT_GE(relay.connectionsAccepted(QVFakeRelay::server), 2);
    EXPECT_GE(relay.connectionsAccepted(QVFakeRelay::client), 2);
    first.reset();
    tearDown(mac, tablet);
}

TEST(QVTesselInterface, DisablingAndLosingTheNetworkStopDiscoveryAndReachingItAgainRestartsIt) {
    // Earlier tests' relay threads have ended: the threads counted below are this interface's.
    ASSERT_TRUE(waitFor([] { return !relayThreadsRunning(); }));
    // Nobody listens at the relay's ports: discovery keeps retrying.
    auto closed = QVSocket::streamSocketIPv4();
    ASSERT_TRUE(closed->bindToLocalPortError(0));
    auto com = std::make_shared<QVTesselCom>("127.0.0.1", closed->localPort(), closed->localPort(), 1, 1);
    auto reachability = std::make_shared<Platform::Net::FakeReachability>(true);
    auto interface = QVTesselInterface::interfaceWithRoleTesselCom(QVPeerRoleServer, com);
    interface->setReachabilityFactory([&] { return reachability; });
    EXPECT_EQ(interface->name(), "Wireless");
    EXPECT_EQ(interface->peerRole(), QVPeerRoleServer);
    EXPECT_EQ(interface->tesselCom(), com);
    EXPECT_FALSE(interface->isDiscovering());

    interface->setEnabled(true);
    EXPECT_TRUE(interface->isDiscovering());
    drainMainLoop();
    reachability->setReachable(false);
    ASSERT_TRUE(waitFor([&] { return !interface->isDiscovering(); }));
    reachability->setReachable(true);
    ASSERT_TRUE(waitFor([&] { return interface->isDiscovering(); }));
    interface->setEnabled(false);
    EXPECT_FALSE(interface->isDiscovering());
    // Enabling again (also without a change) starts it again.
    interface->setEnabled(true);
    interface->setEnabled(true);
    EXPECT_TRUE(interface->isDiscovering());
    interface.reset();
    EXPECT_FALSE(relayThreadsRunning({"QVTesselDiscove"}));
    drainMainLoop();
}

// The relay interface's own monitor is one of the relay's host, so losing and regaining that host
// (not the local network) stops and restarts discovery.
TEST(QVTesselInterface, ItsMonitorWatchesTheRelayHost) {
    auto com = std::make_shared<QVTesselCom>("relay-host.invalid", 1, 1, 1, 1);
    auto interface = QVTesselInterface::interfaceWithRoleTesselCom(QVPeerRoleServer, com);
    auto monitor = interface->interfaceReachability();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->hostName(), "relay-host.invalid");
    EXPECT_FALSE(monitor->isReachable());

    com->setHostname("127.0.0.1");
    monitor = interface->interfaceReachability();
    EXPECT_EQ(monitor->hostName(), "127.0.0.1");
    EXPECT_TRUE(monitor->isReachable());

    // Enabled towards a host that cannot be reached: discovery stops once the monitor says so.
    com->setHostname("relay-host.invalid");
    interface->setEnabled(true);
    ASSERT_TRUE(interface->reachability());
    EXPECT_EQ(interface->reachability()->hostName(), "relay-host.invalid");
    EXPECT_TRUE(waitFor([&] { return !interface->isDiscovering(); }));
    interface->setEnabled(false);
    interface.reset();
    drainMainLoop();
}

TEST(QVTesselConnectivity, TheRelayBecomesTheHostsOnlyInterfaceAndTheFacadesInterfacesGoOff) {
    TempFolder folder;
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    QVWireSetServerPath((folder.path() / "no-daemon.sock").string());
    QVConnectivity::resetSharedObjects();
    QVConnectivity::setNetInterfaceFactory([] {
        auto net = QVNetServerInterface::initWithPortServiceName(0, "QVRelayTestMac");
        if (net) net->setReachabilityFactory([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
        return net;
    });
    auto& preferences = QVConnectivity::connectivityPreferences();
    auto host = QVConnectivity::server();
    ASSERT_NE(host, nullptr);
    preferences.setEnabled(true);
    ASSERT_TRUE(preferences.netEnabled());
    EXPECT_EQ(QVTesselConnectivity::activeTesselComForHost(*host), nullptr);

    QVFakeRelay relay;
    auto com = relay.tesselCom();
    QVTesselConnectivity::setTesselInterfaceForHostTesselCom(*host, com);
    EXPECT_FALSE(preferences.netEnabled());
    EXPECT_FALSE(preferences.wireEnabled());
    ASSERT_EQ(host->interfaces().size(), 1u);
    auto relayInterface = std::dynamic_pointer_cast<QVTesselInterface>(host->interfaces()[0]);
    ASSERT_NE(relayInterface, nullptr);
    EXPECT_TRUE(relayInterface->isEnabled());
    EXPECT_EQ(relayInterface->peerRole(), QVPeerRoleServer);
    EXPECT_EQ(QVTesselConnectivity::activeTesselComForHost(*host), com);
    // The Mac's discovery reaches the relay.
    EXPECT_TRUE(waitFor([&] { return relay.connectionsAccepted(QVFakeRelay::server) >= 1; }));

    relayInterface->setEnabled(false);
    relayInterface.reset();
    host.reset();
    QVConnectivity::resetSharedObjects();
    drainMainLoop();
    QVWireSetServerPath(std::nullopt);
    Platform::Net::setNetServiceBackend(std::nullopt);
}
