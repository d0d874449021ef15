// The Mac's USB interface and sessions through a fake multiplexing daemon, against the tablet's
// side played by the library's client role (QVTestWireClientInterface).
#include "WireTestSupport.h"

#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVStreamSocketRunTime.h>
#include <CorvexKit/QVWireServerInterface.h>
#include <CorvexKit/QVWireServerSession.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Security/Random.h>
#include <Platform/Security/SecretStore.h>
#include <QVTestSupport/QVTestWireClientInterface.h>

#include <arpa/inet.h>

#include <algorithm>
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
        if (mac) mac->setEnabled(false);
        tablet->stopListening();
        tablet->setEnabled(false);
        for (auto& weak : sessions)
            if (auto session = weak.lock()) session->cancel();
        EXPECT_TRUE(runUntil([&] {
            return std::all_of(sessions.begin(), sessions.end(), [](auto& w) { return w.expired(); });
        })) << "a session outlived its test";
        WireTest::TearDown();
    }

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

TEST_F(UsbSessionTest, BrowserIsReplacedOnThePollAndOnEventsOnlyWhenThreeSecondsOld) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    const auto saved = Platform::Clock::shared();
    Platform::Clock::setShared(clock);
    daemon.detachDevice(deviceID);  // browsing only
    enabledMac();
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
    Platform::Clock::setShared(saved);
}

}  // namespace
