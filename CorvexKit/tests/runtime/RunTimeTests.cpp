#include "TransportTestSupport.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

#include <CorvexKit/QVDgramSocketRunTime.h>
#include <CorvexKit/QVMessageDeliveryLock.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVStreamSocketRunTime.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

using namespace transport_test;
using namespace std::chrono_literals;

namespace {

struct RecordingDelegate : QVSocketRunTimeDelegate {
    std::mutex mutex;
    std::vector<QVError> sendErrors, recvErrors;
    void socketRunTimeSendFailedWithError(QVSocketRunTime&, const QVError& e) override {
        std::lock_guard<std::mutex> l(mutex);
        sendErrors.push_back(e);
    }
    void socketRunTimeRecvFailedWithError(QVSocketRunTime&, const QVError& e) override {
        std::lock_guard<std::mutex> l(mutex);
        recvErrors.push_back(e);
    }
    size_t recvCount() {
        std::lock_guard<std::mutex> l(mutex);
        return recvErrors.size();
    }
};

// Records deliveries and losses of the channels it is registered for.
struct Recorder {
    std::mutex mutex;
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<std::vector<uint8_t>>>> deliveries;
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint32_t>>> losses;

    void attach(QVSocketRunTime& runTime, const std::shared_ptr<Recorder>& self, uint8_t channel) {
        runTime.setReceiverTargetForChannelReceiveSelectorLossSelector(
            self, channel,
            [this](QVSocketRunTime&, QVReceivedMessages messages, uint8_t ch, uint8_t type) {
                std::vector<std::vector<uint8_t>> copies;
                for (const auto& m : messages) copies.emplace_back(m->bytes(), m->bytes() + m->length());
                std::lock_guard<std::mutex> l(mutex);
                deliveries.emplace_back(ch, type, std::move(copies));
            },
            [this](QVSocketRunTime&, const uint32_t* IDs, uint64_t count, uint8_t ch, uint8_t type) {
                std::lock_guard<std::mutex> l(mutex);
                losses.emplace_back(ch, type, std::vector<uint32_t>(IDs, IDs + count));
            });
    }
    size_t messageCount() {
        std::lock_guard<std::mutex> l(mutex);
        size_t n = 0;
        for (auto& d : deliveries) n += std::get<2>(d).size();
        return n;
    }
};



// Root messages from a raw datagram peer, in arrival order.
std::vector<RawMessage> rootMessagesFrom(QVSocket& peer, size_t atLeast) {
    std::vector<RawMessage> out;
    while (out.size() < atLeast) {
        auto d = receiveDatagram(peer);
        if (d.size() < 4) break;
        for (auto& m : splitMessages(d.data() + 4, d.size() - 4))
            if (m.channel == 0) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

TEST(QVSocketRunTime, MakesTheRunTimeOfTheSocketType) {
    auto [u, v] = udpPair();
    auto [s, c] = tcpPair();
    EXPECT_STREQ(QVSocketRunTime::runTimeForSocketRole(u, QVPeerRoleServer)->className(), "QVDgramSocketRunTime");
    EXPECT_STREQ(QVSocketRunTime::runTimeForSocketRole(s, QVPeerRoleServer)->className(), "QVStreamSocketRunTime");
    EXPECT_EQ(QVDgramSocketRunTime::runTimeWithSocketRole(c, QVPeerRoleServer), nullptr);
    EXPECT_EQ(QVStreamSocketRunTime::runTimeWithSocketRole(v, QVPeerRoleServer), nullptr);
    auto rt = QVSocketRunTime::runTimeForSocketRole(v, QVPeerRoleClient);
    auto target = std::make_shared<int>(0);
    EXPECT_FALSE(rt->setReceiverTargetForChannelReceiveSelectorLossSelector(target, 0, nullptr, nullptr));
    EXPECT_TRUE(rt->setReceiverTargetForChannelReceiveSelectorLossSelector(target, 14, nullptr, nullptr));
    EXPECT_FALSE(rt->setReceiverTargetForChannelReceiveSelectorLossSelector(target, 15, nullptr, nullptr));
}

TEST(QVDgramSocketRunTime, ServerPulsesEveryFiftyMillisecondsWithChildrenOneThreeFour) {
    VirtualTime time;
    auto [socket, peer] = udpPair();
    auto server = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleServer);
    server->startWithPulse(false);
    server->setIdle(false);
    std::vector<RawMessage> pulses;
    for (int i = 1; i <= 20; ++i) {
        time.clock->advance(50ms);
        auto got = rootMessagesFrom(*peer, 1);
        ASSERT_EQ(got.size(), 1u) << "pulse " << i;
        pulses.push_back(got[0]);
    }
    for (auto& p : pulses) {
        EXPECT_EQ(p.type, QVRootMessagePulse);
        auto children = splitMessages(p.payload.data(), p.payload.size());
        ASSERT_EQ(children.size(), 3u);
        EXPECT_EQ(children[0].type, 1);
        EXPECT_EQ(children[0].payload.size(), 32u);
        EXPECT_EQ(children[1].type, 3);
        EXPECT_EQ(children[1].payload, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0}));  // book holding 0
        EXPECT_EQ(children[2].type, 4);
        EXPECT_EQ(children[2].payload, le32(0));
    }
    // Timestamps step by the pulse interval on the run time's clock.
    double first, second;
    std::memcpy(&first, pulses[0].payload.data() + 4, 8);
    std::memcpy(&second, pulses[1].payload.data() + 4, 8);
    EXPECT_NEAR(second - first, 0.05, 1e-6);
    server->setIdle(true);
    time.clock->advance(500ms);
    EXPECT_TRUE(receiveDatagram(*peer, 0.2).empty());
    server->close();
}

TEST(QVDgramSocketRunTime, ClientRepliesToAPulseWithTwoFourThree) {
    auto [socket, peer] = udpPair();
    auto client = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
    client->startWithPulse(false);
    const auto info = cat({f64(123.5), f64(0.02), f64(1e6), f64(0.03)});
    const auto pulse = msg(0, 7, cat({msg(0, 1, info), msg(0, 3, {0, 0, 0, 0, 1, 0}), msg(0, 4, le32(0))}));
    peer->sendLengthError(cat({le32(1), pulse}).data(), 4 + pulse.size());

    auto reply = receiveDatagram(*peer);
    const auto expected = cat({le32(1), msg(0, 8, cat({msg(0, 2, f64(123.5)), msg(0, 4, le32(0)),
                                                       msg(0, 3, {0, 0, 0, 0, 2, 0})}))});
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(client->RTT(), 0.02);
    EXPECT_EQ(client->throughput(), 1e6);
    EXPECT_EQ(client->signalRTT(), 0.03);
    client->close();
}

// The pulses of both lanes arrive together every tick: answering one never waits for another
// lane's delivery, while a channel's receiver still does.
TEST(QVDgramSocketRunTime, APulseIsAnsweredWhileAnotherLaneDeliversAndAChannelWaitsForIt) {
    auto [udp, peer] = udpPair();
    const std::shared_ptr<QVSocket> socket = udp;
    auto client = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
    std::atomic<int> delivered{0};
    auto target = std::make_shared<int>(0);
    client->setReceiverTargetForChannelReceiveSelectorLossSelector(
        target, 5, [&](QVSocketRunTime&, QVReceivedMessages, uint8_t, uint8_t) { ++delivered; }, nullptr);
    client->startWithPulse(false);
    std::unique_lock<QVMessageDeliveryLock> otherLane(QVMessageDeliveryLock::sharedLock());
    const auto pulse = msg(0, 7, cat({msg(0, 1, cat({f64(1.5), f64(0.02), f64(1e6), f64(0.03)})), msg(0, 4, le32(0))}));
    peer->sendLengthError(cat({le32(1), pulse}).data(), 4 + pulse.size());
    auto reply = receiveDatagram(*peer);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(reply[4], 0);
    EXPECT_EQ(reply[5], QVRootMessagePulseBack);

    const auto message = msg(5, 0, {1, 2, 3});
    const uint64_t before = socket->totalBytesReceived();
    peer->sendLengthError(cat({le32(2), message}).data(), 4 + message.size());
    // Read by the receive thread, whose delivery now waits for the lock.
    ASSERT_TRUE(eventually([&] { return socket->totalBytesReceived() > before; }));
    EXPECT_EQ(delivered.load(), 0);
    otherLane.unlock();
    EXPECT_TRUE(eventually([&] { return delivered.load() == 1; }));
    client->close();
}

TEST(QVStreamSocketRunTime, ClientRepliesToAPulseWithTwoAndItsByteCount) {
    auto [socket, peer] = tcpPair();
    auto client = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
    client->startWithPulse(false);
    const auto pulse = msg(0, 7, msg(0, 1, cat({f64(7.25), f64(0.01), f64(2e6), f64(0.02)})));
    peer->sendLengthError(pulse.data(), pulse.size());
    const auto expected = msg(0, 8, cat({msg(0, 2, f64(7.25)), msg(0, 6, le32(40))}));
    std::vector<uint8_t> reply(expected.size());
    ASSERT_TRUE(peer->selectReadWithTimeoutError(5.0));
    ASSERT_EQ(peer->recvLengthFlagsUntilFullError(reply.data(), reply.size(), 0, true), int64_t(reply.size()));
    EXPECT_EQ(reply, expected);
    client->close();
}

TEST(QVDgramSocketRunTime, SplitsABatchIntoRunsOfOneChannelAndType) {
    auto [socket, peer] = udpPair();
    auto client = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
    auto recorder = std::make_shared<Recorder>();
    recorder->attach(*client, recorder, 5);
    recorder->attach(*client, recorder, 6);
    client->startWithPulse(false);
    const auto packet = cat({le32(1), msg(5, 0, {1}), msg(5, 0, {2}), msg(6, 0, {3}), msg(5, 0, {4}), msg(5, 1, {5}),
                             msg(9, 0, {6})});
    peer->sendLengthError(packet.data(), packet.size());
    ASSERT_TRUE(eventually([&] { return recorder->messageCount() == 5; }));
    std::lock_guard<std::mutex> l(recorder->mutex);
    using D = std::tuple<uint8_t, uint8_t, std::vector<std::vector<uint8_t>>>;
    const std::vector<D> expected = {{5, 0, {{1}, {2}}}, {6, 0, {{3}}}, {5, 0, {{4}}}, {5, 1, {{5}}}};
    EXPECT_EQ(recorder->deliveries, expected);  // channel 9 has no receiver: dropped
    client->close();
}

// A started datagram server lane whose failures a recording delegate collects.
struct WatchedServer {
    std::shared_ptr<QVSocket> socket, peer;
    std::shared_ptr<QVSocketRunTime> server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    WatchedServer() {
        std::tie(socket, peer) = udpPair();
        server = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleServer);
        server->setDelegate(delegate);
        server->startWithPulse(false);
    }
};

TEST(QVDgramSocketRunTime, KeepAliveReportsSilenceOnTheVirtualClockWhileBusy) {
    VirtualTime time;
    WatchedServer lane;
    auto& [socket, peer, server, delegate] = lane;
    for (int i = 0; i < 5; ++i) time.advance(1s);
    EXPECT_EQ(delegate->recvCount(), 0u);  // 5.0 s of silence is not yet too long
    time.advance(1s);
    ASSERT_EQ(delegate->recvCount(), 1u);
    {
        std::lock_guard<std::mutex> l(delegate->mutex);
        EXPECT_EQ(delegate->recvErrors[0].domain, "QVDgramSocketRunTime");
        EXPECT_EQ(delegate->recvErrors[0].code, QVSocketRunTimeRecvTimeoutErrorCode);
        EXPECT_EQ(delegate->recvErrors[0].description, "KeepAlive timeout");
    }
    time.advance(1s);
    EXPECT_EQ(delegate->recvCount(), 2u);  // and on every tick after
    server->setIdle(true);
    for (int i = 0; i < 3; ++i) time.advance(1s);
    EXPECT_EQ(delegate->recvCount(), 2u);
    server->close();
}

TEST(QVDgramSocketRunTime, APeerSendingOnlyPacketsBeyondTheWindowStillTimesOut) {
    VirtualTime time;
    WatchedServer lane;
    auto& [socket, peer, server, delegate] = lane;
    const auto forged = cat({le32(0x40000000), msg(5, 0, {1})});
    for (int second = 1; second <= 6; ++second) {
        const uint64_t before = socket->totalBytesReceived();
        ASSERT_EQ(peer->sendLengthError(forged.data(), forged.size()), int64_t(forged.size()));
        ASSERT_TRUE(eventually([&received = socket, before] { return received->totalBytesReceived() > before; }));
        time.advance(1s);
        EXPECT_EQ(delegate->recvCount(), second <= 5 ? 0u : 1u) << second;
    }
    server->close();
}

TEST(QVDgramSocketRunTime, BusyClientSendsBackupPulsesWhileNothingArrives) {
    VirtualTime time;
    auto [socket, peer] = udpPair();
    auto client = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
    client->startWithPulse(false);
    time.advance(100ms);
    EXPECT_EQ(receiveDatagram(*peer), cat({le32(1), msg(0, 9, msg(0, 9, {0}))}));
    client->setIdle(true);
    time.advance(100ms);
    time.advance(100ms);
    EXPECT_TRUE(receiveDatagram(*peer, 0.2).empty());
    client->close();
}

// While the server's packets arrive, no timer ticks for the backup pulses: the receive thread
// watches for silence. When they stop, the backup pulses and their timer come back.
TEST(QVDgramSocketRunTime, BusyClientWatchesForSilenceWithoutATimerWhileReceiving) {
    auto [socket, peer] = udpPair();
    auto client = std::static_pointer_cast<QVDgramSocketRunTime>(QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient));
    auto recorder = std::make_shared<Recorder>();
    recorder->attach(*client, recorder, 5);
    client->startWithPulse(false);
    EXPECT_TRUE(client->backupPulseTimerRunning());
    std::atomic<bool> feeding{true};
    std::thread feeder([&feeding, sender = peer] {
        for (uint32_t n = 1; feeding.load(); ++n) {
            const auto packet = cat({le32(n), msg(5, 0, {1})});
            sender->sendLengthError(packet.data(), packet.size());
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool handedOver = runMainLoopUntil([&] { return !client->backupPulseTimerRunning(); }, 10s);
    const bool delivered = runMainLoopUntil([&] { return recorder->messageCount() >= 10; }, 10s);
    feeding.store(false);
    feeder.join();
    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(runMainLoopUntil([&] { return client->backupPulseTimerRunning(); }, 10s));
    // Backup pulses leave again (earlier ones, from before the first packet, may come first).
    bool backupPulse = false;
    for (int i = 0; i < 50 && !backupPulse; ++i) {
        runMainLoopUntil([] { return false; }, 20ms);
        while (!backupPulse) {
            const auto datagram = receiveDatagram(*peer, 0.0);
            if (datagram.empty()) break;
            // After the packet's number: one backup pulse.
            backupPulse = datagram.size() > 4 &&
                          std::vector<uint8_t>(datagram.begin() + 4, datagram.end()) == msg(0, 9, msg(0, 9, {0}));
        }
    }
    EXPECT_TRUE(backupPulse);
    client->setIdle(true);
    EXPECT_FALSE(client->backupPulseTimerRunning());
    client->close();
}

// A server and a client lane over loopback on the real clock.
TEST(QVDgramSocketRunTime, PairMeasuresAndReportsEachDroppedMessageOnce) {
    auto [a, b] = udpPair();
    auto server = std::static_pointer_cast<QVDgramSocketRunTime>(QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer));
    auto client = QVSocketRunTime::runTimeForSocketRole(b, QVPeerRoleClient);
    auto atServer = std::make_shared<Recorder>();
    auto atClient = std::make_shared<Recorder>();
    for (uint8_t ch : {5, 6}) {
        atServer->attach(*server, atServer, ch);
        atClient->attach(*client, atClient, ch);
    }
    // Lose the packets that carry IDs 3 (channel 5) and 7 (channel 6, cut into three packets).
    std::mutex idsMutex;
    std::vector<uint32_t> rootIDs;
    std::vector<uint32_t> packedIDs;
    server->transmitter()->setDropFilter([&](const QVWriteData&, const std::vector<std::shared_ptr<QVWriteData>>& ms) {
        bool drop = false;
        for (auto& m : ms) {
            std::lock_guard<std::mutex> l(idsMutex);
            (m->messageInfo().channel == 0 ? rootIDs : packedIDs).push_back(m->ID());
            drop = drop || m->ID() == 3 || m->ID() == 7;
        }
        return drop;
    });
    // Packets that carried a piece of message `id` so far.
    auto packed = [&](uint32_t id) {
        std::lock_guard<std::mutex> l(idsMutex);
        return std::count(packedIDs.begin(), packedIDs.end(), id);
    };
    server->startWithPulse(false);
    client->startWithPulse(false);
    server->setIdle(false);
    for (uint32_t id = 1; id <= 8; ++id) {
        ASSERT_TRUE(server->sendMessageChannelTypeIDError(payload(id == 7 ? 3000 : 500, uint8_t(id)), id == 7 ? 6 : 5,
                                                          1, id));
        // One message per packet, so the drop filter loses exactly the chosen ones: the next
        // message is sent only once every packet of this one has left.
        ASSERT_TRUE(eventually([&] { return packed(id) == (id == 7 ? 3 : 1); }));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(atServer->mutex);
        return atServer->losses.size() >= 2 && server->totalBytesDelivered() > 0;
    }));
    // More pulses: five more client books are taken, and nothing is reported twice.
    const auto booksBefore = server->books().peerBooksProcessed();
    ASSERT_TRUE(eventually([&] { return server->books().peerBooksProcessed() >= booksBefore + 5; }));
    {
        std::lock_guard<std::mutex> l(atServer->mutex);
        using L = std::tuple<uint8_t, uint8_t, std::vector<uint32_t>>;
        const std::vector<L> expected = {{5, 1, {3}}, {6, 1, {7}}};
        EXPECT_EQ(atServer->losses, expected);
    }
    EXPECT_EQ(atClient->messageCount(), 6u);
    EXPECT_GT(server->RTT(), 0.0);
    EXPECT_LT(server->RTT(), 1.0);
    EXPECT_GT(server->numberOfPacketsLost(), 0u);
    {
        std::lock_guard<std::mutex> l(idsMutex);
        ASSERT_GE(rootIDs.size(), 2u);
        EXPECT_EQ(rootIDs[0], 3000001u);
        EXPECT_EQ(rootIDs[1], 3000002u);
    }
    server->close();
    client->close();
}

TEST(QVDgramSocketRunTime, AServerWhoseBookOutgrowsAnEncodingSendsItsNewestNumbers) {
    VirtualTime time;
    auto [socket, peer] = udpPair();
    auto server = std::static_pointer_cast<QVDgramSocketRunTime>(QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleServer));
    server->startWithPulse(false);
    server->setIdle(false);
    // Each step lies within the receive window; together they span more than a book can encode.
    for (uint32_t n : {1u, 25000u, 45000u}) {
        const auto packet = cat({le32(n), msg(5, 0, {1})});
        peer->sendLengthError(packet.data(), packet.size());
        ASSERT_TRUE(eventually([&] { return server->books().recvBook().ack() == n; })) << n;
    }
    std::vector<std::vector<RawMessage>> pulses;
    for (int i = 0; i < 2; ++i) {
        time.clock->advance(50ms);
        auto got = rootMessagesFrom(*peer, 1);
        ASSERT_EQ(got.size(), 1u);
        pulses.push_back(splitMessages(got[0].payload.data(), got[0].payload.size()));
    }
    auto types = [](const std::vector<RawMessage>& children) {
        std::vector<uint8_t> out;
        for (auto& c : children) out.push_back(c.type);
        return out;
    };
    // Every pulse carries a book: the oldest number went, the gap before the newest stays.
    const auto book = cat({le32(25000), le16(20001), le16(1), le16(19999)});
    for (const auto& pulse : pulses) {
        ASSERT_EQ(types(pulse), (std::vector<uint8_t>{1, 3, 4}));
        EXPECT_EQ(pulse[1].payload, book);
    }
    server->close();
}

TEST(QVStreamSocketRunTime, PairReportsRoundTripAndThroughput) {
    auto [s, c] = tcpPair();
    auto server = QVSocketRunTime::runTimeForSocketRole(s, QVPeerRoleServer);
    auto client = QVSocketRunTime::runTimeForSocketRole(c, QVPeerRoleClient);
    auto recorder = std::make_shared<Recorder>();
    recorder->attach(*client, recorder, 6);
    server->startWithPulse(false);
    client->startWithPulse(false);
    server->setIdle(false);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(server->sendMessageChannelTypeIDError(payload(1000, uint8_t(i)), 6, 0, 0));
    ASSERT_TRUE(eventually([&] { return recorder->messageCount() == 200; }));
    // A pulse over which nothing was delivered measures 0: the data keeps flowing until a pulse
    // has measured it.
    ASSERT_TRUE(eventually([&] {
        server->sendMessageChannelTypeIDError(payload(1000, 0), 6, 0, 0);
        return server->lastRTT() > 0 && server->lastThroughput() > 0 && server->lastThroughput() != 512000;
    }));
    EXPECT_GT(server->RTT(), 0.0);
    // The client shows the server's measurements from the pulses.
    EXPECT_TRUE(eventually([&] { return client->throughput() != 512000; }));
    server->close();
    client->close();
}

TEST(QVSocketRunTime, HandlersOfAllLanesNeverRunAtTheSameTime) {
    auto [u1, u2] = udpPair();
    auto [t1, t2] = tcpPair();
    auto dgramServer = QVSocketRunTime::runTimeForSocketRole(u1, QVPeerRoleServer);
    auto dgramClient = QVSocketRunTime::runTimeForSocketRole(u2, QVPeerRoleClient);
    auto streamServer = QVSocketRunTime::runTimeForSocketRole(t1, QVPeerRoleServer);
    auto streamClient = QVSocketRunTime::runTimeForSocketRole(t2, QVPeerRoleClient);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> delivered{0};
    auto target = std::make_shared<int>(0);
    auto handler = [&](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Stay inside a while, giving other receive threads the chance to enter if they could.
        for (int spin = 0; spin < 20; ++spin) std::this_thread::yield();
        delivered += int(messages.size());
        inside.fetch_sub(1);
    };
    for (auto& rt : {dgramClient, streamClient})
        rt->setReceiverTargetForChannelReceiveSelectorLossSelector(target, 5, handler, nullptr);
    for (auto& rt : {dgramServer, dgramClient, streamServer, streamClient}) rt->startWithPulse(false);
    std::thread a([&] {
        for (int i = 0; i < 300; ++i) dgramServer->sendMessageChannelTypeIDError(payload(100, 1), 5, 0, 0);
    });
    std::thread b([&] {
        for (int i = 0; i < 300; ++i) streamServer->sendMessageChannelTypeIDError(payload(100, 2), 5, 0, 0);
    });
    a.join();
    b.join();
    EXPECT_TRUE(eventually([&] { return delivered.load() == 600; }));
    EXPECT_FALSE(overlapped.load());
    for (auto& rt : {dgramServer, dgramClient, streamServer, streamClient}) rt->close();
}

TEST(QVSocketRunTime, ClosingNeverHangsWhateverThreadClosesIt) {
    // From another thread while the receive thread is blocked.
    for (int kind = 0; kind < 2; ++kind) {
        auto [x, y] = kind == 0 ? udpPair() : tcpPair();
        auto rt = QVSocketRunTime::runTimeForSocketRole(x, QVPeerRoleServer);
        rt->startWithPulse(false);
        ASSERT_TRUE(eventually([&] { return rt->isRunning(); }));
        std::thread closer([&] { rt->close(); });
        closer.join();
        EXPECT_FALSE(rt->isRunning());
        EXPECT_LT(x->descriptor(), 0);  // every thread ended: the descriptor is closed
    }
    // From a handler: its own lane (the receive thread) and another lane (under the delivery lock).
    auto [u1, u2] = udpPair();
    auto [t1, t2] = tcpPair();
    auto sender = QVSocketRunTime::runTimeForSocketRole(u1, QVPeerRoleServer);
    auto receiver = QVSocketRunTime::runTimeForSocketRole(u2, QVPeerRoleClient);
    auto other = QVSocketRunTime::runTimeForSocketRole(t1, QVPeerRoleServer);
    auto released = QVSocketRunTime::runTimeForSocketRole(t2, QVPeerRoleClient);
    auto target = std::make_shared<int>(0);
    std::atomic<bool> closed{false};
    receiver->setReceiverTargetForChannelReceiveSelectorLossSelector(
        target, 5,
        [&](QVSocketRunTime& self, QVReceivedMessages, uint8_t, uint8_t) {
            other->close();
            released.reset();  // the last handle: closes that lane from under the delivery lock
            self.close();
            closed = true;
        },
        nullptr);
    for (auto& rt : {sender, receiver, other, released}) rt->startWithPulse(false);
    sender->sendMessageChannelTypeIDError(payload(10, 0), 5, 0, 0);
    EXPECT_TRUE(eventually([&] { return closed.load(); }));
    EXPECT_TRUE(other->isClosed());
    // Releasing a run time whose threads could not be joined inside the handler still ends them.
    receiver.reset();
    other.reset();
    sender->close();
}

TEST(QVSocketRunTime, ClosingOnTheMainThreadLeavesTheWaitForABusyHandlerToAThreadOfItsOwn) {
    for (int kind = 0; kind < 2; ++kind) {
        auto [x, socket] = kind == 0 ? udpPair() : tcpPair();
        const std::shared_ptr<QVSocket> y = socket;
        auto sender = QVSocketRunTime::runTimeForSocketRole(x, QVPeerRoleServer);
        auto receiver = QVSocketRunTime::runTimeForSocketRole(y, QVPeerRoleClient);
        BlockingHandler handler;
        auto target = std::make_shared<int>(0);
        receiver->setReceiverTargetForChannelReceiveSelectorLossSelector(
            target, 5, [&](QVSocketRunTime&, QVReceivedMessages, uint8_t, uint8_t) { handler.handle(); }, nullptr);
        sender->startWithPulse(false);
        receiver->startWithPulse(false);
        sender->sendMessageChannelTypeIDError(payload(10, 0), 5, 0, 0);
        ASSERT_TRUE(eventually([&] { return handler.isEntered(); }));

        receiver->close();  // the main thread, as the keep-alive closes a silent lane
        EXPECT_FALSE(handler.isReleased()) << "close waited for the handler";
        EXPECT_FALSE(receiver->isRunning());
        bool turned = false;
        Platform::RunLoop::main().post([&] { turned = true; });
        EXPECT_TRUE(runMainLoopUntil([&] { return turned; }, 2s));
        EXPECT_FALSE(handler.isReleased());
        EXPECT_GE(y->descriptor(), 0);  // not closed under the busy receive thread

        // Once the handler returns, the lane's threads end and the descriptor is closed.
        handler.release();
        EXPECT_TRUE(eventually([&] { return y->descriptor() < 0; }));
        sender->close();
        receiver.reset();
        sender.reset();
    }
}

TEST(QVSocketRunTime, ReceiveErrorsReachTheDelegateAndABurstPausesTheLoop) {
    auto [socket, peer] = udpPair();
    peer->close();  // every datagram now comes back as a refusal on the receive side
    auto server = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleServer);
    auto delegate = std::make_shared<RecordingDelegate>();
    server->setDelegate(delegate);
    server->setReceiveErrorPause(1ms);
    server->startWithPulse(false);
    for (int i = 0; i < 3; ++i) {
        const size_t before = delegate->recvCount();
        server->sendMessageChannelTypeIDError(payload(10, 0), 5, 0, 0);
        ASSERT_TRUE(eventually([&] { return delegate->recvCount() > before; }));
    }
    {
        std::lock_guard<std::mutex> l(delegate->mutex);
        EXPECT_EQ(delegate->recvErrors[0].domain, "QVSocket");
        EXPECT_EQ(delegate->recvErrors[0].code, ECONNREFUSED);
    }
    // Errors closer than 1.1 s apart pause the loop; the pause is counted after the delegate hears.
    EXPECT_TRUE(eventually([&] { return server->receiveErrorPauseCount() >= 2u; }));
    EXPECT_TRUE(server->isRunning());                 // the loop carries on
    server->close();
}

TEST(QVSocketRunTime, SendsKeepOrReplaceIDsAndRefusalsFollowTheLane) {
    auto [u1, u2] = udpPair();
    auto [t1, t2] = tcpPair();
    auto dgram = QVSocketRunTime::runTimeForSocketRole(u1, QVPeerRoleServer);
    auto stream = QVSocketRunTime::runTimeForSocketRole(t1, QVPeerRoleServer);
    auto delegate = std::make_shared<RecordingDelegate>();
    dgram->setDelegate(delegate);
    stream->setDelegate(delegate);
    for (auto& rt : {dgram, stream}) {
        auto kept = payload(10, 1);
        kept->setID(5);
        ASSERT_TRUE(rt->sendMessageChannelTypeIDError(kept, 5, 0, 0));
        EXPECT_EQ(kept->ID(), 5u);
        auto replaced = payload(10, 2);
        replaced->setID(5);
        ASSERT_TRUE(rt->sendMessageChannelTypeIDError(replaced, 5, 0, 9));
        EXPECT_EQ(replaced->ID(), 9u);
        rt->close();
        EXPECT_FALSE(rt->sendMessageChannelTypeIDError(payload(10, 3), 5, 0, 0));
    }
    // Only the datagram lane reports a refusal to its delegate: error 3,000. (A batch still in
    // flight when the stream closed may report its socket error too.)
    std::lock_guard<std::mutex> l(delegate->mutex);
    std::vector<long> refusals;
    for (auto& e : delegate->sendErrors)
        if (e.domain == "QVDgramSocketRunTime") refusals.push_back(e.code);
    EXPECT_EQ(refusals, std::vector<long>{QVDgramSocketRunTimeSendMessageError});
}
