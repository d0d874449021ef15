#include "HostTestSupport.h"

#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSuperSocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace host_test;
using namespace transport_test;

namespace {

std::string text(const QVReadData& message) {
    auto bytes = message.data();
    return std::string(bytes.begin(), bytes.end());
}

// Records every hook; per-message delivery when asked for at construction.
class RecordingService : public QVService {
public:
    explicit RecordingService(bool single = false) : single_(single) {}
    bool handlesSingleDgramMessages() const override { return single_; }
    bool handlesSingleStreamMessages() const override { return single_; }
    void didConnect() override { record(onPulseThread() ? "didConnect@pulse" : "didConnect@other"); }
    void didDisconnect() override { record(onPulseThread() ? "didDisconnect@pulse" : "didDisconnect@other"); }
    void streamDidReceiveMessageType(QVReadData& m, uint8_t type) override {
        record("stream1 " + std::to_string(type) + " " + text(m));
    }
    void dgramDidReceiveMessageType(QVReadData& m, uint8_t type) override {
        record("dgram1 " + std::to_string(type) + " " + text(m));
    }
    void streamDidReceiveMessagesType(QVReceivedMessages ms, uint8_t type) override { batch("streamN", ms, type); }
    void dgramDidReceiveMessagesType(QVReceivedMessages ms, uint8_t type) override { batch("dgramN", ms, type); }
    const char* className() const override { return "RecordingService"; }
    EventLog log;

private:
    void record(std::string event) { log.add(std::move(event)); }
    void batch(const char* kind, QVReceivedMessages ms, uint8_t type) {
        std::string event = std::string(kind) + " " + std::to_string(type);
        for (const auto& m : ms) event += " " + text(*m);
        record(event);
    }
    const bool single_;
};

std::vector<std::shared_ptr<QVReadData>> received(std::initializer_list<const char*> payloads) {
    std::vector<std::shared_ptr<QVReadData>> out;
    for (const char* p : payloads) out.push_back(QVReadData::readDataWithBytesLength(p, std::strlen(p)));
    return out;
}

}  // namespace

TEST(QVChannel, CreationRefusesReservedAndInvalidNumbersAndAMissingDriver) {
    auto driver = std::make_shared<SuperSocketDriver>();
    struct Case {
        uint8_t number;
        bool withDriver;
        const char* line;  // null: made
    };
    const Case cases[] = {
        {0, true, "channel zero is reserved"}, {15, true, "channel 15 is not valid"},
        {255, true, "channel 255 is not valid"}, {3, false, "driver is nil"},
        {1, true, nullptr},                    {14, true, nullptr},
    };
    for (const Case& c : cases)
        expectChannelOrLine([&] {
            return QVChannel::channelWithNumberNameDriver(c.number, QVNameForChannelNumber(c.number),
                                                          c.withDriver ? driver : nullptr);
        }, c.number, c.line);
    auto nexel = QVChannel::channelWithNumberNameDriver(14, QVNameForChannelNumber(14), driver);
    const std::string description = nexel->description();
    EXPECT_EQ(description.rfind("<QVChannel:0x", 0), 0u) << description;
    EXPECT_EQ(description.substr(description.size() - 16), " QVChannelNexel>");
}

TEST(QVChannelDriver, TheBaseIsAbstract) {
    QVChannelDriver driver;
    LogCapture log;
    EXPECT_EQ(driver.dgramRunTime(), nullptr);
    EXPECT_EQ(driver.streamRunTime(), nullptr);
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(log.count("Abstract"), 3);
    QVNetworkQuality quality = driver.networkQuality();
    EXPECT_EQ(quality.RTT + quality.throughput + quality.lastRTT + quality.lastThroughput + quality.signalRTT, 0.0);
}

// Without run times nothing is sent, the error out-value is left alone and the quality is zero.
TEST(QVChannel, WithoutAConnectionSendsFailAndLeaveTheErrorAlone) {
    auto driver = std::make_shared<SuperSocketDriver>();
    auto channel = QVChannel::channelWithNumberNameDriver(5, "five", driver);
    auto service = QVService::serverServiceWithChannel(channel);
    QVError error{"untouched", 42, "before"};
    EXPECT_FALSE(service->streamSendMessageTypeError(payload(8, 1), 1, &error));
    EXPECT_FALSE(service->dgramSendMessageTypeIDError(payload(8, 2), 1, 7, &error));
    EXPECT_FALSE(channel->streamSendMessageTypeError(payload(8, 3), 1, &error));
    EXPECT_EQ(error.domain, "untouched");
    EXPECT_EQ(error.code, 42);
    EXPECT_EQ(error.description, "before");
    for (QVNetworkQuality q : {channel->networkQuality(), service->networkQuality()})
        EXPECT_EQ(q.RTT + q.throughput + q.lastRTT + q.lastThroughput + q.signalRTT, 0.0);
    EXPECT_FALSE(channel->isConnected());
}

// Over a running super socket: a message arrives once; the same write data is refused the second
// time; channel 1 refuses both lanes.
TEST(QVChannel, SendsGoOutOnceAndNeverOnChannelOne) {
    auto [serverStream, clientStream] = tcpPair();
    auto [serverDgram, clientDgram] = udpPair();
    auto server = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(serverStream, serverDgram, QVPeerRoleServer);
    auto client = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(clientStream, clientDgram, QVPeerRoleClient);
    ASSERT_TRUE(server && client);
    EventLog arrived;
    auto anchor = std::make_shared<int>(0);
    for (const auto& runTime : {client->streamRunTime(), client->dgramRunTime()})
        runTime->setReceiverTargetForChannelReceiveSelectorLossSelector(
            anchor, 5,
            [&arrived](QVSocketRunTime& rt, QVReceivedMessages ms, uint8_t, uint8_t type) {
                for (const auto& m : ms)
                    arrived.add(std::string(rt.className()) + " " + std::to_string(type) + " " + text(*m));
            },
            nullptr);
    server->start();
    client->start();

    auto driver = std::make_shared<SuperSocketDriver>();
    driver->superSocket = server;
    driver->connected = true;
    auto five = QVChannel::channelWithNumberNameDriver(5, "five", driver);
    auto one = QVChannel::channelWithNumberNameDriver(1, "one", driver);

    auto streamMessage = QVWriteData::writeDataWithBytesLength("hello", 5);
    auto dgramMessage = QVWriteData::writeDataWithBytesLength("world", 5);
    EXPECT_TRUE(five->streamSendMessageTypeError(streamMessage, 3));
    EXPECT_TRUE(five->dgramSendMessageTypeIDError(dgramMessage, 4, 9));
    EXPECT_FALSE(five->streamSendMessageTypeError(streamMessage, 3));
    EXPECT_FALSE(five->dgramSendMessageTypeIDError(dgramMessage, 4, 9));
    EXPECT_FALSE(one->streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength("x", 1), 3));
    EXPECT_FALSE(one->dgramSendMessageTypeIDError(QVWriteData::writeDataWithBytesLength("y", 1), 3, 1));

    EXPECT_TRUE(eventually([&] { return arrived.snapshot().size() >= 2; }));
    // Anything sent twice would have had time to arrive behind the first.
    EXPECT_TRUE(five->streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength("end", 3), 3));
    EXPECT_TRUE(eventually([&] { return arrived.snapshot().size() >= 3; }));
    EXPECT_EQ(arrived.count("QVStreamSocketRunTime 3 hello"), 1u);
    EXPECT_EQ(arrived.count("QVDgramSocketRunTime 4 world"), 1u);
    EXPECT_EQ(arrived.count("QVStreamSocketRunTime 3 end"), 1u);
    EXPECT_EQ(arrived.snapshot().size(), 3u);
    server->close();
    client->close();
}

// The per-message choice is made once per service: one call per message in order, or one batch.
TEST(QVService, DeliversSinglyOrAsOneBatchAsChosenAtCreation) {
    auto driver = std::make_shared<SuperSocketDriver>();
    auto [a, b] = tcpPair();
    auto runTime = QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer);
    struct Case {
        bool single;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, {"stream1 7 a", "stream1 7 b", "stream1 7 c", "dgram1 2 x", "dgram1 2 y"}},
        {false, {"streamN 7 a b c", "dgramN 2 x y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.single);
        auto channel = QVChannel::channelWithNumberNameDriver(6, "six", driver);
        auto service = QVService::serverServiceWithChannel<RecordingService>(channel, c.single);
        EXPECT_EQ(service->streamSingleMessageReceiver(), c.single);
        EXPECT_EQ(service->dgramSingleMessageReceiver(), c.single);
        EXPECT_EQ(service->role(), QVPeerRoleServer);
        EXPECT_EQ(service->channel(), channel);
        auto stream = received({"a", "b", "c"});
        auto dgram = received({"x", "y"});
        channel->streamRunTimeDidReceiveMessagesChannelType(*runTime, stream, 6, 7);
        channel->dgramRunTimeDidReceiveMessagesChannelType(*runTime, dgram, 6, 2);
        EXPECT_EQ(service->log.snapshot(), c.expected);
    }
}

// What nobody handles is logged by the base hooks, and only so often: the peer sets the rate.
TEST(QVService, BaseHooksLogUnhandledMessagesAndLossesWithinBounds) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    auto driver = std::make_shared<SuperSocketDriver>();
    auto [a, b] = tcpPair();
    auto runTime = QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer);
    auto channel = QVChannel::channelWithNumberNameDriver(4, "four", driver);
    auto service = QVService::clientServiceWithChannel(channel);
    EXPECT_EQ(service->role(), QVPeerRoleClient);
    auto messages = received({"a", "b", "c"});
    const uint32_t IDs[] = {11, 12};
    {
        LogCapture log;
        channel->streamRunTimeDidReceiveMessagesChannelType(*runTime, messages, 4, 7);
        channel->dgramRunTimeDidReceiveMessagesChannelType(*runTime, {messages.data(), 2}, 4, 9);
        channel->dgramRunTimeDidLoseMessagesWithIDCountChannelType(*runTime, IDs, 2, 4, 3);
        EXPECT_EQ(log.count("QVService unhandled 3 stream messages of type: 7"), 1);
        EXPECT_EQ(log.count("QVService unhandled 2 dgram messages of type: 9"), 1);
        EXPECT_EQ(log.count("QVService LOST 2 messages of type: 3"), 1);
    }
    clock->advance(std::chrono::seconds(2));
    {
        LogCapture log;
        for (int i = 0; i < 50; ++i) channel->streamRunTimeDidReceiveMessagesChannelType(*runTime, messages, 4, 7);
        EXPECT_EQ(log.count("QVService unhandled 3 stream messages of type: 7"), 5);
    }
    Platform::Clock::setShared(nullptr);
}

// A service made on a connected channel hears didConnect on the pulse thread; one made on a
// disconnected channel hears nothing until the channel connects (the host does that on the
// pulse thread). The channel tells its service before announcing "connected".
TEST(QVService, ConnectHooksRunOnThePulseThread) {
    auto driver = std::make_shared<SuperSocketDriver>();
    auto channel = QVChannel::channelWithNumberNameDriver(9, "nine", driver);
    auto early = QVService::serverServiceWithChannel<RecordingService>(channel);
    drainPulse();
    EXPECT_TRUE(early->log.snapshot().empty());

    EventLog kvo;
    auto observation = channel->addObserverForKey("connected", [&](const std::string&) {
        kvo.add(early->log.snapshot().empty() ? "connected before service" : "connected after service");
    });
    driver->connected = true;
    QVSocketRunTime::pulseThread().runLoop().post([channel] { channel->didConnect(); });
    drainPulse();
    EXPECT_EQ(early->log.snapshot(), std::vector<std::string>{"didConnect@pulse"});
    EXPECT_EQ(kvo.snapshot(), std::vector<std::string>{"connected after service"});

    auto other = QVChannel::channelWithNumberNameDriver(8, "eight", driver);
    auto late = QVService::serverServiceWithChannel<RecordingService>(other);
    drainPulse();
    EXPECT_EQ(late->log.snapshot(), std::vector<std::string>{"didConnect@pulse"});

    QVSocketRunTime::pulseThread().runLoop().post([channel] { channel->didDisconnect(); });
    drainPulse();
    EXPECT_EQ(early->log.snapshot(), (std::vector<std::string>{"didConnect@pulse", "didDisconnect@pulse"}));
}

// The channel holds its service weakly: once the service is gone, deliveries do nothing.
TEST(QVService, AChannelOutlivingItsServiceDeliversNothing) {
    auto driver = std::make_shared<SuperSocketDriver>();
    auto [a, b] = tcpPair();
    auto runTime = QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer);
    auto channel = QVChannel::channelWithNumberNameDriver(7, "seven", driver);
    std::weak_ptr<RecordingService> weak;
    {
        auto service = QVService::serverServiceWithChannel<RecordingService>(channel);
        weak = service;
        EXPECT_EQ(channel->delegate(), service);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(channel->delegate(), nullptr);
    LogCapture log;
    auto messages = received({"a"});
    const uint32_t ID = 1;
    channel->streamRunTimeDidReceiveMessagesChannelType(*runTime, messages, 7, 1);
    channel->dgramRunTimeDidLoseMessagesWithIDCountChannelType(*runTime, &ID, 1, 7, 1);
    channel->didConnect();
    EXPECT_TRUE(log.empty());
}

// The current session's run times may deliver before the pulse thread tells the service of the
// connection: those messages wait, in order, and reach the service right after its didConnect;
// the held ones are bounded, and a disconnect or a new session lets them go.
TEST(QVChannel, MessagesBeforeTheConnectNoticeWaitForIt) {
    auto [serverStream, clientStream] = tcpPair();
    auto [serverDgram, clientDgram] = udpPair();
    auto session = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(serverStream, serverDgram, QVPeerRoleServer);
    ASSERT_TRUE(session);
    auto driver = std::make_shared<SuperSocketDriver>();
    driver->superSocket = session;
    auto channel = QVChannel::channelWithNumberNameDriver(5, "five", driver);
    auto service = QVService::serverServiceWithChannel<RecordingService>(channel);
    driver->connected = true;  // the session is up; the pulse thread has not told the channel yet
    auto& dgram = *session->dgramRunTime();
    auto& stream = *session->streamRunTime();
    const auto connect = [&] {
        QVSocketRunTime::pulseThread().runLoop().post([channel] { channel->didConnect(); });
        drainPulse();
    };

    {
        auto first = received({"a", "b"});
        auto second = received({"c"});
        channel->dgramRunTimeDidReceiveMessagesChannelType(dgram, first, 5, 2);
        channel->streamRunTimeDidReceiveMessagesChannelType(stream, second, 5, 7);
    }  // the run time reuses its buffers: the held messages are copies
    // A run time that is not the session's delivers as it always did.
    auto [otherStream, otherPeer] = tcpPair();
    auto other = QVSocketRunTime::runTimeForSocketRole(otherStream, QVPeerRoleServer);
    channel->dgramRunTimeDidReceiveMessagesChannelType(*other, received({"x"}), 5, 3);
    EXPECT_EQ(service->log.snapshot(), std::vector<std::string>{"dgramN 3 x"});
    EXPECT_EQ(channel->heldMessageCount(), 3u);

    connect();
    channel->dgramRunTimeDidReceiveMessagesChannelType(dgram, received({"d"}), 5, 2);
    EXPECT_EQ(service->log.snapshot(), (std::vector<std::string>{"dgramN 3 x", "didConnect@pulse", "dgramN 2 a b",
                                                                 "streamN 7 c", "dgramN 2 d"}));
    EXPECT_EQ(channel->heldMessageCount(), 0u);

    // After a disconnect, what was held is dropped.
    QVSocketRunTime::pulseThread().runLoop().post([channel] { channel->didDisconnect(); });
    drainPulse();
    channel->dgramRunTimeDidReceiveMessagesChannelType(dgram, received({"stale"}), 5, 2);
    EXPECT_EQ(channel->heldMessageCount(), 1u);
    QVSocketRunTime::pulseThread().runLoop().post([channel] { channel->didDisconnect(); });
    drainPulse();
    EXPECT_EQ(channel->heldMessageCount(), 0u);

    // Held beyond the bound: dropped, with a line; a new session before the notice drops the rest.
    {
        LogCapture log;
        std::vector<std::shared_ptr<QVReadData>> many(QVChannel::maxHeldMessages,
                                                      QVReadData::readDataWithBytesLength("m", 1));
        channel->dgramRunTimeDidReceiveMessagesChannelType(dgram, many, 5, 2);
        channel->dgramRunTimeDidReceiveMessagesChannelType(dgram, received({"over"}), 5, 2);
        EXPECT_EQ(channel->heldMessageCount(), QVChannel::maxHeldMessages);
        EXPECT_EQ(log.count("five dropped 1 messages of type 2 received before it connected"), 1);
    }
    auto [nextStream, nextPeerStream] = tcpPair();
    auto [nextDgram, nextPeerDgram] = udpPair();
    driver->superSocket =
        QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(nextStream, nextDgram, QVPeerRoleServer);
    const size_t before = service->log.snapshot().size();
    connect();
    const auto log = service->log.snapshot();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log[before], "didConnect@pulse");
    EXPECT_EQ(channel->heldMessageCount(), 0u);
    session->close();
    driver->superSocket->close();
}
