#include "HostTestSupport.h"

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVStreamReceiver.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace host_test;
using namespace transport_test;
using namespace std::chrono_literals;

namespace {

// Counts how often it is switched on.
class CountingInterface : public FakeInterface {
public:
    using FakeInterface::FakeInterface;
    void setEnabled(bool enabled) override {
        if (enabled && !isEnabled()) ++switchedOn;
        FakeInterface::setEnabled(enabled);
    }
    int switchedOn = 0;
};

// A server host over a USB-like interface and then a network-like one, with a recording
// delegate; both interfaces switched on.
struct HostFixture : ::testing::Test {
    std::shared_ptr<CountingInterface> usb = std::make_shared<CountingInterface>(false);
    std::shared_ptr<CountingInterface> net = std::make_shared<CountingInterface>(true);
    EventLog events;
    std::shared_ptr<RecordingHostDelegate> delegate = std::make_shared<RecordingHostDelegate>(events);
    std::shared_ptr<QVHost> host;

    void SetUp() override {
        host = QVHost::hostWithInterfacesRole({usb, net}, QVPeerRoleServer);
        host->setDelegate(delegate);
        usb->setEnabled(true);
        net->setEnabled(true);
    }
    void TearDown() override {
        host->disconnect();
        runMainUntil([&] { return !host->isConnected(); });
        drainPulse();
        drainMain();
    }
    // Records each channel's "connected" announcement and the thread it came on.
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observeChannels() {
        std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations;
        for (const auto& channel : host->channels()) {
            QVChannel* c = channel.get();
            observations.push_back(channel->addObserverForKey("connected", [this, c](const std::string&) {
                events.add("connected " + std::to_string(c->number()) + (c->isConnected() ? " yes" : " no") +
                           (onPulseThread() ? "@pulse" : "@other"));
            }));
        }
        return observations;
    }
};

bool isZero(const QVNetworkQuality& q) {
    return q.RTT == 0 && q.throughput == 0 && q.lastRTT == 0 && q.lastThroughput == 0 && q.signalRTT == 0;
}

}  // namespace

TEST_F(HostFixture, ChannelForNumberGivesChannelsOneToFourteenOnly) {
    struct Case {
        uint8_t number;
        const char* line;  // null: the channel
    };
    const Case cases[] = {{0, "Channel zero is reserved"},
                          {14, nullptr},
                          {15, "Channel number 15 doesn't exist"},
                          {255, "Channel number 255 doesn't exist"}};
    for (const Case& c : cases)
        expectChannelOrLine([&] { return host->channelForNumber(c.number); }, c.number, c.line);
    auto channels = host->channels();
    ASSERT_EQ(channels.size(), 14u);
    for (size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i]->number(), i + 1);
        EXPECT_EQ(channels[i]->name(), QVNameForChannelNumber(uint8_t(i + 1)));
        EXPECT_EQ(channels[i], host->channelForNumber(uint8_t(i + 1)));
        EXPECT_FALSE(channels[i]->isConnected());
        EXPECT_TRUE(isZero(channels[i]->networkQuality()));
    }
    EXPECT_EQ(host->channelForNumber(QVChannelConnectivity)->delegate(), host->connectivityService());
    EXPECT_EQ(host->connectivityService()->interfaces(), (std::vector<std::shared_ptr<QVInterface>>{usb, net}));
    EXPECT_EQ(host->connectivityService()->role(), QVPeerRoleServer);
    EXPECT_EQ(host->transportType(), 0);
    EXPECT_EQ(host->primaryInterface(), nullptr);
}

// The first connection: every channel's connect is queued on the pulse thread (in number order)
// before the delegate hears of it, the delegate before the synchronous notification, and the
// queued primary-interface and state notifications come after both.
TEST_F(HostFixture, FirstConnectionOrdersChannelsDelegateAndNotifications) {
    NotificationRecorder notifications(events);
    auto observations = observeChannels();
    struct Marker : RecordingHostDelegate {
        using RecordingHostDelegate::RecordingHostDelegate;
        void hostDidConnect(QVHost& host) override {
            RecordingHostDelegate::hostDidConnect(host);
            QVSocketRunTime::pulseThread().runLoop().post([this] { log.add("pulse marker"); });
        }
    };
    auto marker = std::make_shared<Marker>(events);
    host->setDelegate(marker);

    Link link = makeLink(false);
    ASSERT_TRUE(connectLink(link, *usb, nullptr));
    ASSERT_TRUE(runMainUntil([&] { return events.count(QVHostInterfaceStateDidChangeNotification) > 0; }));
    drainPulse();

    std::vector<std::string> expected;
    for (int n = 1; n <= 14; ++n) expected.push_back("connected " + std::to_string(n) + " yes@pulse");
    expected.push_back("pulse marker");
    auto all = events.snapshot();
    std::vector<std::string> pulseSide;
    for (const auto& e : all)
        if (e.rfind("connected", 0) == 0 || e == "pulse marker") pulseSide.push_back(e);
    EXPECT_EQ(pulseSide, expected);
    const long didConnect = events.indexOf("hostDidConnect");
    const long notification = events.indexOf(QVHostDidConnectNotification);
    ASSERT_GE(didConnect, 0);
    EXPECT_LT(didConnect, notification);
    EXPECT_LT(notification, events.indexOf(QVHostPrimaryInterfaceDidChangeNotification));
    EXPECT_LT(notification, events.indexOf(QVHostInterfaceStateDidChangeNotification));
    EXPECT_EQ(events.count("hostDidConnect"), 1u);

    EXPECT_TRUE(host->isConnected());
    EXPECT_EQ(host->transportType(), 2);
    EXPECT_EQ(host->primaryInterface(), usb);
    EXPECT_EQ(host->cachedSuperSocket(), link.server->superSocket());
    EXPECT_EQ(host->cachedStreamRunTime(), link.server->superSocket()->streamRunTime());
    EXPECT_EQ(host->cachedDgramRunTime(), link.server->superSocket()->dgramRunTime());
    EXPECT_FALSE(link.server->idle());
    auto activity = host->systemActivity();
    ASSERT_TRUE(activity.has_value());
    EXPECT_EQ(activity->reason, "Host Session");
    EXPECT_EQ(activity->options, uint64_t(QVActivityUserInitiatedAllowingIdleSystemSleep | QVActivityLatencyCritical));
}

// USB arriving over a network connection takes over (it comes first in the list) without a second
// connect; its end hands back to the network without a disconnect; the last end disconnects.
TEST_F(HostFixture, PrimaryInterfaceFollowsTheListAndOnlyTheLastSessionDisconnects) {
    NotificationRecorder notifications(events);
    auto observations = observeChannels();
    std::vector<int64_t> transportTypes;
    auto transportObservation =
        host->addObserverForKey("transportType", [&](const std::string&) { transportTypes.push_back(host->transportType()); });

    Link netLink = makeLink(true);
    ASSERT_TRUE(connectLink(netLink, *net, nullptr));
    EXPECT_EQ(host->transportType(), 1);
    EXPECT_EQ(host->primaryInterface(), net);
    EXPECT_FALSE(netLink.server->idle());

    Link usbLink = makeLink(false);
    ASSERT_TRUE(connectLink(usbLink, *usb, nullptr));
    ASSERT_TRUE(runMainUntil([&] { return events.count(QVHostPrimaryInterfaceDidChangeNotification) >= 2; }));
    EXPECT_EQ(host->primaryInterface(), usb);
    EXPECT_EQ(host->transportType(), 2);
    EXPECT_EQ(transportTypes, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(netLink.server->idle());
    EXPECT_FALSE(usbLink.server->idle());
    EXPECT_EQ(host->cachedSuperSocket(), usbLink.server->superSocket());
    EXPECT_EQ(events.count("hostDidConnect"), 1u);
    EXPECT_EQ(events.count(QVHostDidConnectNotification), 1u);

    usbLink.server->cancel();
    ASSERT_TRUE(runMainUntil([&] { return host->transportType() == 1; }));
    drainPulse();
    EXPECT_EQ(host->transportType(), 1);
    EXPECT_FALSE(netLink.server->idle());
    EXPECT_EQ(host->cachedSuperSocket(), netLink.server->superSocket());
    EXPECT_TRUE(host->isConnected());
    EXPECT_EQ(events.count("hostDidDisconnect"), 0u);
    EXPECT_EQ(events.count("connected 5 no@pulse"), 0u);

    netLink.server->cancel();
    ASSERT_TRUE(runMainUntil([&] { return !host->isConnected(); }));
    drainPulse();
    drainMain();
    EXPECT_EQ(host->transportType(), 0);
    EXPECT_EQ(transportTypes, (std::vector<int64_t>{1, 2, 1, 0}));
    EXPECT_EQ(host->primaryInterface(), nullptr);
    EXPECT_EQ(host->cachedSuperSocket(), nullptr);
    EXPECT_FALSE(host->systemActivity().has_value());
    EXPECT_EQ(events.count("hostDidDisconnect"), 1u);
    EXPECT_LT(events.indexOf("hostDidDisconnect"), events.indexOf(QVHostDidDisconnectNotification));
    for (int n = 1; n <= 14; ++n) EXPECT_EQ(events.count("connected " + std::to_string(n) + " no@pulse"), 1u) << n;
    EXPECT_FALSE(host->channelForNumber(5)->isConnected());
    EXPECT_TRUE(isZero(host->channelForNumber(6)->networkQuality()));
}

// Sleep remembers which interfaces were on; nested sleeps keep the first record and only the
// outermost wake restores it; a wake without a sleep changes nothing.
TEST_F(HostFixture, SleepAndWakeNestAndRestoreOnlyWhatWasOn) {
    net->setEnabled(false);
    const int usbOn = usb->switchedOn, netOn = net->switchedOn;
    host->sleep();
    EXPECT_FALSE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
    host->sleep();
    host->wake();
    EXPECT_FALSE(usb->isEnabled()) << "an inner wake must not switch anything on";
    EXPECT_TRUE(host->isAsleep());
    host->wake();
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
    EXPECT_FALSE(host->isAsleep());
    EXPECT_EQ(usb->switchedOn, usbOn + 1);
    EXPECT_EQ(net->switchedOn, netOn);

    LogCapture log;
    host->wake();
    EXPECT_TRUE(log.containsLine("Assertion failure", "didnt match call to sleep"));
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
}

namespace {

// Makes the stream receiver lose its framing once, which raises a connectivity abort.
void raiseConnectivityAbort() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto socket = std::make_shared<QVSocket>();
    socket->setDescriptor(fds[0]);
    socket->setType(SOCK_STREAM);
    QVStreamReceiver receiver(socket);
    const uint8_t bad[] = {99, 0, 1, 0, 'x'};
    ASSERT_EQ(::send(fds[1], bad, sizeof bad, 0), ssize_t(sizeof bad));
    uint64_t id = 0;
    ASSERT_TRUE(receiver.beginSessionReceivedMessagesMessagesCount(&id, nullptr, nullptr));
    receiver.endReceiveSession(id);
    ::close(fds[1]);
}

struct AbortFixture : HostFixture {
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    void SetUp() override {
        Platform::Clock::setShared(clock);
        HostFixture::SetUp();
        net->setEnabled(false);
    }
    void TearDown() override {
        HostFixture::TearDown();
        Platform::Clock::setShared(nullptr);
    }
};

}  // namespace

// Two aborts in quick succession switch the interfaces off once and back on once, 1.0 s after
// the first, each to the state it had.
TEST_F(AbortFixture, TwoAbortsRestartTheInterfacesOnce) {
    const int usbOn = usb->switchedOn, netOn = net->switchedOn;
    LogCapture log;
    raiseConnectivityAbort();
    raiseConnectivityAbort();
    drainMain();
    EXPECT_TRUE(host->isAbortInProgress());
    EXPECT_EQ(log.count("Abort procedure already in progress"), 1);
    EXPECT_EQ(log.count("Interfaces shutdown will restart in 1 sec..."), 1);
    EXPECT_FALSE(usb->isEnabled());
    clock->advance(999ms);
    drainMain();
    EXPECT_FALSE(usb->isEnabled());
    clock->advance(1ms);
    drainMain();
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
    EXPECT_FALSE(host->isAbortInProgress());
    clock->advance(2s);
    drainMain();
    EXPECT_EQ(usb->switchedOn, usbOn + 1);
    EXPECT_EQ(net->switchedOn, netOn);
}

// A sleep while the restart is pending keeps the states from before the abort: the restart
// leaves the interfaces off and the wake brings back what was on.
TEST_F(AbortFixture, SleepDuringAnAbortRemembersTheStatesBeforeIt) {
    raiseConnectivityAbort();
    drainMain();
    ASSERT_TRUE(host->isAbortInProgress());
    host->sleep();
    clock->advance(1s);
    drainMain();
    EXPECT_FALSE(host->isAbortInProgress());
    EXPECT_FALSE(usb->isEnabled());
    host->wake();
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
}

// An abort while asleep has nothing to restart: a wake before the restart is not undone by it.
TEST_F(AbortFixture, AnAbortWhileAsleepLeavesTheRestoringToTheWake) {
    host->sleep();
    raiseConnectivityAbort();
    drainMain();
    ASSERT_TRUE(host->isAbortInProgress());
    host->wake();
    EXPECT_TRUE(usb->isEnabled());
    clock->advance(1s);
    drainMain();
    EXPECT_FALSE(host->isAbortInProgress());
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(net->isEnabled());
}

// Nobody pairs unless the delegate says so.
TEST(QVHostPairing, TheServerRefusesWhenNoDelegateAnswers) {
    struct Case {
        int64_t role;
        bool withDelegate;
        std::optional<bool> delegateAnswer;  // nullopt: the delegate does not handle the question
        bool expected;
    };
    const Case cases[] = {
        {QVPeerRoleServer, false, std::nullopt, false}, {QVPeerRoleServer, true, std::nullopt, false},
        {QVPeerRoleServer, true, true, true},           {QVPeerRoleServer, true, false, false},
        {QVPeerRoleClient, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.role << " " << c.withDelegate);
        auto interface = std::make_shared<FakeInterface>(true);
        auto host = QVHost::hostWithInterfacesRole({interface}, c.role);
        EventLog events;
        auto delegate = std::make_shared<RecordingHostDelegate>(events);
        delegate->pairAnswer = c.delegateAnswer;
        if (c.withDelegate) host->setDelegate(delegate);
        std::vector<bool> answers;
        EXPECT_TRUE(host->interfacePairToRemoteHostCompletionBlock(*interface, std::make_shared<QVRemoteHost>(),
                                                                   [&](bool accept) { answers.push_back(accept); }));
        EXPECT_EQ(answers, std::vector<bool>{c.expected});
        EXPECT_EQ(events.count("hostPairToRemoteHost"), c.withDelegate ? 1u : 0u);
    }
}

// Replacing the list moves the delegate from the old interfaces to the new ones; an interface
// taken out is switched off with its sessions, so none stays open with nobody to answer for it.
TEST_F(HostFixture, SetInterfacesMovesTheDelegateAndSwitchesOffTheInterfacesTakenOut) {
    auto other = std::make_shared<FakeInterface>(true);
    auto bootstrapping = std::make_shared<QVSession>(QVPeerRoleServer);  // begun, no bootstrap thread
    ASSERT_TRUE(net->addSession(bootstrapping));
    EXPECT_EQ(usb->delegate(), host);
    host->setInterfaces({other, usb});
    EXPECT_EQ(usb->delegate(), host);
    EXPECT_TRUE(usb->isEnabled()) << "kept";
    EXPECT_EQ(net->delegate(), nullptr);
    EXPECT_FALSE(net->isEnabled());
    EXPECT_TRUE(bootstrapping->isCancelled());
    EXPECT_EQ(net->numberOfSessions(), 0u);
    EXPECT_EQ(other->delegate(), host);
    EXPECT_EQ(host->connectivityService()->interfaces().size(), 2u);
    other->setEnabled(true);
    host->disconnect();
    EXPECT_FALSE(other->isEnabled());
    EXPECT_FALSE(usb->isEnabled());
    host->setInterfaces({usb, net});
}

namespace {

// Echoes every message back on the lane it came on; records what it sends and what is lost.
class EchoService : public QVService {
public:
    bool handlesSingleDgramMessages() const override { return true; }
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        streamSendMessageTypeError(QVWriteData::writeDataWithReadData(message), type);
    }
    void dgramDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        dgramSendMessageTypeIDError(QVWriteData::writeDataWithReadData(message), type, 0);
    }
    void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type) override {
        for (uint64_t i = 0; i < count; ++i)
            lost.add(std::to_string(channel()->number()) + "/" + std::to_string(type) + "/" + std::to_string(IDs[i]));
    }
    void didConnect() override { connects.add(onPulseThread() ? "pulse" : "other"); }
    EventLog lost;
    EventLog connects;
};

// Records what the tablet's side receives.
class InboxService : public QVService {
public:
    bool handlesSingleDgramMessages() const override { return true; }
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override { record("stream", message, type); }
    void dgramDidReceiveMessageType(QVReadData& message, uint8_t type) override { record("dgram", message, type); }
    EventLog inbox;

private:
    void record(const char* lane, QVReadData& message, uint8_t type) {
        auto bytes = message.data();
        inbox.add(std::string(lane) + " " + std::to_string(type) + " " + std::string(bytes.begin(), bytes.end()));
    }
};

std::shared_ptr<QVWriteData> text(const std::string& s) {
    return QVWriteData::writeDataWithBytesLength(s.data(), s.size());
}

}  // namespace

// A server host and a client host over a network-like link: services talk both ways on both
// lanes, and a datagram dropped on the way is reported lost to the service of its channel.
TEST_F(HostFixture, EchoServiceBothWaysAndLossOnTheRightChannel) {
    auto tablet = std::make_shared<FakeInterface>(true);
    auto client = QVHost::hostWithInterfacesRole({tablet}, QVPeerRoleClient);
    tablet->setEnabled(true);
    auto echo = QVService::serverServiceWithChannel<EchoService>(host->channelForNumber(6));
    auto bystander = QVService::serverServiceWithChannel<EchoService>(host->channelForNumber(7));
    auto inbox = QVService::clientServiceWithChannel<InboxService>(client->channelForNumber(6));

    Link link = makeLink(true);
    ASSERT_TRUE(connectLink(link, *net, tablet.get()));
    ASSERT_TRUE(client->isConnected());
    ASSERT_TRUE(eventually([&] { return echo->connects.snapshot().size() == 1; }));
    EXPECT_EQ(echo->connects.snapshot(), std::vector<std::string>{"pulse"});
    EXPECT_EQ(client->transportType(), 1);

    // A service made while connected hears its connect on the pulse thread.
    auto late = QVService::serverServiceWithChannel<EchoService>(host->channelForNumber(3));
    ASSERT_TRUE(eventually([&] { return late->connects.snapshot().size() == 1; }));
    EXPECT_EQ(late->connects.snapshot(), std::vector<std::string>{"pulse"});

    EXPECT_TRUE(inbox->streamSendMessageTypeError(text("ping stream"), 2));
    EXPECT_TRUE(inbox->dgramSendMessageTypeIDError(text("ping dgram"), 3, 0));
    ASSERT_TRUE(eventually([&] { return inbox->inbox.snapshot().size() == 2; }));
    EXPECT_EQ(inbox->inbox.count("stream 2 ping stream"), 1u);
    EXPECT_EQ(inbox->inbox.count("dgram 3 ping dgram"), 1u);

    for (uint32_t id = 100; id < 110; ++id) {
        auto message = text("frame " + std::to_string(id));
        if (id == 104) message->setUnitTestDrop(true);
        EXPECT_TRUE(echo->dgramSendMessageTypeIDError(message, 5, id));
        std::this_thread::sleep_for(2ms);
    }
    // Messages sharing the dropped packet are lost with it: every frame either arrives or is
    // reported lost, on channel 6 only.
    auto frames = [&] {
        size_t arrived = 0;
        for (const auto& e : inbox->inbox.snapshot()) arrived += e.rfind("dgram 5 frame ", 0) == 0;
        return arrived;
    };
    ASSERT_TRUE(eventually([&] { return echo->lost.count("6/5/104") == 1 && frames() + echo->lost.snapshot().size() == 10; }));
    EXPECT_EQ(inbox->inbox.count("dgram 5 frame 104"), 0u);
    for (const auto& entry : echo->lost.snapshot()) EXPECT_EQ(entry.rfind("6/5/", 0), 0u) << entry;
    EXPECT_TRUE(bystander->lost.snapshot().empty());

    client->disconnect();
    ASSERT_TRUE(runMainUntil([&] { return !host->isConnected(); }));
}
