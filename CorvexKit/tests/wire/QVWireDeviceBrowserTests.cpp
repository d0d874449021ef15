#include "WireTestSupport.h"

#include <optional>

using Platform::Plist::Dictionary;
using Bytes = QVFakeUsbMuxDaemon::Bytes;

namespace {

struct Browsing {
    std::shared_ptr<QVWireDeviceBrowser> browser = QVWireDeviceBrowser::create();
    std::shared_ptr<RecordingBrowserDelegate> delegate = std::make_shared<RecordingBrowserDelegate>();

    explicit Browsing(double timeout) {
        browser->setDelegate(delegate);
        browser->searchForDevicesWithTimeout(timeout);
    }
};

}  // namespace

TEST_F(WireTest, ListenIsByteExactAndReportsAttachedAndDetachedDevices) {
    daemon.attachDevice(1, {{"SerialNumber", "one"}});
    daemon.attachDevice(2, {{"SerialNumber", "two"}});
    Browsing b(5.0);
    ASSERT_TRUE(runUntil([&] { return b.delegate->count("found:") == 2; }));

    ASSERT_EQ(daemon.receivedPackets().size(), 1u);
    const auto xml = Platform::Plist::writeXML(
        Dictionary{{"MessageType", "Listen"}, {"ProgName", "QVWire"}, {"ClientVersionString", "1"}});
    const Bytes payload(xml->begin(), xml->end());
    EXPECT_EQ(daemon.receivedPackets()[0].bytes,
              QVFakeUsbMuxDaemon::envelope(static_cast<uint32_t>(16 + payload.size()), 1, 8, 0, payload));

    EXPECT_EQ(b.delegate->found[2], (Dictionary{{"SerialNumber", "two"}}));
    const auto attached = b.browser->attachedDevices();
    ASSERT_EQ(attached.size(), 2u);
    EXPECT_EQ(attached.at(1), (Dictionary{{"SerialNumber", "one"}}));

    daemon.attachDevice(3, {});
    daemon.detachDevice(1);
    ASSERT_TRUE(runUntil([&] { return b.delegate->count("removed:") == 1; }));
    EXPECT_EQ(b.delegate->events,
              (std::vector<std::string>{"willSearch", "found:1", "found:2", "found:3", "removed:1"}));
    EXPECT_EQ(b.browser->attachedDevices().count(1), 0u);
    EXPECT_EQ(b.browser->attachedDevices().size(), 2u);

    b.browser->stop();
    EXPECT_FALSE(b.browser->isSearching());
    EXPECT_EQ(b.delegate->events.back(), "didStop");
}

TEST_F(WireTest, RefusedListenEndsTheSearchAndTheNextSearchFindsTheDevice) {
    daemon.attachDevice(4, {});
    daemon.answerNextListenWith(1);
    std::optional<Browsing> refused;
    {
        ScopedFreshLogWindow window;
        LogCapture log;
        refused.emplace(5.0);
        ASSERT_TRUE(waitUntil([&] { return !refused->browser->isSearching(); }));
        EXPECT_EQ(logLinesContaining("invalid response to listen: "), 1);
    }
    Platform::RunLoop::main().runFor(50ms);
    EXPECT_EQ(refused->delegate->events, std::vector<std::string>{"willSearch"});
    Browsing next(5.0);
    ASSERT_TRUE(runUntil([&] { return next.delegate->count("found:4") == 1; }));
}

TEST_F(WireTest, WithoutADaemonTheSearchEndsAfterTheConnectFailureAlone) {
    QVWireSetServerPath((folder.path() / "no-daemon").string());
    ScopedFreshLogWindow window;
    LogCapture log;
    Browsing b(5.0);
    ASSERT_TRUE(waitUntil([&] { return !b.browser->isSearching(); }));
    EXPECT_EQ(logLinesContaining("connect() failed err:"), 1);
    EXPECT_EQ(logLinesContaining("Send data packet failed"), 0);
    EXPECT_EQ(logLinesContaining("invalid response to listen"), 0);
    EXPECT_TRUE(daemon.receivedPackets().empty());
}

TEST_F(WireTest, MalformedEventsEndTheSearchWithoutReports) {
    const auto event = [](const Dictionary& d) { return QVFakeUsbMuxDaemon::packet(d); };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"Attached without DeviceID", event({{"MessageType", "Attached"}, {"Properties", Dictionary{}}})},
        {"Attached with text DeviceID",
         event({{"MessageType", "Attached"}, {"DeviceID", "7"}, {"Properties", Dictionary{}}})},
        {"Attached without Properties", event({{"MessageType", "Attached"}, {"DeviceID", 7}})},
        {"Attached with array Properties",
         event({{"MessageType", "Attached"}, {"DeviceID", 7}, {"Properties", Platform::Plist::Array{}}})},
        {"Detached without DeviceID", event({{"MessageType", "Detached"}})},
        {"unknown message type", event({{"MessageType", "Paired"}, {"DeviceID", 7}})},
        {"no message type", event({{"DeviceID", 7}})},
        {"bad protocol", QVFakeUsbMuxDaemon::envelope(16, 5, 8, 0, {})},
        {"length near 4 GiB", QVFakeUsbMuxDaemon::envelope(0xFFFFFFFFu, 1, 8, 0, {})},
    };
    for (const auto& c : cases) {
        Browsing b(5.0);
        ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 1; })) << c.name;
        daemon.sendToListeners(c.bytes);
        EXPECT_TRUE(runUntil([&] { return !b.browser->isSearching(); })) << c.name;
        Platform::RunLoop::main().runFor(20ms);
        EXPECT_EQ(b.delegate->events, std::vector<std::string>{"willSearch"}) << c.name;
        EXPECT_TRUE(b.browser->attachedDevices().empty()) << c.name;
        // The browser's connection is gone before the next case listens.
        ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 0; })) << c.name;
    }
}

TEST_F(WireTest, ListenReplyWithoutNumberIsRefused) {
    daemon.attachDevice(4, {});
    daemon.replaceNextReplyWith(QVFakeUsbMuxDaemon::packet(Dictionary{{"MessageType", "Result"}}));
    Browsing b(5.0);
    ASSERT_TRUE(runUntil([&] { return !b.browser->isSearching(); }));
    Platform::RunLoop::main().runFor(20ms);
    EXPECT_EQ(b.delegate->count("found:"), 0);
}

TEST_F(WireTest, SearchEndsAfterTimeoutWithoutEventsAndRefusesToStartTwice) {
    LogCapture log;
    Browsing b(0.3);
    b.browser->searchForDevicesWithTimeout(0.3);
    EXPECT_EQ(log.count("already started"), 1);
    ASSERT_TRUE(runUntil([&] { return !b.browser->isSearching(); }));
    // A loop that ended on its own is left alone by stop().
    b.browser->stop();
    EXPECT_EQ(b.delegate->events, std::vector<std::string>{"willSearch"});
    // Once finished it may search again.
    daemon.attachDevice(6, {});
    b.browser->searchForDevicesWithTimeout(5.0);
    ASSERT_TRUE(runUntil([&] { return b.delegate->count("found:6") == 1; }));
}

TEST_F(WireTest, StopWakesABlockedSearchAndDropsQueuedReports) {
    Browsing b(60.0);
    ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 1; }));
    daemon.attachDevice(8, {});
    // The report is queued on the main loop, which has not run yet.
    for (int i = 0; i < 500 && b.browser->attachedDevices().empty(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(b.browser->attachedDevices().size(), 1u);
    b.browser->stop();
    EXPECT_FALSE(b.browser->isSearching());
    Platform::RunLoop::main().runFor(20ms);
    EXPECT_EQ(b.delegate->events, (std::vector<std::string>{"willSearch", "didStop"}));
    ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 0; }));
}

TEST_F(WireTest, DestroyingASearchingBrowserEndsItsThread) {
    auto delegate = std::make_shared<RecordingBrowserDelegate>();
    {
        auto browser = QVWireDeviceBrowser::create();
        browser->setDelegate(delegate);
        browser->searchForDevicesWithTimeout(60.0);
        ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 1; }));
        daemon.attachDevice(8, {});
        for (int i = 0; i < 500 && browser->attachedDevices().empty(); ++i) std::this_thread::sleep_for(2ms);
    }
    Platform::RunLoop::main().runFor(20ms);
    EXPECT_EQ(delegate->count("found:"), 0);
    ASSERT_TRUE(runUntil([&] { return daemon.listenerCount() == 0; }));
}

TEST_F(WireTest, DeviceTableIsBounded) {
    const int64_t devices = static_cast<int64_t>(QVWireDeviceBrowser::maxAttachedDevices) + 6;
    for (int64_t id = 1; id <= devices; ++id) daemon.attachDevice(id, {});
    Browsing b(0.5);
    ASSERT_TRUE(runUntil([&] { return !b.browser->isSearching(); }));
    Platform::RunLoop::main().runFor(20ms);
    EXPECT_EQ(b.browser->attachedDevices().size(), QVWireDeviceBrowser::maxAttachedDevices);
    EXPECT_EQ(b.delegate->count("found:"), static_cast<int>(QVWireDeviceBrowser::maxAttachedDevices));
}

TEST_F(WireTest, SearchAfterTheDaemonComesBackFindsTheDeviceAgain) {
    daemon.attachDevice(2, {});
    Browsing first(5.0);
    ASSERT_TRUE(runUntil([&] { return first.delegate->count("found:2") == 1; }));
    daemon.stop();
    ASSERT_TRUE(runUntil([&] { return !first.browser->isSearching(); }));
    {
        // While the daemon is away a search ends at once.
        Browsing away(5.0);
        ASSERT_TRUE(runUntil([&] { return !away.browser->isSearching(); }));
    }
    ASSERT_TRUE(daemon.start());
    Browsing again(5.0);
    ASSERT_TRUE(runUntil([&] { return again.delegate->count("found:2") == 1; }));
}
