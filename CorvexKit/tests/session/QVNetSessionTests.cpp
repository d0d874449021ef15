#include "SessionTestSupport.h"

#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVNetServerSession.h>
#include <CorvexKit/QVNetSession.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <Platform/Security/Random.h>
#include <Platform/Security/SecretStore.h>

#include <QVTestSupport/QVTestNetClientSession.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

using namespace session_test;

namespace {

// A Mac (server sessions on accepted connections) and a tablet (client sessions, or a raw peer),
// each with secrets of its own in a temporary folder.
class NetSessionTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::shared_ptr<QVAccessControl> macSecrets = accessControl("mac");
    std::shared_ptr<QVAccessControl> tabletSecrets = accessControl("tablet");
    std::shared_ptr<QVSocket> listener = loopbackListener();
    std::vector<std::weak_ptr<QVSession>> made;

    std::shared_ptr<QVAccessControl> accessControl(const char* folder) {
        return std::make_shared<QVAccessControl>(
            std::make_shared<Platform::Security::SecretStore>(temp.path() / folder), nullptr,
            Platform::Security::randomBytes);
    }

    void TearDown() override {
        for (auto& weak : made)
            if (auto session = weak.lock()) session->cancel();
        EXPECT_TRUE(runMainUntil([&] {
            return std::all_of(made.begin(), made.end(), [](auto& w) { return w.expired(); });
        })) << "a session outlived its test";
    }

    template <class S>
    std::shared_ptr<Recorder> watch(const std::shared_ptr<S>& session, Recorder::Answer answer) {
        auto recorder = std::make_shared<Recorder>();
        recorder->answer = answer;
        session->setDelegate(recorder);
        made.push_back(session);
        recorders.push_back(recorder);
        return recorder;
    }

    // The Mac's session for the next connection, begun.
    std::shared_ptr<QVNetServerSession> acceptServer(Recorder::Answer answer, std::shared_ptr<Recorder>* notices) {
        auto accepted = listener->acceptWithTimeoutError(5.0);
        EXPECT_TRUE(accepted);
        auto server = QVNetServerSession::sessionWithAcceptedSocket(accepted);
        server->setAccessControl(macSecrets);
        *notices = watch(server, answer);
        EXPECT_TRUE(server->begin());
        return server;
    }
    std::shared_ptr<QVTestNetClientSession> startClient(std::shared_ptr<Recorder>* notices) {
        auto client = std::make_shared<QVTestNetClientSession>(listener->localPort());
        client->setAccessControl(tabletSecrets);
        *notices = watch(client, Recorder::Answer::NotHandled);
        EXPECT_TRUE(client->begin());
        return client;
    }
    // A raw tablet connected to a begun Mac session.
    RawPeer rawTablet(Recorder::Answer answer, std::shared_ptr<QVNetServerSession>* server,
                      std::shared_ptr<Recorder>* notices) {
        RawPeer peer{connectTo(listener->localPort()), nullptr};
        *server = acceptServer(answer, notices);
        return peer;
    }

    // A raw tablet that has said hello to a Mac session now asking its delegate, which never
    // answers by itself; no tablet socket when the Mac did not get that far.
    struct AtTheQuestion {
        std::shared_ptr<QVNetServerSession> server;
        std::shared_ptr<Recorder> notices;
        RawPeer tablet;
    };
    AtTheQuestion tabletAtTheQuestion() {
        AtTheQuestion q;
        q.tablet = rawTablet(Recorder::Answer::Never, &q.server, &q.notices);
        const bool asked =
            q.tablet.clientVersionExchange() &&
            q.tablet.send(Value(Dictionary{{"Command", Value("Hello")}, {"Name", Value("raw")}})) &&
            q.tablet.receive() && runMainUntil([&] { return q.notices->asked > 0; });
        if (!asked) q.tablet.socket.reset();
        return q;
    }

    static long errorCode(const QVSession& session) {
        auto error = session.bootstrapError();
        return error ? error->code : -1;
    }

    std::vector<std::shared_ptr<Recorder>> recorders;
};

}  // namespace

TEST_F(NetSessionTest, PairsOnceAskedThenSilentlyWithTheSecret) {
    std::shared_ptr<Recorder> macNotices, tabletNotices;
    auto client = startClient(&tabletNotices);
    auto server = acceptServer(Recorder::Answer::Accept, &macNotices);
    // The success notice is queued just before the bootstrap stores the established state.
    ASSERT_TRUE(runMainUntil([&] {
        return macNotices->succeeded && tabletNotices->succeeded && server->state() == QVSessionEstablishedState &&
               client->state() == QVSessionEstablishedState;
    }));
    EXPECT_EQ(macNotices->asked, 1);
    for (QVSession* session : {static_cast<QVSession*>(server.get()), static_cast<QVSession*>(client.get())}) {
        EXPECT_EQ(session->state(), QVSessionEstablishedState);
        ASSERT_TRUE(session->superSocket());
        ASSERT_TRUE(session->dgramSocket());
        EXPECT_TRUE(session->dgramSocket()->isConnected());
    }
    // The datagram lanes point at each other.
    auto peerPort = [](const QVSocket& s) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(s.remoteAddress())->sin_port);
    };
    EXPECT_EQ(peerPort(*server->dgramSocket()), client->dgramSocket()->localPort());
    EXPECT_EQ(peerPort(*client->dgramSocket()), server->dgramSocket()->localPort());
    EXPECT_EQ(server->remoteHost()->name(), QVHostName());
    // Keep-alive is off on the stream, as Linux was told.
    int keepAlive = -1;
    socklen_t length = sizeof keepAlive;
    ASSERT_EQ(getsockopt(server->streamSocket()->descriptor(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
    EXPECT_EQ(keepAlive, 0);
    // The tablet keeps the Mac's secret for next time; no log line carries it.
    ASSERT_TRUE(macSecrets->secret());
    EXPECT_EQ(tabletSecrets->remoteHostSecret(), macSecrets->secret());
    for (const std::string& line : QVCrashReporterLogLines())
        EXPECT_EQ(line.find(*macSecrets->secret()), std::string::npos) << line;

    // Reconnecting with it pairs without a question.
    std::shared_ptr<Recorder> macNotices2, tabletNotices2;
    auto client2 = startClient(&tabletNotices2);
    auto server2 = acceptServer(Recorder::Answer::Deny, &macNotices2);
    ASSERT_TRUE(runMainUntil([&] { return macNotices2->succeeded && tabletNotices2->succeeded; }));
    EXPECT_EQ(macNotices2->asked, 0);
    EXPECT_EQ(tabletSecrets->remoteHostSecret(), macSecrets->secret());
}

TEST_F(NetSessionTest, RefusedPairingEndsBothSides) {
    struct Case {
        const char* name;
        Recorder::Answer answer;
        int asked;
    };
    // A delegate that does not take the question refuses too: nobody said yes.
    const Case cases[] = {{"deny", Recorder::Answer::Deny, 1}, {"not handled", Recorder::Answer::NotHandled, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Recorder> macNotices, tabletNotices;
        auto client = startClient(&tabletNotices);
        auto server = acceptServer(c.answer, &macNotices);
        ASSERT_TRUE(runMainUntil([&] { return macNotices->cancelled && tabletNotices->cancelled; }));
        EXPECT_EQ(macNotices->asked, c.asked);
        EXPECT_EQ(errorCode(*server), 500);
        EXPECT_TRUE(macNotices->saw("failPair:500"));
        EXPECT_TRUE(macNotices->pairingWhenCancelled);
        EXPECT_TRUE(tabletNotices->saw("denied"));
        EXPECT_EQ(tabletSecrets->remoteHostSecret(), std::nullopt);
        EXPECT_EQ(macNotices->succeeded + tabletNotices->succeeded, 0);
    }
}

TEST_F(NetSessionTest, UnansweredQuestionTimesOutOnTheClock) {
    ScopedVirtualClock time;
    std::shared_ptr<QVNetServerSession> server;
    std::shared_ptr<Recorder> notices;
    RawPeer tablet = rawTablet(Recorder::Answer::Never, &server, &notices);
    ASSERT_TRUE(tablet.clientVersionExchange());
    ASSERT_TRUE(tablet.send(Value(Dictionary{{"Command", Value("Hello")}, {"Name", Value("raw")}})));
    ASSERT_TRUE(tablet.receive());
    ASSERT_TRUE(time.advanceUntil([&] { return notices->asked > 0; }, 0ms, 1000));
    // Half a minute is not enough, a minute and a bit is.
    time.advanceUntil([] { return false; }, 1s, 30);
    EXPECT_FALSE(server->isCancelled());
    ASSERT_TRUE(time.advanceUntil([&] { return notices->cancelled > 0; }, 1s, 60));
    EXPECT_EQ(errorCode(*server), 500);
    auto reply = tablet.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Value(Dictionary{{"Result", Value("QVNetSessionFailureResult")}}));
}

TEST_F(NetSessionTest, TabletSpeakingDuringTheQuestionIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;  // sent as they are
        bool hangUp;        // then the tablet goes away
    };
    const std::string whole = [] {
        auto message = QVWriteData::writeDataWithPropertyList(Value("surprise"));
        message->makeMessageForChannelType(0, 0);
        return std::string(reinterpret_cast<const char*>(message->bytes()), message->length());
    }();
    const Case cases[] = {{"a whole message", whole, false},
                          {"the start of one", whole.substr(0, 3), false},
                          {"nothing, the tablet leaves", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtTheQuestion q = tabletAtTheQuestion();
        ASSERT_TRUE(q.tablet.socket);
        if (!c.bytes.empty()) {
            ASSERT_EQ(q.tablet.socket->sendLengthError(c.bytes.data(), c.bytes.size()), int64_t(c.bytes.size()));
        }
        if (c.hangUp) q.tablet.socket->close();
        ASSERT_TRUE(runMainUntil([&] { return q.notices->cancelled > 0; }, 3s));
        EXPECT_TRUE(q.notices->pairingWhenCancelled);
        // Refused with the failure reply; a tablet that left cannot be sent one.
        if (!c.hangUp) {
            EXPECT_EQ(errorCode(*q.server), 500);
        }
    }
}

TEST_F(NetSessionTest, ATabletsReplySentDuringTheQuestionIsKeptForAfterIt) {
    // A tablet that decides at once (as the relay's does) replies before the user has answered.
    struct Case {
        const char* name;
        std::vector<const char*> replies;  // sent while the question is open
        bool userAsked;                    // the question still waits for the user afterwards
        const char* notice;                // the Mac's notice that must come
        const char* macReply;              // the Result the tablet then receives
    };
    const Case cases[] = {
        {"success, then the user accepts", {"QVNetSessionSuccessResult"}, true, "didPair", "QVNetSessionSuccessResult"},
        {"failure ends the question", {"QVNetSessionFailureResult"}, false, "denied", "QVNetSessionFailureResult"},
        {"a second message is unexpected", {"QVNetSessionSuccessResult", "QVNetSessionSuccessResult"}, false,
         "failPair:500", "QVNetSessionFailureResult"},
    };
    // Whether the Mac's session has read everything the tablet sent: nothing waits in either
    // kernel queue of the loopback pair.
    auto readByMac = [](const QVSocket& tablet, const QVSocket& mac) {
        int unsent = -1, unread = -1;
        return ioctl(tablet.descriptor(), SIOCOUTQ, &unsent) == 0 && ioctl(mac.descriptor(), FIONREAD, &unread) == 0 &&
               unsent == 0 && unread == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtTheQuestion q = tabletAtTheQuestion();
        ASSERT_TRUE(q.tablet.socket);
        for (const char* reply : c.replies) ASSERT_TRUE(q.tablet.send(Value(Dictionary{{"Result", Value(reply)}})));
        ASSERT_TRUE(runMainUntil([&] {
            auto mac = q.server->streamSocket();
            return q.server->isCancelled() || (mac && readByMac(*q.tablet.socket, *mac));
        }));
        if (c.userAsked) {
            EXPECT_FALSE(q.server->isCancelled());
            ASSERT_TRUE(q.notices->answerPending(true));
        }
        ASSERT_TRUE(runMainUntil([&] { return q.notices->saw(c.notice); }, 3s));
        auto reply = q.tablet.receive();
        ASSERT_TRUE(reply);
        const Value* result = reply->find("Result");
        ASSERT_TRUE(result && result->string());
        EXPECT_EQ(*result->string(), c.macReply);
        EXPECT_EQ(reply->find("Secret") != nullptr, c.userAsked);
        EXPECT_EQ(q.notices->asked, 1);
        q.tablet.socket->close();
    }
}

// The Mac facing a scripted tablet that breaks the protocol at one step.
TEST_F(NetSessionTest, ScriptedTabletFailures) {
    // How far the tablet follows the protocol before its script: from the start, up to the port
    // exchange (paired with the Mac's secret), or up to the handshake.
    enum class Reach { Start, Setup, Handshake };
    struct Case {
        const char* name;
        Reach reach;
        std::function<void(RawPeer&)> script;
        long code;                 // of bootstrapError(); 0: failed without an error
        const char* notice;        // a notice that must have come, or nullptr
        bool validationNotice;     // whether any validation-failure notice came
    };
    const Case cases[] = {
        {"info without version",
         Reach::Start, [](RawPeer& p) {
             p.send(Value(Dictionary{{"QVHostName", Value("x")}}));
             EXPECT_TRUE(p.receive());
             EXPECT_TRUE(p.closedWithoutMessage());  // no ping
         },
         2000, nullptr, false},
        {"info not a dictionary",
         Reach::Start, [](RawPeer& p) { p.send(Value("info")); },
         2000, nullptr, false},
        {"legacy version 4",
         Reach::Start, [](RawPeer& p) { p.send(RawPeer::info(Value(int64_t(4)))); },
         666666, "failValidate:666666", true},
        {"version 5 fails after done",
         Reach::Start, [](RawPeer& p) {
             p.send(RawPeer::info(Value(int64_t(5))));
             EXPECT_TRUE(p.receive());
             auto ping = p.receive();
             ASSERT_TRUE(ping);
             EXPECT_EQ(*ping, Value(Dictionary{{"QVConnectivitySameVersion", Value(false)}}));
             p.send(*ping);
             auto done = p.receive();
             ASSERT_TRUE(done);
             EXPECT_EQ(*done, Value("QVConnectivityVersionDone"));
         },
         777777, "failValidate:777777", true},
        {"refused identity, before any ping",
         Reach::Start, [](RawPeer& p) {
             p.send(RawPeer::info(Value(int64_t(1005)), QVIdentityVireoMacBundleID));
             EXPECT_TRUE(p.receive());
             EXPECT_TRUE(p.closedWithoutMessage());
         },
         888888, "failValidate:888888", true},
        {"bad echo",
         Reach::Start, [](RawPeer& p) {
             p.send(RawPeer::info(Value(int64_t(1005))));
             EXPECT_TRUE(p.receive());
             auto ping = p.receive();
             ASSERT_TRUE(ping);
             Dictionary echo = *ping->dictionary();
             echo["Extra"] = Value(true);
             p.send(Value(echo));
             EXPECT_TRUE(p.closedWithoutMessage());  // no done
         },
         0, nullptr, false},
        {"hello with another command",
         Reach::Start, [](RawPeer& p) {
             ASSERT_TRUE(p.clientVersionExchange());
             p.send(Value(Dictionary{{"Command", Value("Goodbye")}, {"Name", Value("raw")}}));
             EXPECT_TRUE(p.receive());               // the Mac's hello
             EXPECT_TRUE(p.closedWithoutMessage());  // but no reply
         },
         0, "failPair:0", false},
        {"port reply without the key",
         Reach::Setup, [](RawPeer& p) {
             p.send(Value(Dictionary{{"Port", Value(int64_t(5))}}));
         },
         3, "failSetup:3", false},
        {"port reply not a dictionary",
         Reach::Setup, [](RawPeer& p) {
             p.send(Value(int64_t(5)));
         },
         1, "failSetup:1", false},
        {"port reply without a property list",
         Reach::Setup, [](RawPeer& p) {
             p.sendBytes("not a plist");
         },
         2, "failSetup:2", false},
        {"port out of range",
         Reach::Setup, [](RawPeer& p) {
             p.send(Value(Dictionary{{"QVNetDgramPortKey", Value(int64_t(70000))}}));
         },
         3, "failSetup:3", false},
        {"handshake without a property list",
         Reach::Handshake, [](RawPeer& p) {
             p.sendBytes("hello?");
         },
         1000, "didSetup", false},
        {"handshake not a string",
         Reach::Handshake, [](RawPeer& p) {
             p.send(Value(int64_t(90)));
         },
         1001, "didSetup", false},
        {"handshake of another sentence",
         Reach::Handshake, [](RawPeer& p) {
             p.send(Value(std::string(300, 'x')));
         },
         1002, "didSetup", false},
        {"handshake on another channel",
         Reach::Handshake, [](RawPeer& p) {
             p.socket->sendMessageChannelTypeError(QVWriteData::writeDataWithPropertyList(Value(QVSession::handshakeSentence())),
                                                   QVChannelConnectivity, 0);
         },
         1000, "didSetup", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QVNetServerSession> server;
        std::shared_ptr<Recorder> notices;
        RawPeer tablet = rawTablet(Recorder::Answer::Never, &server, &notices);
        const auto secret = macSecrets->secret();
        const bool reached = c.reach == Reach::Start       ? true
                             : c.reach == Reach::Setup     ? tablet.toSetup(secret)
                                                           : tablet.toHandshake(secret);
        ASSERT_TRUE(reached);
        c.script(tablet);
        ASSERT_TRUE(runMainUntil([&] { return notices->cancelled > 0; }));
        Platform::RunLoop::main().runFor(20ms);
        EXPECT_EQ(notices->cancelled, 1);
        ASSERT_TRUE(server->bootstrapError());
        EXPECT_EQ(errorCode(*server), c.code);
        if (c.code == 0) {
            EXPECT_EQ(server->bootstrapError()->domain, "");
        }
        if (c.notice) {
            EXPECT_TRUE(notices->saw(c.notice));
        }
        EXPECT_EQ(notices->sawPrefix("failValidate"), c.validationNotice);
        EXPECT_EQ(notices->succeeded, 0);
        EXPECT_EQ(server->state(), QVSessionCancelledState);
        EXPECT_EQ(notices->asked, 0);
    }
}

// Every bootstrap receive has one deadline on the shared clock, also against a peer that keeps
// sending a byte at a time.
TEST_F(NetSessionTest, ReceiveDeadlinesRunOnTheClock) {
    struct Case {
        const char* name;
        bool trickle;
    };
    const Case cases[] = {{"silent tablet", false}, {"trickling tablet", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock time;
        std::shared_ptr<QVNetServerSession> server;
        std::shared_ptr<Recorder> notices;
        RawPeer tablet = rawTablet(Recorder::Answer::Never, &server, &notices);
        // A long message, announced and then fed one byte per virtual second.
        std::string bytes = {'\0', '\0', char(0xff), char(0x7f)};
        bytes += std::string(0x7fff, 'x');
        size_t sent = 0;
        auto feed = [&] {
            if (c.trickle && sent < bytes.size()) tablet.socket->sendLengthError(&bytes[sent++], 1);
        };
        ASSERT_TRUE(tablet.receive());  // the Mac's info: it waits for ours from about now
        int steps = 0;
        ASSERT_TRUE(time.advanceUntil([&] { return ++steps, notices->cancelled > 0; }, 1s, 40, feed));
        EXPECT_LE(steps, 12);  // about five seconds, not one wait per byte
        ASSERT_TRUE(server->bootstrapError());
        EXPECT_EQ(server->bootstrapError()->domain, "QVSocket");
        EXPECT_EQ(server->bootstrapError()->code, QVSocketTimeoutError);
    }
}

// Cancelling while the Mac waits at each step sends one cancellation notice.
TEST_F(NetSessionTest, CancellingAtEachStepNotifiesOnce) {
    const int lastStage = 6;
    for (int stage = 0; stage <= lastStage; ++stage) {
        SCOPED_TRACE(stage);
        std::shared_ptr<QVNetServerSession> server;
        std::shared_ptr<Recorder> notices;
        RawPeer tablet = rawTablet(Recorder::Answer::Never, &server, &notices);
        // 0: waiting for the info; 1: for the echo; 2: for the hello; 3: for the user; 4: for the
        // port; 5: for the handshake; 6: established.
        if (stage == 0) {
            ASSERT_TRUE(tablet.receive());
        }
        if (stage == 1) {
            tablet.send(RawPeer::info(Value(int64_t(1005))));
            ASSERT_TRUE(tablet.receive());
            ASSERT_TRUE(tablet.receive());
        }
        if (stage >= 2) {
            ASSERT_TRUE(tablet.clientVersionExchange());
        }
        if (stage == 3) {
            tablet.send(Value(Dictionary{{"Command", Value("Hello")}, {"Name", Value("raw")}}));
            ASSERT_TRUE(runMainUntil([&] { return notices->asked > 0; }));
        }
        if (stage >= 4) {
            ASSERT_TRUE(tablet.clientPairing(macSecrets->secret()));
        }
        if (stage >= 5) {
            ASSERT_NE(tablet.portExchange(), 0);
        }
        if (stage >= 6) {
            tablet.send(Value(QVSession::handshakeSentence()));
            ASSERT_TRUE(runMainUntil([&] { return notices->succeeded > 0; }));
        }
        server->cancel();
        server->cancel();
        ASSERT_TRUE(runMainUntil([&] { return notices->cancelled > 0; }));
        Platform::RunLoop::main().runFor(50ms);
        server->cancel();
        Platform::RunLoop::main().runFor(20ms);
        EXPECT_EQ(notices->cancelled, 1);
        EXPECT_EQ(notices->count("state:5"), 1);
        EXPECT_EQ(server->state(), QVSessionCancelledState);
    }
}

// Names a peer sends are cut before anyone logs or shows them.
TEST_F(NetSessionTest, PeerNamesAreBounded) {
    std::shared_ptr<QVNetServerSession> server;
    std::shared_ptr<Recorder> notices;
    RawPeer tablet = rawTablet(Recorder::Answer::Never, &server, &notices);
    const std::string longName(5000, 'n');
    Dictionary info = *RawPeer::info(Value(int64_t(1005))).dictionary();
    info["QVHostName"] = Value(longName);
    tablet.send(Value(info));
    ASSERT_TRUE(tablet.receive());
    auto ping = tablet.receive();
    ASSERT_TRUE(ping);
    tablet.send(*ping);
    ASSERT_TRUE(tablet.receive());
    ASSERT_TRUE(runMainUntil([&] { return notices->saw("didValidate"); }));
    ASSERT_TRUE(server->remoteHost()->name());
    EXPECT_EQ(*server->remoteHost()->name(), longName.substr(0, QVConnectivityIdentity::peerTextLogLimit));
    tablet.send(Value(Dictionary{{"Command", Value("Hello")}, {"Name", Value(longName + "m")}}));
    ASSERT_TRUE(runMainUntil([&] { return notices->asked > 0; }));
    EXPECT_EQ(server->remoteHost()->name()->size(), QVConnectivityIdentity::peerTextLogLimit);
}

TEST_F(NetSessionTest, HelloCarriesCommandAndName) {
    QVNetSession session(QVPeerRoleClient);
    const Dictionary hello = session.pairHelloDictionary();
    EXPECT_EQ(hello.at("Command"), Value("Hello"));
    if (auto name = QVHostName()) {
        EXPECT_EQ(hello.at("Name"), Value(*name));
    }
    EXPECT_EQ(hello.count("Secret"), 0u);
}
