// Strangers against the Mac's network interface and host: nobody to ask means NO, one pairing
// question at a time, cool-downs for an address that keeps asking, per-address and total slots a
// stranger cannot fill against a peer that presents the secret. The peers are played by hand.
#include "../buffers/LogCapture.h"
#include "../session/SessionTestSupport.h"
#include "InterfaceTestSupport.h"

#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>

#include <Platform/Net/NetService.h>
#include <Platform/Net/Reachability.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace session_test;

namespace {

// Answers the host's pairing questions as told: refuses at once, or holds them for the test.
struct QuestionDelegate : QVHostDelegate {
    bool refuse = false;
    bool accept = false;
    int asked = 0;
    int cancelled = 0;
    std::vector<std::function<void(bool)>> pending;

    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        ++asked;
        if (refuse || accept) completion(accept);
        else pending.push_back(std::move(completion));
        return true;
    }
    void hostRemoteHostCancelledPairing(QVHost&, const std::shared_ptr<QVRemoteHost>&) override { ++cancelled; }
};

// A TCP connection to the Mac from the given loopback source address (all of 127/8 is local).
std::shared_ptr<QVSocket> connectFrom(const std::string& source, uint16_t port) {
    auto socket = QVSocket::streamSocketIPv4();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    socket->bindToSockaddrError(reinterpret_cast<sockaddr*>(&from), sizeof from);
    auto to = transport_test::loopback(port);
    socket->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&to), sizeof to, 2.0);
    return socket;
}

// Whether the Mac closed the connection within the time (its messages before that are skipped).
bool closedByMac(RawPeer& peer, double seconds = 5.0) {
    for (;;) {
        QVError error;
        if (peer.socket->recvMessageWithErrorTimeout(&error, seconds)) continue;
        return error.code == QVSocketStreamDownError;
    }
}

std::optional<std::string> resultOf(const std::optional<Value>& reply) {
    const Value* result = reply ? reply->find("Result") : nullptr;
    return result && result->string() ? std::optional<std::string>(*result->string()) : std::nullopt;
}

// A stranger's way to the question: version exchange, a hello without a secret, the Mac's hello.
bool helloWithoutSecret(RawPeer& peer) {
    return peer.clientVersionExchange() &&
           peer.send(Value(Dictionary{{"Command", Value("Hello")}, {"Name", Value("stranger")}})) &&
           peer.receive().has_value();
}

struct StrangerFixture : ::testing::Test {
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        interface = QVNetServerInterface::initWithPortServiceName(0, "QVTestStrangers");
        ASSERT_NE(interface, nullptr);
        interface->setReachabilityFactory([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
        host = QVHost::hostWithInterfacesRole({interface}, QVPeerRoleServer);
        host->setDelegate(questions);
        interface->setEnabled(true);
        port = interface->listenerSocket()->localPort();
    }
    void TearDown() override {
        for (auto& answer : questions->pending) answer(false);
        host.reset();
        interface.reset();
        EXPECT_TRUE(waitForNetSessionThreadsToEnd());
        drainMainLoop();
        Platform::Net::setNetServiceBackend(std::nullopt);
    }
    RawPeer peerFrom(const std::string& source) { return RawPeer{connectFrom(source, port), nullptr}; }
    // Runs a peer's script on a thread of its own while the main loop serves the Mac.
    bool beside(const std::function<void()>& script) {
        std::atomic<bool> done{false};
        std::thread peer([&] {
            script();
            done = true;
        });
        const bool finished = runMainUntil([&] { return done.load(); }, 60s);
        peer.join();
        return finished;
    }
    // Sessions still bootstrapping (listed, not active, not on their way out).
    size_t bootstrapping() const {
        size_t count = 0;
        for (const auto& session : interface->sessions())
            count += session != interface->activeSession() && !session->isCancelled();
        return count;
    }

    std::shared_ptr<QuestionDelegate> questions = std::make_shared<QuestionDelegate>();
    std::shared_ptr<QVNetServerInterface> interface;
    std::shared_ptr<QVHost> host;
    uint16_t port = 0;
};

}  // namespace

// An interface with nobody to put the question to answers NO: one taken out of its host (it is
// switched off), and one left without a delegate.
TEST_F(StrangerFixture, AWrongSecretGetsNoSuccessWhereNobodyCanBeAsked) {
    for (bool takenOut : {false, true}) {
        SCOPED_TRACE(takenOut ? "taken out of the host" : "no delegate");
        if (takenOut) {
            interface->setDelegate(host);
            host->setInterfaces({});
            EXPECT_FALSE(interface->isEnabled());
            EXPECT_EQ(interface->delegate(), nullptr);
        } else {
            interface->setDelegate({});
        }
        RawPeer peer = peerFrom("127.0.0." + std::to_string(takenOut ? 3 : 2));
        std::optional<Value> reply;
        if (peer.clientVersionExchange()) reply = peer.clientPairing(std::string("0-0-0-0"), false);
        EXPECT_NE(resultOf(reply), std::optional<std::string>("QVNetSessionSuccessResult"));
        EXPECT_TRUE(!reply || !reply->find("Secret")) << "the secret went to a stranger";
        EXPECT_EQ(questions->asked, 0);
    }
}

// While one stranger's question is open, a second stranger is refused at once, not queued.
TEST_F(StrangerFixture, OnlyOnePairingQuestionIsOpenAtATime) {
    RawPeer first = peerFrom("127.0.0.2");
    ASSERT_TRUE(helloWithoutSecret(first));
    ASSERT_TRUE(runMainUntil([&] { return questions->asked == 1; }));

    std::optional<Value> secondReply;
    ASSERT_TRUE(beside([&] {
        RawPeer second = peerFrom("127.0.0.3");
        if (helloWithoutSecret(second)) secondReply = second.receive(5.0);
    }));
    EXPECT_EQ(resultOf(secondReply), std::optional<std::string>("QVNetSessionFailureResult"));
    EXPECT_EQ(questions->asked, 1);

    questions->pending.front()(false);
    questions->pending.clear();
    EXPECT_EQ(resultOf(first.receive()), std::optional<std::string>("QVNetSessionFailureResult"));
}

// One stranger asking as fast as it can gets one question; after the refusal, and after a
// question it walks away from, its address is cooling down and gets none, each at a line's cost.
TEST_F(StrangerFixture, AStrangerAskingAgainAndAgainGetsOneQuestionThenACoolDown) {
    questions->refuse = true;
    LogCapture log;
    int refused = 0;
    ASSERT_TRUE(beside([&] {
        for (int i = 0; i < 20; ++i) {
            RawPeer stranger = peerFrom("127.0.0.1");
            if (helloWithoutSecret(stranger) &&
                resultOf(stranger.receive(5.0)) == std::optional<std::string>("QVNetSessionFailureResult"))
                ++refused;
        }
    }));
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(questions->asked, 1);
    // At most one line per attempt held back, through the throttle.
    const int lines = log.count("Pairing refused without a question (cooling down): 127.0.0.1");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 19);

    // A question walked away from cools its address down too.
    questions->refuse = false;
    {
        // At most one new question a second from all addresses: an attempt that comes too soon
        // after the first question is refused at once, and the stranger asks again.
        std::optional<RawPeer> leaving;
        for (int attempt = 0; attempt < 5000 && questions->asked < 2; ++attempt) {
            leaving.reset();
            leaving.emplace(peerFrom("127.0.0.4"));
            ASSERT_TRUE(helloWithoutSecret(*leaving));
            std::optional<Value> reply;
            ASSERT_TRUE(beside([&] { reply = leaving->receive(2.0); }));
            if (questions->asked < 2) {
                ASSERT_EQ(resultOf(reply), std::optional<std::string>("QVNetSessionFailureResult"));
            }
        }
        ASSERT_EQ(questions->asked, 2);
    }
    ASSERT_TRUE(runMainUntil([&] { return questions->cancelled >= 1; }));
    std::optional<Value> again;
    ASSERT_TRUE(beside([&] {
        RawPeer stranger = peerFrom("127.0.0.4");
        if (helloWithoutSecret(stranger)) again = stranger.receive(5.0);
    }));
    EXPECT_EQ(resultOf(again), std::optional<std::string>("QVNetSessionFailureResult"));
    EXPECT_EQ(questions->asked, 2);
}

// Strangers holding every slot cannot keep out a peer that presents the secret: it takes the
// oldest stranger's place. One address holds at most its share, and a trusted peer is never the
// one evicted.
TEST_F(StrangerFixture, StrangersInEverySlotCannotKeepOutAPeerWithTheSecret) {
    const auto secret = QVAccessControl::sharedAccessControl().secret();
    ASSERT_TRUE(secret);
    // Five from one address: the fifth takes the first one's place.
    std::vector<RawPeer> crowd;
    for (int i = 0; i < 5; ++i) {
        crowd.push_back(peerFrom("127.0.0.2"));
        ASSERT_TRUE(runMainUntil([&] { return interface->numberOfSessions() >= size_t(std::min(i + 1, 4)); }));
    }
    EXPECT_TRUE(closedByMac(crowd.front()));
    EXPECT_TRUE(runMainUntil([&] { return bootstrapping() == QVNetServerInterface::maxBootstrappingSessionsPerAddress; }));

    // Every slot taken, four from each of eight addresses.
    for (int address = 3; address <= 9; ++address)
        for (int i = 0; i < 4; ++i) crowd.push_back(peerFrom("127.0.0." + std::to_string(address)));
    ASSERT_TRUE(runMainUntil([&] { return bootstrapping() == QVNetServerInterface::maxBootstrappingSessions; }));

    RawPeer tablet = peerFrom("127.0.0.10");
    ASSERT_TRUE(tablet.clientVersionExchange());
    const auto reply = tablet.clientPairing(secret);
    EXPECT_EQ(resultOf(reply), std::optional<std::string>("QVNetSessionSuccessResult"));
    EXPECT_EQ(questions->asked, 0);

    // A trusted peer waiting in its set-up, then four strangers from its address: a stranger goes.
    RawPeer trusted = peerFrom("127.0.0.11");
    ASSERT_TRUE(trusted.toSetup(secret));
    std::vector<RawPeer> neighbours;
    for (int i = 0; i < 4; ++i) neighbours.push_back(peerFrom("127.0.0.11"));
    EXPECT_TRUE(closedByMac(neighbours.front()));
    EXPECT_NE(trusted.portExchange(), 0) << "the trusted peer was evicted";
}

// A pairing whose first session this side ends (the network switched off and on again, as a way
// that went would end it) costs the tablet nothing: its next try, at once, gets a question of its
// own and pairs. The first question is not answered for it.
TEST_F(StrangerFixture, APairingWhoseFirstSessionIsEndedHereAsksAgainOnTheNextTry) {
    RawPeer first = peerFrom("127.0.0.2");
    ASSERT_TRUE(helloWithoutSecret(first));
    ASSERT_TRUE(runMainUntil([&] { return questions->asked == 1; }));
    interface->setEnabled(false);
    interface->setEnabled(true);
    ASSERT_TRUE(runMainUntil([&] { return questions->cancelled == 1; }));
    EXPECT_TRUE(closedByMac(first));

    questions->accept = true;
    std::optional<Value> reply;
    ASSERT_TRUE(beside([&] {
        RawPeer second = peerFrom("127.0.0.2");
        if (second.clientVersionExchange()) reply = second.clientPairing(std::nullopt);
    }));
    EXPECT_EQ(questions->asked, 2);
    EXPECT_EQ(resultOf(reply), std::optional<std::string>("QVNetSessionSuccessResult"));
    EXPECT_TRUE(reply && reply->find("Secret"));
}
