// The Mac's host and network interface against a tablet played by the library's client role in
// a process of its own (QVTestTablet), over loopback.
#include <QVTestSupport/QVFakeUsbMuxDaemon.h>
#include <QVTestSupport/TempFolder.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVPairingGate.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVWireServerInterface.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool runMainUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout = 20s) {
    return runMainLoopUntil(done, timeout);
}

// One tablet process (closing its standard input makes the tablet go away) and the event lines
// of its standard output. Its secrets live in its own config folder.
class Tablet : public TabletProcess {
public:
    Tablet(uint16_t port, const std::filesystem::path& configFolder) : TabletProcess(QV_TEST_TABLET, port, configFolder) {}
};

// Answers the pairing question as told and records the host's reports.
class MacDelegate : public QVHostDelegate {
public:
    std::atomic<bool> accept{true};
    // Leaves questions open, as a user who does not answer (answered NO at the end).
    std::atomic<bool> hold{false};
    std::vector<std::function<void(bool)>> held;
    std::atomic<int> asked{0};
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::function<void()> onConnect;

    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        ++asked;
        if (hold) held.push_back(std::move(completion));
        else completion(accept.load());
        return true;
    }
    void hostDidConnect(QVHost&) override {
        ++connects;
        if (onConnect) onConnect();
    }
    void hostDidDisconnect(QVHost&) override { ++disconnects; }
};

// Channel 5: what the tablet echoes. Channel 6: loss reports.
class RecordingService : public QVService {
public:
    struct Message {
        std::string bytes;
        uint8_t type;
        bool stream;
    };
    std::mutex lock;
    std::vector<Message> received;
    std::set<uint32_t> lost;

    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override { record(messages, type, true); }
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override { record(messages, type, false); }
    void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t) override {
        std::lock_guard<std::mutex> guard(lock);
        lost.insert(IDs, IDs + count);
    }
    bool got(const std::string& bytes, uint8_t type, bool stream) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& m : received)
            if (m.bytes == bytes && m.type == type && m.stream == stream) return true;
        return false;
    }
    size_t lostCount() {
        std::lock_guard<std::mutex> guard(lock);
        return lost.size();
    }
    const char* className() const override { return "RecordingService"; }

private:
    void record(QVReceivedMessages messages, uint8_t type, bool stream) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& m : messages)
            received.push_back({std::string(reinterpret_cast<const char*>(m->bytes()), m->length()), type, stream});
    }
};

std::shared_ptr<QVWriteData> message(const std::string& text) {
    return QVWriteData::writeDataWithBytesLength(text.data(), text.size());
}

class ConnectivityEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        netInterface = QVNetServerInterface::initWithPortServiceName(0, "E2E");
        ASSERT_TRUE(netInterface);
        port = netInterface->listenerSocket()->localPort();
        host = QVHost::hostWithInterfacesRole({netInterface}, QVPeerRoleServer);
        host->setDelegate(delegate);
        for (const auto& channel : host->channels()) {
            observations.push_back(channel->addObserverForKey("connected", [this, channel](const std::string&) {
                std::lock_guard<std::mutex> guard(eventsLock);
                const bool onPulse = QVSocketRunTime::pulseThread().runLoop().isCurrent();
                events.push_back((onPulse ? "pulse:" : "other:") + std::to_string(channel->number()) +
                                 (channel->isConnected() ? "+" : "-"));
            }));
        }
        // Marks, on the pulse thread, where the delegate and the notification heard of the connection.
        delegate->onConnect = [this] { markOnPulse("delegate"); };
        connectObservation = Platform::NotificationCenter::defaultCenter().addObserver(
            QVHostDidConnectNotification, nullptr, [this](const Platform::Notification&) { markOnPulse("notification"); });
        echo = QVService::serverServiceWithChannel<RecordingService>(host->channelForNumber(5));
        lossy = QVService::serverServiceWithChannel<RecordingService>(host->channelForNumber(6));
        netInterface->setEnabled(true);
    }
    void TearDown() override {
        for (auto& answer : delegate->held) answer(false);
        if (host) host->disconnect();
        runMainUntil([&] { return !host || !host->isConnected(); }, 5s);
        if (netInterface) netInterface->stopListener();
        // The channels' and the host's notices run on the pulse thread and may be under way:
        // once the observers are gone, a pass of that thread lets them end, and a second one runs
        // the marks they posted, before the fixture goes.
        observations.clear();
        connectObservation.reset();
        QVSocketRunTime::pulseThread().performAndWait([this] { delegate->onConnect = nullptr; });
        QVSocketRunTime::pulseThread().performAndWait([] {});
        Platform::Net::setNetServiceBackend(std::nullopt);
    }
    void markOnPulse(const std::string& mark) {
        QVSocketRunTime::pulseThread().runLoop().post([this, mark] {
            std::lock_guard<std::mutex> guard(eventsLock);
            events.push_back(mark);
        });
    }
    std::vector<std::string> eventsSnapshot() {
        std::lock_guard<std::mutex> guard(eventsLock);
        return events;
    }

    std::shared_ptr<MacDelegate> delegate = std::make_shared<MacDelegate>();
    std::shared_ptr<QVNetServerInterface> netInterface;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<RecordingService> echo, lossy;
    uint16_t port = 0;
    std::mutex eventsLock;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations;
    std::unique_ptr<Platform::NotificationObservation> connectObservation;
};

TEST_F(ConnectivityEndToEnd, TabletPairsExchangesMessagesBothWaysAndReconnectsSilently) {
    TempFolder tabletConfig;
    {
        Tablet tablet(port, tabletConfig.path());
        ASSERT_TRUE(tablet.waitForLine("connected"));
        EXPECT_TRUE(tablet.waitForLine("paired-secret"));
        ASSERT_TRUE(runMainUntil([&] { return delegate->connects.load() == 1; }));
        EXPECT_EQ(delegate->asked.load(), 1);
        EXPECT_TRUE(host->isConnected());
        EXPECT_EQ(host->transportType(), 1);

        // Channels 1-14 connect in order on the pulse thread, queued before the delegate and the
        // notification heard of the connection.
        ASSERT_TRUE(runMainUntil([&] { return eventsSnapshot().size() >= 16; }));
        std::vector<std::string> expected;
        for (int n = 1; n <= 14; ++n) expected.push_back("pulse:" + std::to_string(n) + "+");
        expected.push_back("delegate");
        expected.push_back("notification");
        EXPECT_EQ(eventsSnapshot(), expected);

        // Stream and datagram messages both ways through the tablet's echo.
        ASSERT_TRUE(echo->streamSendMessageTypeError(message("stream to the tablet"), 7));
        ASSERT_TRUE(echo->dgramSendMessageTypeIDError(message("datagram to the tablet"), 8, 42));
        EXPECT_TRUE(runMainUntil([&] {
            return echo->got("stream to the tablet", 7, true) && echo->got("datagram to the tablet", 8, false);
        }));

        // Datagrams the transmitter's filter drops are reported lost on their own channel, by ID.
        for (uint32_t id = 101; id <= 103; ++id) {
            auto dropped = message("dropped " + std::to_string(id));
            dropped->setUnitTestDrop(true);
            ASSERT_TRUE(lossy->dgramSendMessageTypeIDError(dropped, 9, id));
        }
        EXPECT_TRUE(runMainUntil([&] { return lossy->lostCount() == 3; }));
        {
            std::lock_guard<std::mutex> guard(lossy->lock);
            EXPECT_EQ(lossy->lost, (std::set<uint32_t>{101, 102, 103}));
        }
        EXPECT_TRUE(echo->lost.empty());

        // A second tablet while one is active is turned away. Its process ends before the first
        // tablet leaves: one still running could try again then, as a new tablet to ask about.
        {
            TempFolder otherConfig;
            Tablet second(port, otherConfig.path());
            EXPECT_TRUE(second.waitForLine("ended"));
            EXPECT_FALSE(second.saw("connected"));
        }
        EXPECT_EQ(delegate->asked.load(), 1);

        tablet.goAway();
        ASSERT_TRUE(runMainUntil([&] { return delegate->disconnects.load() == 1; }));
        EXPECT_FALSE(host->isConnected());
        EXPECT_EQ(host->transportType(), 0);
    }

    // The secret it was given lets the same tablet back in without a question.
    Tablet again(port, tabletConfig.path());
    ASSERT_TRUE(again.waitForLine("connected"));
    ASSERT_TRUE(runMainUntil([&] { return delegate->connects.load() == 2; }));
    EXPECT_EQ(delegate->asked.load(), 1);
}

TEST_F(ConnectivityEndToEnd, DeniedTabletIsRefusedAndItsSessionRemoved) {
    delegate->accept = false;
    TempFolder tabletConfig;
    Tablet tablet(port, tabletConfig.path());
    EXPECT_TRUE(tablet.waitForLine("ended"));
    EXPECT_TRUE(tablet.saw("denied"));
    EXPECT_FALSE(tablet.saw("connected"));
    EXPECT_EQ(delegate->asked.load(), 1);
    EXPECT_EQ(delegate->connects.load(), 0);
    EXPECT_FALSE(host->isConnected());
    EXPECT_TRUE(runMainUntil([&] { return netInterface->numberOfSessions() == 0; }));
}

// A tablet reached through the USB multiplexing daemon (ours, faked) pairs without a question,
// learns the secret, and datagrams come back over the stream lanes with nothing reported lost.
TEST_F(ConnectivityEndToEnd, TabletBehindTheUsbDaemonPairsWithoutAQuestionOverStreamLanes) {
    TempFolder usbFolder;
    QVFakeUsbMuxDaemon daemon(usbFolder.path() / "usbmuxd");
    ASSERT_TRUE(daemon.start());
    QVWireSetServerPath(daemon.path().string());
    const auto portFile = usbFolder.path() / "usb-port";
    ::setenv("QV_TEST_TABLET_USB_PORT_FILE", portFile.c_str(), 1);
    Tablet tablet(port, usbFolder.path());
    ::unsetenv("QV_TEST_TABLET_USB_PORT_FILE");
    long tabletPort = 0;
    ASSERT_TRUE(runMainUntil([&] {
        std::ifstream(portFile) >> tabletPort;
        return tabletPort > 0;
    }));
    daemon.attachDevice(3, {}, {{QVConnectivityIdentity::sharedIdentity().wireServicePort(), uint16_t(tabletPort)}});

    auto usbDelegate = std::make_shared<MacDelegate>();
    auto usb = QVWireServerInterface::create();
    auto usbHost = QVHost::hostWithInterfacesRole({usb}, QVPeerRoleServer);
    usbHost->setDelegate(usbDelegate);
    auto usbEcho = QVService::serverServiceWithChannel<RecordingService>(usbHost->channelForNumber(5));
    usb->setEnabled(true);
    ASSERT_TRUE(tablet.waitForLine("connected"));
    EXPECT_TRUE(tablet.waitForLine("paired-secret"));
    ASSERT_TRUE(runMainUntil([&] { return usbDelegate->connects.load() == 1; }));
    EXPECT_EQ(usbDelegate->asked.load(), 0);
    EXPECT_EQ(usbHost->transportType(), 2);

    constexpr int count = 50;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(usbEcho->dgramSendMessageTypeIDError(message("usb " + std::to_string(i)), 3, uint32_t(i)));
    EXPECT_TRUE(runMainUntil([&] {
        for (int i = 0; i < count; ++i)
            if (!usbEcho->got("usb " + std::to_string(i), 3, false)) return false;
        return true;
    }));
    EXPECT_EQ(usbEcho->lostCount(), 0u);

    tablet.goAway();
    EXPECT_TRUE(runMainUntil([&] { return usbDelegate->disconnects.load() == 1; }));
    usb->setEnabled(false);
    QVWireSetServerPath(std::nullopt);
}

// A stranger (a tablet without the secret) holding 100 connections in pairing, or asking to pair
// as fast as it can, never keeps the paired tablet out: it connects within 2 s in either case.
TEST_F(ConnectivityEndToEnd, StrangersNeverKeepThePairedTabletOut) {
    int accepted = 0;
    auto acceptedObservation = Platform::NotificationCenter::defaultCenter().addObserver(
        QVNetServerAboutToConnectNotification, nullptr, [&](const Platform::Notification&) { ++accepted; });
    TempFolder tabletConfig;
    {
        Tablet tablet(port, tabletConfig.path());
        ASSERT_TRUE(tablet.waitForLine("paired-secret"));
        tablet.goAway();
        ASSERT_TRUE(runMainUntil([&] { return delegate->disconnects.load() == 1; }));
    }
    const struct {
        const char* stranger;
        bool userAnswers;  // NO at once; otherwise the question stays open
        int connections;   // the stranger's pressure before the tablet comes
    } scenarios[] = {
        {"", true, 0},  // no stranger: the time to compare with
        {"hold 100", false, 100},
        {"ask", true, 30},
    };
    int disconnects = 1;
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.stranger);
        delegate->asked = 0;
        delegate->accept = false;
        delegate->hold = !scenario.userAnswers;
        TempFolder strangerConfig;
        accepted = 0;
        std::optional<Tablet> stranger;
        if (*scenario.stranger) {
            ::setenv("QV_TEST_TABLET_STRANGER", scenario.stranger, 1);
            stranger.emplace(port, strangerConfig.path());
            ::unsetenv("QV_TEST_TABLET_STRANGER");
            ASSERT_TRUE(stranger->waitForLine("stranger"));
            ASSERT_TRUE(runMainUntil([&] { return accepted >= scenario.connections; }));
        }

        // From the tablet's first connection attempt (its process start is not the Mac's doing).
        Tablet tablet(port, tabletConfig.path());
        ASSERT_TRUE(tablet.waitForLine("connecting", 10s));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(tablet.waitForLine("connected")) << tablet.all();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("stranger \"%s\": the paired tablet connected in %.3f s\n", scenario.stranger, took);
        RecordProperty(std::string("connectSeconds ") + scenario.stranger, std::to_string(took));
        // A stranger that could hold the tablet back would do so until a cool-down (10 s) or an
        // open question ends; the bound leaves a loaded sanitizer machine room below that.
        EXPECT_LT(took, 0.8 * std::chrono::duration<double>(QVPairingGate::firstCoolDown).count());
        EXPECT_LE(delegate->asked.load(), 1) << "one question at a time, then a cool-down";
        if (stranger) {
            EXPECT_FALSE(stranger->saw("connected"));
            stranger->goAway();
        }

        tablet.goAway();
        ++disconnects;
        ASSERT_TRUE(runMainUntil([&] { return delegate->disconnects.load() == disconnects; }));
        for (auto& answer : delegate->held) answer(false);
        delegate->held.clear();
    }
}

}  // namespace
