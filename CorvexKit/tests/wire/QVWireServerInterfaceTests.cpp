// The Mac's USB interface and sessions through a fake multiplexing daemon, against the tablet's
// side played by the library's client role (QVTestWireClientInterface).
#include "WireTestSupport.h"
#include "../host/HostTestSupport.h"

#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVStreamSocketRunTime.h>
#include <CorvexKit/QVWireServerInterface.h>
#include <CorvexKit/QVWireServerSession.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/Thread.h>
#include <Platform/Security/Random.h>
#include <Platform/Security/SecretStore.h>
#include <QVTestSupport/QVTestWireClientInterface.h>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <optional>

namespace {

constexpr int64_t deviceID = 7;

uint16_t wirePort() { return QVConnectivityIdentity::sharedIdentity().wireServicePort(); }

// Counts pairing questions: a USB device must never cause one.
class RecordingInterfaceDelegate : public QVInterfaceDelegate {
public:
    bool interfacePairToRemoteHostCompletionBlock(QVInterface&, const std::shared_ptr<QVRemoteHost>&,
                                                  std::function<void(bool)>) override {
        ++asked;
        return false;
    }
    std::atomic<int> asked{0};
};

class ConnectCounter : public QVHostDelegate {
public:
    void hostDidConnect(QVHost&) override { ++connects; }
    void hostDidDisconnect(QVHost&) override { ++disconnects; }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
};

// The Mac's end of channel 5: datagrams that come back, in order, and any loss reported.
class DgramRecorder : public QVService {
public:
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t) override {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& message : messages) {
            auto bytes = message->data();
            received.emplace_back(bytes.begin(), bytes.end());
        }
    }
    void dgramDidLoseMessagesWithIDCountType(const uint32_t*, uint64_t count, uint8_t) override { lost += count; }
    const char* className() const override { return "DgramRecorder"; }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    std::mutex lock;
    std::vector<std::string> received;
    std::atomic<uint64_t> lost{0};
};

// The tablet's end: every datagram back as it came.
class DgramEcho : public QVService {
public:
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        for (const auto& message : messages)
            dgramSendMessageTypeIDError(QVWriteData::writeDataWithBytesLength(message->bytes(), message->length()),
                                        type, 0);
    }
    const char* className() const override { return "DgramEcho"; }
};

class UsbSessionTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        tablet->setAccessControl(tabletSecrets);
        tablet->setEnabled(true);
        tabletPort = tablet->startListening();
        ASSERT_NE(tabletPort, 0);
        daemon.attachDevice(deviceID, {{"SerialNumber", "tablet-1"}}, {{wirePort(), tabletPort}});
    }
    void TearDown() override {
        if (savedClock) Platform::Clock::setShared(savedClock);
        if (mac) mac->setEnabled(false);
        tablet->stopListening();
        tablet->setEnabled(false);
        for (const auto& weak : tablet->madeSessions()) sessions.push_back(weak);
        for (auto& weak : sessions)
            if (auto session = weak.lock()) session->cancel();
        EXPECT_TRUE(runUntil([&] {
            return std::all_of(sessions.begin(), sessions.end(), [](auto& w) { return w.expired(); });
        })) << "a session outlived its test";
        // The Mac's own sessions go once their notices have run and their threads have ended.
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(200));
        WireTest::TearDown();
    }

    // The Mac browsing only (no device attached) on a virtual clock the test moves; the shared
    // clock comes back before the tear-down runs the loop.
    std::shared_ptr<Platform::VirtualClock> browsingOnAVirtualClock() {
        auto clock = std::make_shared<Platform::VirtualClock>();
        savedClock = Platform::Clock::shared();
        Platform::Clock::setShared(clock);
        daemon.detachDevice(deviceID);
        enabledMac();
        return clock;
    }
    std::shared_ptr<Platform::Clock> savedClock;

    std::shared_ptr<QVAccessControl> secrets(const char* name) {
        return std::make_shared<QVAccessControl>(
            std::make_shared<Platform::Security::SecretStore>(folder.path() / name), nullptr,
            Platform::Security::randomBytes);
    }
    std::shared_ptr<QVWireServerInterface> enabledMac() {
        mac = QVWireServerInterface::create();
        mac->setAccessControl(macSecrets);
        mac->setDelegate(macDelegate);
        mac->setEnabled(true);
        return mac;
    }
    // "Connect" commands the daemon received, as the ports they asked for.
    std::vector<uint16_t> connectPorts() {
        std::vector<uint16_t> ports;
        for (const auto& packet : daemon.receivedPackets()) {
            if (!packet.dictionary) continue;
            const auto& d = *packet.dictionary;
            if (d.count("MessageType") && *d.at("MessageType").string() == "Connect")
                ports.push_back(ntohs(static_cast<uint16_t>(*d.at("PortNumber").int64Value())));
        }
        return ports;
    }

    std::shared_ptr<QVAccessControl> macSecrets = secrets("mac");
    std::shared_ptr<QVAccessControl> tabletSecrets = secrets("tablet");
    std::shared_ptr<QVTestWireClientInterface> tablet = std::make_shared<QVTestWireClientInterface>();
    std::shared_ptr<RecordingInterfaceDelegate> macDelegate = std::make_shared<RecordingInterfaceDelegate>();
    std::shared_ptr<QVWireServerInterface> mac;
    std::vector<std::weak_ptr<QVSession>> sessions;
    uint16_t tabletPort = 0;
};

TEST_F(UsbSessionTest, AttachedTabletPairsWithoutAQuestionGetsTheSecretAndBothLanesAreStreams) {
    QVCrashReporterLogClear();
    enabledMac();
    ASSERT_TRUE(runUntil([&] { return mac->activeSession() && tablet->activeSession(); }));
    auto session = std::dynamic_pointer_cast<QVWireServerSession>(mac->activeSession());
    ASSERT_NE(session, nullptr);
    sessions.push_back(session);
    sessions.push_back(tablet->activeSession());
    EXPECT_EQ(session->deviceID(), deviceID);
    EXPECT_EQ(session->devicePort(), wirePort());

    EXPECT_EQ(macDelegate->asked.load(), 0);
    ASSERT_TRUE(macSecrets->secret());
    EXPECT_EQ(tabletSecrets->remoteHostSecret(), macSecrets->secret());

    // The main port first, then the port the tablet announced.
    const auto ports = connectPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0], wirePort());
    EXPECT_NE(ports[1], wirePort());
    EXPECT_EQ(session->streamSocket()->name(), "wire-master");
    EXPECT_EQ(session->dgramSocket()->name(), "wire-secondary");
    // Local-domain streams have no traffic class to set; that is no failure.
    EXPECT_EQ(logLinesContaining("Traffic Class"), 0);
    for (const auto& lane : {session->superSocket()->streamRunTime(), session->superSocket()->dgramRunTime()})
        EXPECT_NE(std::dynamic_pointer_cast<QVStreamSocketRunTime>(lane), nullptr);

    // Active: no browsing; the session's end resumes it at once.
    EXPECT_EQ(mac->wireDeviceBrowser(), nullptr);
    EXPECT_FALSE(mac->isPolling());
    daemon.detachDevice(deviceID);
    ASSERT_TRUE(runUntil([&] { return !mac->activeSession() && mac->numberOfSessions() == 0; }));
    EXPECT_NE(mac->wireDeviceBrowser(), nullptr);
    EXPECT_TRUE(mac->isPolling());
}

TEST_F(UsbSessionTest, FaultyDevicesFailTheirSessionWithoutTheSecret) {
    using Platform::Plist::Dictionary;
    using Platform::Plist::Value;
    std::string wrongHello = QVWireSecondaryHelloString;
    wrongHello.back() = '!';
    struct Case {
        const char* name;
        std::optional<int64_t> connectNumber;  // the daemon's answer to the main "Connect"
        QVTestWireClientScript script;
        const char* domain;
        long code;
        const char* line;
    };
    const Case cases[] = {
        {"refused", 1, {}, QVSessionErrorDomain, 2, nullptr},
        {"hello one character off", std::nullopt, {std::nullopt, wrongHello}, "", 0, "hello string doesn't match"},
        {"no PortII", std::nullopt, {Value(Dictionary{{"Port", int64_t(1)}})}, QVSessionErrorDomain, 2,
         "portNumber is nil"},
        {"PortII beyond 16 bits", std::nullopt, {Value(Dictionary{{"PortII", int64_t(70000)}})}, QVSessionErrorDomain,
         2, "portNumber is nil"},
        {"PortII a text", std::nullopt, {Value(Dictionary{{"PortII", "4000"}})}, QVSessionErrorDomain, 2,
         "portNumber is nil"},
        {"port info not a dictionary", std::nullopt, {Value("PortII")}, QVSessionErrorDomain, 2, "portNumber is nil"},
    };
    auto plain = std::make_shared<QVInterface>();
    plain->setEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFreshLogWindow freshLog;  // the lines below are counted
        QVCrashReporterLogClear();
        tablet->setScript(c.script);
        if (c.connectNumber) daemon.answerNextConnectWith(*c.connectNumber);
        auto session = QVWireServerSession::sessionWithDeviceIDDevicePort(deviceID, wirePort());
        session->setAccessControl(macSecrets);
        sessions.push_back(session);
        ASSERT_TRUE(plain->addSession(session));
        ASSERT_TRUE(waitUntil([&] { return session->isCancelled() && session->bootstrapError(); }));
        const QVError error = *session->bootstrapError();
        EXPECT_EQ(error.domain, c.domain);
        EXPECT_EQ(error.code, c.code);
        if (c.code == 2 && !c.line) {
            EXPECT_EQ(error.description, "Connection refused by the device");
        }
        if (c.line) {
            EXPECT_EQ(logLinesContaining(c.line), 1);
        }
        EXPECT_EQ(logLinesContaining("main wire failed"), 0);
        EXPECT_EQ(tabletSecrets->remoteHostSecret(), std::nullopt);
    }
    plain->setEnabled(false);
}

TEST_F(UsbSessionTest, UsbJoiningANetworkConnectionBecomesPrimaryAndLeavingHandsBackToTheNetwork) {
    mac = QVWireServerInterface::create();
    mac->setAccessControl(macSecrets);
    auto macNet = std::make_shared<host_test::FakeInterface>(true);
    auto macHost = QVHost::hostWithInterfacesRole({mac, macNet}, QVPeerRoleServer);
    auto counter = std::make_shared<ConnectCounter>();
    macHost->setDelegate(counter);
    auto tabletNet = std::make_shared<host_test::FakeInterface>(true);
    auto tabletHost = QVHost::hostWithInterfacesRole({tablet, tabletNet}, QVPeerRoleClient);
    auto recorder = QVService::serverServiceWithChannel<DgramRecorder>(macHost->channelForNumber(5));
    auto echo = QVService::clientServiceWithChannel<DgramEcho>(tabletHost->channelForNumber(5));

    macNet->setEnabled(true);
    tabletNet->setEnabled(true);
    auto link = host_test::makeLink(true);
    ASSERT_TRUE(host_test::connectLink(link, *macNet, tabletNet.get()));
    ASSERT_TRUE(runUntil([&] { return macHost->transportType() == 1 && counter->connects == 1; }));

    mac->setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return macHost->transportType() == 2 && tabletHost->transportType() == 2; }));
    sessions.push_back(mac->activeSession());
    EXPECT_EQ(counter->connects.load(), 1);

    // Over the USB lanes datagrams come back in order and nothing is reported lost.
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
        const std::string text = "dgram " + std::to_string(i);
        ASSERT_TRUE(recorder->dgramSendMessageTypeIDError(QVWriteData::writeDataWithBytesLength(text.data(), text.size()),
                                                          1, uint32_t(i)));
    }
    ASSERT_TRUE(runUntil([&] { return recorder->snapshot().size() == count; }));
    const auto received = recorder->snapshot();
    for (int i = 0; i < count; ++i) EXPECT_EQ(received[size_t(i)], "dgram " + std::to_string(i));
    EXPECT_EQ(recorder->lost.load(), 0u);

    // The cable goes: the network connection is primary again, without a disconnect.
    daemon.detachDevice(deviceID);
    ASSERT_TRUE(runUntil([&] { return macHost->transportType() == 1 && !mac->activeSession(); }));
    EXPECT_EQ(counter->disconnects.load(), 0);
    EXPECT_EQ(counter->connects.load(), 1);
    EXPECT_EQ(macNet->activeSession(), link.server);
    mac->setEnabled(false);
}

TEST_F(UsbSessionTest, DevicesReportedTogetherStartNoMoreThanTheBoundOfSessions) {
    // Devices whose app accepts the main wire and then says nothing: their sessions stay in
    // the bootstrap until the interface is switched off.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    daemon.detachDevice(deviceID);
    const size_t devices = QVWireServerInterface::maxBootstrappingSessions + 4;
    for (size_t i = 0; i < devices; ++i)
        daemon.attachDevice(int64_t(100 + i), {}, {{wirePort(), ntohs(address.sin_port)}});
    enabledMac();
    ASSERT_TRUE(runUntil([&] {
        auto browser = mac->wireDeviceBrowser();
        return browser && browser->attachedDevices().size() == devices;
    }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(mac->numberOfSessions(), QVWireServerInterface::maxBootstrappingSessions);
    mac->setEnabled(false);
    EXPECT_EQ(mac->numberOfSessions(), 0u);
    ::close(silent);
}

// Threads of this process with the given name.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name;
    }
    return count;
}

TEST_F(UsbSessionTest, SessionsOnAHungDaemonNeverPileUpAndSwitchingOffLeavesNoThreadOrDescriptor) {
    ScopedFreshLogWindow window;  // a virtual clock: the daemon's deadlines pass when it is moved
    auto* clock = dynamic_cast<Platform::VirtualClock*>(Platform::Clock::shared().get());
    ASSERT_NE(clock, nullptr);
    // Every "Connect" gets 8 bytes of its reply, then nothing.
    daemon.cutConnectRepliesAfter(8);
    const auto connects = [&] {
        size_t count = 0;
        for (const auto& packet : daemon.receivedPackets())
            count += packet.dictionary && packet.dictionary->count("MessageType") &&
                     *packet.dictionary->at("MessageType").string() == "Connect";
        return count;
    };
    // The main loop cannot wait on a virtual clock that stands still: it runs what is due while
    // other threads are polled.
    const auto poll = [](const std::function<bool()>& done) {
        return waitUntil([&] {
            Platform::RunLoop::main().runFor(std::chrono::milliseconds(0));
            return done();
        });
    };
    enabledMac();
    ASSERT_TRUE(poll([&] { return connects() >= 1; }));
    // Each poll reports the device again; each session's reply deadline passes by then, so one
    // session at a time waits on the daemon, never the bound of them. A session whose Connect was
    // seen here may take its deadline only after the clock moved on, so it outlives that move: the
    // clock then moves once more (at most twice), and that session must be gone.
    for (size_t round = 1; round <= QVWireServerInterface::maxBootstrappingSessions + 1; ++round) {
        bool settled = false;
        for (int move = 0; move < 3 && !settled; ++move) {
            clock->advance(std::chrono::seconds(5));
            settled = poll([&] { return connects() > round && mac->numberOfSessions() == 1; });
            EXPECT_LE(mac->numberOfSessions(), 2u) << "round " << round;
        }
        ASSERT_TRUE(settled) << "round " << round << ": " << mac->numberOfSessions() << " sessions";
    }
    // Switched off while a session waits on the daemon: its thread is joined, its wire closed. The
    // thread names itself once it runs, which may come after its session is counted.
    const std::string sessionThread = Platform::threadNameCut("QVWireServerSession");
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(sessionThread) >= 1; }));
    mac->setEnabled(false);
    // Joined: the kernel lists a joined thread a moment longer, but one left waiting on the hung
    // daemon would stay, its deadline never coming on the standing clock.
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(sessionThread) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return daemon.openConnectionCount() == 0; }));
    daemon.cutConnectRepliesAfter(std::nullopt);
}

TEST_F(UsbSessionTest, ThePollWaitsForAMissingDaemonWithoutSearching) {
    const auto clock = browsingOnAVirtualClock();
    const auto first = mac->wireDeviceBrowser();
    ASSERT_NE(first, nullptr);
    QVWireSetServerPath((folder.path() / "gone").string());
    // The main loop cannot wait on a virtual clock that stands still: it runs what is due while
    // the condition is polled.
    const auto turnUntil = [](const std::function<bool()>& done) {
        return waitUntil([&] {
            Platform::RunLoop::main().runFor(std::chrono::milliseconds(0));
            return done();
        });
    };
    LogCapture log;
    for (int poll = 0; poll < 3; ++poll) {
        clock->advance(std::chrono::seconds(5));
        ASSERT_TRUE(turnUntil([&] { return mac->isWaitingForDaemon(); })) << "poll " << poll;
    }
    EXPECT_EQ(mac->wireDeviceBrowser(), first);
    EXPECT_EQ(logLinesContaining("connect() failed"), 0);
    // The daemon is back: the next poll searches again.
    QVWireSetServerPath(daemon.path().string());
    clock->advance(std::chrono::seconds(5));
    EXPECT_TRUE(turnUntil([&] { return mac->wireDeviceBrowser() != first; }));
    EXPECT_FALSE(mac->isWaitingForDaemon());
    mac->setEnabled(false);
}

TEST_F(UsbSessionTest, BrowserIsReplacedOnThePollAndOnEventsOnlyWhenThreeSecondsOld) {
    const auto clock = browsingOnAVirtualClock();
    EXPECT_TRUE(mac->holdsBackgroundActivity());
    auto first = mac->wireDeviceBrowser();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(mac->isPolling());

    const auto post = [](const char* name) { Platform::NotificationCenter::defaultCenter().post(name); };
    clock->advance(std::chrono::milliseconds(2900));
    post(QVNetServerAboutToConnectNotification);
    EXPECT_EQ(mac->wireDeviceBrowser(), first);
    clock->advance(std::chrono::milliseconds(100));
    post(QVNetServerAboutToConnectNotification);
    auto second = mac->wireDeviceBrowser();
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->isSearching() && first->delegate());

    for (const char* name : {QVHostDidConnectNotification, QVApplicationDidBecomeActiveNotification}) {
        post(name);
        EXPECT_EQ(mac->wireDeviceBrowser(), second) << name;
    }
    // The 5 s poll replaces a browser that is old enough: not the 2 s old one at 5 s, at 10 s.
    clock->advance(std::chrono::seconds(2));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(0));
    EXPECT_EQ(mac->wireDeviceBrowser(), second);
    clock->advance(std::chrono::seconds(5));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(0));
    EXPECT_NE(mac->wireDeviceBrowser(), second);

    mac->setEnabled(false);
    EXPECT_EQ(mac->wireDeviceBrowser(), nullptr);
    EXPECT_FALSE(mac->isPolling());
    EXPECT_FALSE(mac->holdsBackgroundActivity());
    post(QVNetServerAboutToConnectNotification);
    EXPECT_EQ(mac->wireDeviceBrowser(), nullptr);
}

}  // namespace
