#include "../buffers/LogCapture.h"
#include "../runtime/TransportTestSupport.h"

#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWriteData.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace transport_test;
using namespace std::chrono_literals;

namespace {

// Records which lane report arrived, in order.
struct LaneRecorder : QVSuperSocketDelegate {
    std::mutex mutex;
    std::vector<std::string> reports;
    // What the session does on a report (on the reporting run time's thread).
    std::function<void(QVSuperSocket&)> onReport;
    void record(const char* what, QVSuperSocket& superSocket) {
        {
            std::lock_guard<std::mutex> l(mutex);
            reports.emplace_back(what);
        }
        if (onReport) onReport(superSocket);
    }
    void superSocketDgramSendFailedWithError(QVSuperSocket& s, const QVError&) override { record("dgramSend", s); }
    void superSocketStreamSendFailedWithError(QVSuperSocket& s, const QVError&) override { record("streamSend", s); }
    void superSocketDgramRecvFailedWithError(QVSuperSocket& s, const QVError&) override { record("dgramRecv", s); }
    void superSocketStreamRecvFailedWithError(QVSuperSocket& s, const QVError&) override { record("streamRecv", s); }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> l(mutex);
        return reports;
    }
    bool saw(const std::string& what) {
        auto all = snapshot();
        return std::find(all.begin(), all.end(), what) != all.end();
    }
};

// Both ends of one peer over loopback: each side's super socket holds its TCP and UDP lane.
struct PeerPair {
    std::shared_ptr<QVSocket> serverStream, clientStream, serverDgram, clientDgram;
    std::shared_ptr<QVSuperSocket> server, client;
    PeerPair() {
        std::tie(serverStream, clientStream) = tcpPair();
        std::tie(serverDgram, clientDgram) = udpPair();
        server = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(serverStream, serverDgram, QVPeerRoleServer);
        client = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(clientStream, clientDgram, QVPeerRoleClient);
    }
};

// Payloads delivered on one channel of one run time.
struct Inbox {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> payloads;
    void attach(QVSocketRunTime& runTime, const std::shared_ptr<Inbox>& self, uint8_t channel) {
        runTime.setReceiverTargetForChannelReceiveSelectorLossSelector(
            self, channel,
            [this](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
                std::lock_guard<std::mutex> l(mutex);
                for (const auto& m : messages) payloads.emplace_back(m->bytes(), m->bytes() + m->length());
            },
            nullptr);
    }
    size_t size() {
        std::lock_guard<std::mutex> l(mutex);
        return payloads.size();
    }
};

}  // namespace

TEST(QVSuperSocket, RefusesMissingSharedOrUnusableSockets) {
    auto [stream, peerStream] = tcpPair();
    auto [dgram, peerDgram] = udpPair();
    auto typeless = std::make_shared<QVSocket>();  // no type: no run time drives it
    struct Case {
        std::shared_ptr<QVSocket> stream, dgram;
        const char* line;
    } cases[] = {
        {nullptr, dgram, "streamSocket is nil"},
        {stream, nullptr, "dgramSocket is nil"},
        {stream, stream, "dgramSocket == streamSocket, something is wrong!"},
        {stream, typeless, "Unknown socket type: 0"},
        {typeless, dgram, "Unknown socket type: 0"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(c.stream, c.dgram, QVPeerRoleServer), nullptr)
            << c.line;
        EXPECT_EQ(log.count(c.line), 1) << c.line;
    }
}

TEST(QVSuperSocket, HoldsOneRunTimePerLaneWithOnlyTheDatagramLaneWatchingForSilence) {
    PeerPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    auto& s = *pair.server;
    EXPECT_EQ(s.role(), QVPeerRoleServer);
    EXPECT_EQ(pair.client->role(), QVPeerRoleClient);
    EXPECT_EQ(s.streamSocket(), pair.serverStream);
    EXPECT_EQ(s.dgramSocket(), pair.serverDgram);
    EXPECT_STREQ(s.dgramRunTime()->className(), "QVDgramSocketRunTime");
    EXPECT_STREQ(s.streamRunTime()->className(), "QVStreamSocketRunTime");
    EXPECT_EQ(s.dgramRunTime()->socket(), pair.serverDgram);
    EXPECT_EQ(s.streamRunTime()->socket(), pair.serverStream);
    EXPECT_EQ(s.dgramRunTime()->role(), QVPeerRoleServer);
    EXPECT_EQ(pair.client->streamRunTime()->role(), QVPeerRoleClient);
    EXPECT_TRUE(s.dgramRunTime()->keepAliveTimerEnabled());
    EXPECT_FALSE(s.streamRunTime()->keepAliveTimerEnabled());
    EXPECT_EQ(s.dgramRunTime()->delegate(), pair.server);
    EXPECT_EQ(s.streamRunTime()->delegate(), pair.server);
    EXPECT_FALSE(s.dgramRunTime()->isRunning());
    EXPECT_FALSE(s.streamRunTime()->isRunning());
    EXPECT_EQ(s.description(),
              QVStringWithFormat("<QVSuperSocket:%p %@ %@>", static_cast<const void*>(&s),
                                 pair.serverDgram->shortDescription(), pair.serverStream->shortDescription()));
}

TEST(QVSuperSocket, CarriesStreamAndDatagramTrafficOfOnePeerOnTheirOwnLanes) {
    PeerPair pair;
    auto atClientStream = std::make_shared<Inbox>(), atClientDgram = std::make_shared<Inbox>();
    auto atServerStream = std::make_shared<Inbox>(), atServerDgram = std::make_shared<Inbox>();
    atClientStream->attach(*pair.client->streamRunTime(), atClientStream, 3);
    atClientDgram->attach(*pair.client->dgramRunTime(), atClientDgram, 3);
    atServerStream->attach(*pair.server->streamRunTime(), atServerStream, 4);
    atServerDgram->attach(*pair.server->dgramRunTime(), atServerDgram, 4);
    pair.server->start();
    pair.client->start();
    ASSERT_TRUE(pair.server->streamRunTime()->sendMessageChannelTypeIDError(payload(700, 1), 3, 0, 0));
    ASSERT_TRUE(pair.client->dgramRunTime()->sendMessageChannelTypeIDError(payload(300, 2), 4, 0, 0));
    ASSERT_TRUE(pair.client->streamRunTime()->sendMessageChannelTypeIDError(payload(20, 3), 4, 0, 0));
    ASSERT_TRUE(eventually([&] { return atClientStream->size() == 1 && atServerDgram->size() == 1 && atServerStream->size() == 1; }));
    EXPECT_EQ(atClientStream->payloads[0], pattern(700, 1));
    EXPECT_EQ(atServerDgram->payloads[0], pattern(300, 2));
    EXPECT_EQ(atServerStream->payloads[0], pattern(20, 3));
    EXPECT_EQ(atClientDgram->size(), 0u);  // nothing crossed over to the other lane
    EXPECT_EQ(pair.server->dgramSocket()->numberOfPacketsReceived(), 1u);
}

TEST(QVSuperSocket, StartsEachRunTimeOnceAndRefusesASecondStart) {
    PeerPair pair;
    LogCapture log;
    pair.server->start();
    EXPECT_TRUE(pair.server->dgramRunTime()->isRunning());
    EXPECT_TRUE(pair.server->streamRunTime()->isRunning());
    pair.server->start();
    EXPECT_EQ(log.count("socket runtimes started already, bailing out"), 1);
    EXPECT_EQ(log.count("_receiverThread was started already! bailing out"), 0);
    // One lane already running is enough to refuse: the other lane stays as it was.
    PeerPair half;
    half.server->streamRunTime()->startWithPulse(false);
    half.server->start();
    EXPECT_EQ(log.count("socket runtimes started already, bailing out"), 2);
    EXPECT_FALSE(half.server->dgramRunTime()->isRunning());
}

TEST(QVSuperSocket, IsIdleOnlyWhenBothLanesAreIdle) {
    PeerPair pair;
    auto& s = *pair.server;
    s.setIdle(true);
    EXPECT_TRUE(s.idle());
    EXPECT_TRUE(s.streamRunTime()->idle());
    EXPECT_TRUE(s.dgramRunTime()->idle());
    for (int busyLane = 0; busyLane < 2; ++busyLane) {
        s.setIdle(true);
        (busyLane == 0 ? s.streamRunTime() : s.dgramRunTime())->setIdle(false);
        EXPECT_FALSE(s.idle()) << busyLane;
    }
    s.setIdle(false);
    EXPECT_FALSE(s.streamRunTime()->idle());
    EXPECT_FALSE(s.dgramRunTime()->idle());
    s.setIdle(true);  // stops the timers the busy lanes started
}

TEST(QVSuperSocket, MapsEachRunTimeReportToItsLaneAndDropsForeignOnes) {
    PeerPair pair, other;
    auto delegate = std::make_shared<LaneRecorder>();
    pair.server->setDelegate(delegate);
    auto& s = *pair.server;
    const QVError error{"QVSocket", 32, "Broken pipe"};
    struct Case {
        QVSocketRunTime* runTime;
        bool send;
        const char* expected;  // nullptr: no report
    } cases[] = {
        {s.streamRunTime().get(), true, "streamSend"},   {s.streamRunTime().get(), false, "streamRecv"},
        {s.dgramRunTime().get(), true, "dgramSend"},     {s.dgramRunTime().get(), false, "dgramRecv"},
        {other.server->dgramRunTime().get(), true, nullptr}, {other.server->streamRunTime().get(), false, nullptr},
    };
    for (const auto& c : cases) {
        const size_t before = delegate->snapshot().size();
        if (c.send) s.socketRunTimeSendFailedWithError(*c.runTime, error);
        else s.socketRunTimeRecvFailedWithError(*c.runTime, error);
        auto after = delegate->snapshot();
        if (!c.expected) {
            EXPECT_EQ(after.size(), before);
        } else {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), c.expected);
        }
    }
    // Without a delegate the reports go nowhere, harmlessly.
    delegate.reset();
    s.socketRunTimeRecvFailedWithError(*s.streamRunTime(), error);
}

TEST(QVSuperSocket, RealLaneFailuresReachTheSessionAsTheirLanesReports) {
    PeerPair pair;
    auto delegate = std::make_shared<LaneRecorder>();
    pair.server->setDelegate(delegate);
    pair.server->streamRunTime()->setReceiveErrorPause(1ms);
    pair.server->dgramRunTime()->setReceiveErrorPause(1ms);
    pair.server->start();
    // The peer's datagram socket is gone: what the server sends comes back as a refusal.
    pair.clientDgram->close();
    ASSERT_TRUE(pair.server->dgramRunTime()->sendMessageChannelTypeIDError(payload(10, 0), 5, 0, 0));
    EXPECT_TRUE(eventually([&] { return delegate->saw("dgramRecv"); }));
    EXPECT_FALSE(delegate->saw("streamRecv"));
    // The peer's stream ends.
    pair.clientStream->close();
    EXPECT_TRUE(eventually([&] { return delegate->saw("streamRecv"); }));
    pair.server->close();
}

TEST(QVSuperSocket, ASessionClosingTheConnectionFromALaneReportEndsBothLanes) {
    PeerPair pair;
    auto delegate = std::make_shared<LaneRecorder>();
    std::atomic<int> closes{0};
    delegate->onReport = [&](QVSuperSocket& superSocket) {
        if (closes.fetch_add(1) == 0) superSocket.close();
    };
    pair.server->setDelegate(delegate);
    pair.server->start();
    pair.clientStream->close();  // the stream lane's receive thread reports, then closes everything
    ASSERT_TRUE(eventually([&] { return pair.server->dgramRunTime()->isClosed(); }));
    EXPECT_TRUE(pair.server->streamRunTime()->isClosed());
    EXPECT_TRUE(eventually([&] { return !pair.server->streamRunTime()->isRunning(); }));
    EXPECT_FALSE(pair.server->dgramRunTime()->isRunning());
    EXPECT_EQ(delegate->snapshot(), std::vector<std::string>{"streamRecv"});
}

TEST(QVSuperSocket, CloseAndDestructionCloseBothLanesOnce) {
    {
        PeerPair pair;
        pair.server->start();
        LogCapture log;
        pair.server->close();
        EXPECT_TRUE(pair.server->streamRunTime()->isClosed());
        EXPECT_TRUE(pair.server->dgramRunTime()->isClosed());
        // Closed on the main thread: the lanes' threads are waited for elsewhere, then the
        // descriptors close.
        EXPECT_TRUE(eventually([&] { return pair.serverStream->descriptor() < 0 && pair.serverDgram->descriptor() < 0; }));
        // A session closes from whichever path comes first (its cancel, its bootstrap's end, a
        // lane's report); a later close has nothing left to do.
        pair.server->close();
        pair.server.reset();  // destroying what is closed closes nothing twice
        EXPECT_FALSE(log.containsLine("already closed", "already closed"));
    }
    {
        // Starting after a close does nothing harmful: the run times refuse.
        PeerPair pair;
        pair.server->close();
        pair.server->start();
        EXPECT_FALSE(pair.server->dgramRunTime()->isRunning());
        EXPECT_FALSE(pair.server->streamRunTime()->isRunning());
    }
    {
        PeerPair pair;
        pair.server->start();
        auto stream = pair.server->streamRunTime();
        auto dgram = pair.server->dgramRunTime();
        pair.server.reset();
        EXPECT_TRUE(stream->isClosed());
        EXPECT_TRUE(dgram->isClosed());
    }
}
