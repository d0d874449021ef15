#include "SessionTestSupport.h"

#include "../runtime/TransportTestSupport.h"

#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVSuperSocket.h>

#include <CorvexFoundation/QVAppIdentity.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

using namespace session_test;

namespace {

// A session over a socket pair made beforehand; its setup hands over a datagram socket when it
// was given one (and succeeds either way).
class LoopSession : public QVSession {
public:
    LoopSession(int64_t role, std::shared_ptr<QVSocket> stream, std::shared_ptr<QVSocket> dgram = nullptr)
        : QVSession(role), dgram_(std::move(dgram)) {
        setStreamSocket(std::move(stream));
    }
    bool begin() override {
        if (!QVSession::begin()) return false;
        detachBootstapThread();
        return true;
    }

protected:
    bool setup(QVError*) override {
        if (dgram_) setDgramSocket(dgram_);
        return true;
    }

private:
    std::shared_ptr<QVSocket> dgram_;
};

// Sessions with their recorders; every session is cancelled and must be gone (its thread ended,
// its queued notices run) by the end of the test.
struct Sessions {
    std::vector<std::weak_ptr<QVSession>> made;
    std::vector<std::shared_ptr<Recorder>> recorders;

    template <class S>
    std::shared_ptr<Recorder> watch(const std::shared_ptr<S>& session) {
        auto recorder = std::make_shared<Recorder>();
        session->setDelegate(recorder);
        made.push_back(session);
        recorders.push_back(recorder);
        return recorder;
    }
    ~Sessions() {
        for (auto& weak : made)
            if (auto session = weak.lock()) session->cancel();
        EXPECT_TRUE(runMainUntil([&] {
            return std::all_of(made.begin(), made.end(), [](auto& w) { return w.expired(); });
        })) << "a session outlived its test";
    }
};

}  // namespace

TEST(QVSession, StateNames) {
    const std::pair<int64_t, const char*> table[] = {
        {0, "QVSessionZeroState"},        {1, "QVSessionResovingState"},  {2, "QVSessionConnectingState"},
        {3, "QVSessionPairingState"},     {4, "QVSessionSettingUpState"}, {5, "QVSessionCancelledState"},
        {6, "QVSessionEstablishedState"}, {7, "UnknownState:7"},          {-1, "UnknownState:-1"},
    };
    for (const auto& [state, name] : table) EXPECT_EQ(QVStringFromSessionState(state), name) << state;
}

TEST(QVSession, SetStateMovesForwardOnlyAndCancelledIsFinal) {
    auto session = std::make_shared<QVSession>(QVPeerRoleServer);
    auto recorder = std::make_shared<Recorder>();
    session->setDelegate(recorder);
    session->setState(QVSessionPairingState);
    session->setState(QVSessionPairingState);     // same value: not reported again
    session->setState(QVSessionConnectingState);  // backwards: refused
    EXPECT_EQ(session->state(), QVSessionPairingState);
    session->setState(QVSessionEstablishedState);
    session->setState(QVSessionCancelledState);  // from established too
    session->setState(QVSessionEstablishedState);  // a late success does not revive it
    EXPECT_EQ(session->state(), QVSessionCancelledState);
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"state:3", "state:6", "state:5"}));
}

TEST(QVSession, SecondBeginIsRefused) {
    auto [a, b] = transport_test::tcpPair();
    Sessions sessions;
    auto session = std::make_shared<LoopSession>(QVPeerRoleServer, a);
    sessions.watch(session);
    EXPECT_TRUE(session->begin());
    EXPECT_FALSE(session->begin());
    session->cancel();
}

TEST(QVSession, InfoDictionaryAndHandshakeSentence) {
    const auto& info = QVSession::infoDictionary();
    EXPECT_EQ(info.at(QVConnectivityVersionKey), Value(int64_t(1005)));
    ASSERT_TRUE(info.at(QVBinaryDateKey).string());
    ASSERT_TRUE(info.at(QVBinaryTimeKey).string());
    // "Oct 31 2019" and "13:05:09": each character of the text fits the pattern's class.
    auto fits = [](const std::string& text, const std::string& pattern) {
        if (text.size() != pattern.size()) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char t = text[i], p = pattern[i];
            const bool ok = p == 'A'   ? std::isupper(static_cast<unsigned char>(t))
                            : p == 'a' ? std::islower(static_cast<unsigned char>(t))
                            : p == '9' ? std::isdigit(static_cast<unsigned char>(t))
                            : p == '_' ? (t == ' ' || std::isdigit(static_cast<unsigned char>(t)))
                                       : t == p;
            if (!ok) return false;
        }
        return true;
    };
    EXPECT_TRUE(fits(*info.at(QVBinaryDateKey).string(), "Aaa _9 9999")) << *info.at(QVBinaryDateKey).string();
    EXPECT_TRUE(fits(*info.at(QVBinaryTimeKey).string(), "99:99:99")) << *info.at(QVBinaryTimeKey).string();
    if (auto host = QVHostName()) {
        EXPECT_EQ(info.at(QVHostNameKey), Value(*host));
    }
    EXPECT_EQ(&info, &QVSession::infoDictionary());

    const std::string& sentence = QVSession::handshakeSentence();
    EXPECT_EQ(sentence.size(), 90u);
    EXPECT_TRUE(std::all_of(sentence.begin(), sentence.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
}

TEST(QVSession, ErrorAndDescription) {
    const QVError error = QVSession::errorWithCodeMessage(1002, "helloBack doesnt match");
    EXPECT_EQ(error.domain, "QVSession");
    EXPECT_EQ(error.code, 1002);
    EXPECT_EQ(error.description, "helloBack doesnt match");
    auto [a, b] = transport_test::tcpPair();
    LoopSession session(QVPeerRoleServer, a);
    EXPECT_EQ(session.description().rfind("<QVSession:0x", 0), 0u) << session.description();
    EXPECT_NE(session.description().find(a->shortDescription()), std::string::npos);
}

// Two sessions of this library, one per role, bootstrap each other: the version ping-pong in both
// roles, the handshake, and the super socket over the lanes they were given.
TEST(QVSession, BothRolesBootstrapToEstablished) {
    auto [serverStream, clientStream] = transport_test::tcpPair();
    auto [serverDgram, clientDgram] = transport_test::udpPair();
    Sessions sessions;
    auto server = std::make_shared<LoopSession>(QVPeerRoleServer, serverStream, serverDgram);
    auto client = std::make_shared<LoopSession>(QVPeerRoleClient, clientStream, clientDgram);
    auto serverNotices = sessions.watch(server);
    auto clientNotices = sessions.watch(client);
    std::atomic<int> completions{0};
    server->setCompletionBlock([&](bool ok) { completions += ok ? 1 : 100; });
    ASSERT_TRUE(server->begin());
    ASSERT_TRUE(client->begin());
    // The success notice is queued just before the bootstrap stores the established state.
    ASSERT_TRUE(runMainUntil([&] {
        return serverNotices->succeeded && clientNotices->succeeded && completions &&
               client->state() == QVSessionEstablishedState;
    }));
    for (auto* session : {static_cast<QVSession*>(server.get()), static_cast<QVSession*>(client.get())}) {
        EXPECT_EQ(session->state(), QVSessionEstablishedState);
        ASSERT_TRUE(session->superSocket());
        EXPECT_FALSE(session->isPairing());
        EXPECT_FALSE(session->bootstrapError());
    }
    EXPECT_EQ(completions, 1);
    // Notices come in step order on the main loop; state changes in order on the bootstrap thread.
    std::vector<std::string> notices, states;
    for (const auto& event : serverNotices->events()) (event.rfind("state:", 0) == 0 ? states : notices).push_back(event);
    EXPECT_EQ(notices, (std::vector<std::string>{"willValidate", "didValidate", "willPair", "didPair", "willSetup",
                                                 "didSetup", "succeed"}));
    EXPECT_EQ(states, (std::vector<std::string>{"state:3", "state:4", "state:6"}));
    EXPECT_EQ(server->remoteHost()->name(), QVHostName());
    // Their bootstraps are over: neither keeps an ended thread while it lives on.
    EXPECT_TRUE(runMainUntil([&] { return !server->holdsBootstrapThread() && !client->holdsBootstrapThread(); }));

    // Cancelling an established session: state 5 once, one notice however often it is called.
    server->cancel();
    server->cancel();
    ASSERT_TRUE(runMainUntil([&] { return serverNotices->cancelled > 0; }));
    Platform::RunLoop::main().runFor(50ms);
    EXPECT_EQ(serverNotices->cancelled, 1);
    EXPECT_EQ(serverNotices->count("state:5"), 1);
    EXPECT_EQ(server->state(), QVSessionCancelledState);
}

TEST(QVSession, SetupWithoutDatagramSocketEndsWithoutSuperSocket) {
    auto [serverStream, clientStream] = transport_test::tcpPair();
    Sessions sessions;
    auto server = std::make_shared<LoopSession>(QVPeerRoleServer, serverStream);
    auto client = std::make_shared<LoopSession>(QVPeerRoleClient, clientStream);
    auto notices = sessions.watch(server);
    sessions.watch(client);
    server->begin();
    client->begin();
    ASSERT_TRUE(runMainUntil([&] { return notices->cancelled > 0; }));
    EXPECT_TRUE(notices->saw("didSetup"));
    EXPECT_FALSE(server->superSocket());
    EXPECT_EQ(notices->succeeded, 0);
}

// The client's side of the version ping-pong against a scripted server.
TEST(QVSession, ClientPingPongFailures) {
    struct Case {
        const char* name;
        int64_t serverVersion;
        std::optional<Value> ping;  // nullopt: the right one for the version
        Value done;
        long code;
    };
    const Value sameYes(Dictionary{{"QVConnectivitySameVersion", Value(true)}});
    const Case cases[] = {
        {"ping without verdict", 1005, Value(Dictionary{}), Value("QVConnectivityVersionDone"), 3001},
        {"ping not a dictionary", 1005, Value("ping"), Value("QVConnectivityVersionDone"), 3001},
        {"verdict differs", 1005, Value(Dictionary{{"QVConnectivitySameVersion", Value(false)}}),
         Value("QVConnectivityVersionDone"), 3002},
        {"done not a string", 1005, std::nullopt, Value(int64_t(5)), 3003},
        {"done another string", 1005, std::nullopt, Value("QVConnectivityVersionNope"), 3004},
        {"server of another version", 5, Value(Dictionary{{"QVConnectivitySameVersion", Value(false)}}),
         Value("QVConnectivityVersionDone"), 777777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [serverStream, clientStream] = transport_test::tcpPair();
        Sessions sessions;
        auto client = std::make_shared<LoopSession>(QVPeerRoleClient, clientStream);
        auto notices = sessions.watch(client);
        RawPeer server{serverStream, nullptr};
        ASSERT_TRUE(client->begin());
        ASSERT_TRUE(server.send(RawPeer::info(Value(c.serverVersion))));
        ASSERT_TRUE(server.receive());
        server.send(c.ping ? *c.ping : sameYes);
        if (c.code != 3001 && c.code != 3002) {
            auto pong = server.receive();
            ASSERT_TRUE(pong);
            EXPECT_EQ(*pong, c.ping ? *c.ping : sameYes);
            server.send(c.done);
        }
        ASSERT_TRUE(runMainUntil([&] { return notices->cancelled > 0; }));
        ASSERT_TRUE(client->bootstrapError());
        EXPECT_EQ(client->bootstrapError()->domain, "QVSession");
        EXPECT_EQ(client->bootstrapError()->code, c.code);
        EXPECT_EQ(notices->saw("failValidate:777777"), c.code == 777777);
    }
}

// An established session's reactions to its lanes' failures.
TEST(QVSession, SuperSocketFailureReactions) {
    struct Case {
        const char* name;
        void (QVSuperSocketDelegate::*report)(QVSuperSocket&, const QVError&);
        QVError error;
        bool cancels;
    };
    const Case cases[] = {
        {"stream recv timed out", &QVSuperSocketDelegate::superSocketStreamRecvFailedWithError,
         QVError{"QVSocket", ETIMEDOUT, "timed out"}, false},
        {"stream recv other", &QVSuperSocketDelegate::superSocketStreamRecvFailedWithError,
         QVError{"QVSocket", QVSocketStreamDownError, "stream is down"}, true},
        {"stream recv timed out, other domain", &QVSuperSocketDelegate::superSocketStreamRecvFailedWithError,
         QVError{"Other", ETIMEDOUT, "x"}, true},
        {"stream send", &QVSuperSocketDelegate::superSocketStreamSendFailedWithError, QVError{"QVSocket", ETIMEDOUT, "x"},
         true},
        {"dgram send", &QVSuperSocketDelegate::superSocketDgramSendFailedWithError, QVError{"QVSocket", EPIPE, "x"}, true},
        {"dgram recv", &QVSuperSocketDelegate::superSocketDgramRecvFailedWithError, QVError{"QVSocket", ETIMEDOUT, "x"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [serverStream, clientStream] = transport_test::tcpPair();
        auto [serverDgram, clientDgram] = transport_test::udpPair();
        Sessions sessions;
        auto server = std::make_shared<LoopSession>(QVPeerRoleServer, serverStream, serverDgram);
        auto client = std::make_shared<LoopSession>(QVPeerRoleClient, clientStream, clientDgram);
        auto notices = sessions.watch(server);
        sessions.watch(client);
        server->begin();
        client->begin();
        ASSERT_TRUE(runMainUntil([&] { return notices->succeeded > 0; }));
        QVSuperSocketDelegate& asDelegate = *server;
        (asDelegate.*c.report)(*server->superSocket(), c.error);
        Platform::RunLoop::main().runFor(20ms);
        EXPECT_EQ(server->isCancelled(), c.cancels);
        EXPECT_EQ(server->state(), c.cancels ? QVSessionCancelledState : QVSessionEstablishedState);
    }
}
