// The facade and the channel-2 service over a loopback lane on a virtual clock: batching, once
// events per connection and per process, the two flags, and the connect messages.
#include <QVTestSupport/LoopbackChannelPair.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <Analytics/QVAnalytics.h>
#include <Analytics/QVAnalyticsServerService.h>

#include <Platform/Base/UserDefaults.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace qv_test;
using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// The n-th message the peer received (from 1). Polls in real time without running the main
// loop: on the virtual clock a main-loop slice would wait for a post that never comes.
std::pair<uint8_t, Value> waitForMessage(const RawPeer& peer, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer.received().size() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto all = peer.received();
    EXPECT_GE(all.size(), n) << "message " << n << " never came";
    return all.size() >= n ? all[n - 1] : std::pair<uint8_t, Value>{255, {}};
}

class AnalyticsTest : public ::testing::Test {
protected:
    // Each test keeps its defaults in a folder of its own.
    void SetUp() override {
        Platform::UserDefaults::resetStandardForTesting();
        QVAnalytics::resetForTesting();
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        QVAnalytics::resetForTesting();
        Platform::UserDefaults::resetStandardForTesting();
    }

    void initialize() { QVAnalytics::initializeWithAnalyticsService(service); }

    // Connects and takes the two flag messages every connect sends: debug mode, then disabled.
    void connect(bool debugMode = false, bool disabled = false) {
        const size_t before = peer->received().size();
        pair.connect();
        EXPECT_EQ(waitForMessage(*peer, before + 1),
                  std::make_pair(uint8_t(QVAnalyticsMessageTypeDebugMode), Value(debugMode)));
        EXPECT_EQ(waitForMessage(*peer, before + 2),
                  std::make_pair(uint8_t(QVAnalyticsMessageTypeDisabled), Value(disabled)));
    }

    // Lets the posted timer start, runs the clock over the batch interval and returns the batch.
    Array nextBatch() {
        const size_t before = peer->received().size();
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        time.advance(QVAnalyticsServerService::kBatchInterval);
        auto [type, plist] = waitForMessage(*peer, before + 1);
        EXPECT_EQ(type, QVAnalyticsMessageTypeEvents);
        return plist.array() ? *plist.array() : Array{};
    }

    std::vector<std::string> recordedNames() const {
        std::vector<std::string> names;
        for (const auto& event : QVAnalytics::recordedEvents()) names.push_back(event.name);
        return names;
    }

    TempFolder configHome_;
    ScopedEnv configHomeEnv_{"XDG_CONFIG_HOME", configHome_.path().c_str()};
    VirtualTime time;
    ChannelPair pair{QVChannelAnalytics};
    std::shared_ptr<QVAnalyticsServerService> service = QVAnalyticsServerService::serviceWithChannel(pair.serverChannel);
    std::shared_ptr<RawPeer> peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
};

}  // namespace

TEST_F(AnalyticsTest, TenEventsWithinTheIntervalLeaveAsOneBatchInTrackingOrder) {
    initialize();
    connect();
    Array expected;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "Event" + std::to_string(i);
        if (i % 2) {
            QVAnalytics::trackEventAttributes(name, Dictionary{{"n", i}});
            expected.push_back(Value(Array{Value(name), Value(Dictionary{{"n", i}})}));
        } else {
            QVAnalytics::trackEventAttributes(name);
            expected.push_back(Value(Array{Value(name)}));
        }
    }
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    time.advance(QVAnalyticsServerService::kBatchInterval - std::chrono::milliseconds(1));
    EXPECT_TRUE(service->sendTimerRunning());
    EXPECT_EQ(peer->received().size(), 2u);
    time.advance(std::chrono::milliseconds(1));
    auto [type, batch] = waitForMessage(*peer, 3);
    EXPECT_EQ(type, QVAnalyticsMessageTypeEvents);
    EXPECT_EQ(batch, Value(expected));
    EXPECT_FALSE(service->sendTimerRunning());
    EXPECT_EQ(recordedNames().size(), 10u);
}

TEST_F(AnalyticsTest, OnceEventsReachTheTabletOncePerConnectionAndTheReporterOncePerProcess) {
    initialize();
    // Disconnected: dropped and not remembered.
    QVAnalytics::trackOnceEventAttributesIdentifier("MacApp:x", Dictionary{{"version", "1"}}, "MacApp:x");
    EXPECT_TRUE(recordedNames().empty());
    EXPECT_FALSE(service->sendTimerRunning());

    connect();
    for (int i = 0; i < 3; ++i)
        QVAnalytics::trackOnceEventAttributesIdentifier("MacApp:x", Dictionary{{"version", "1"}}, "MacApp:x");
    QVAnalytics::trackEventAttributes("Plain");
    const Value once(Array{Value("MacApp:x"), Value(Dictionary{{"version", "1"}})});
    EXPECT_EQ(Value(nextBatch()), Value(Array{once, Value(Array{Value("Plain")})}));

    pair.disconnect();
    connect();
    QVAnalytics::trackOnceEventAttributesIdentifier("MacApp:x", Dictionary{{"version", "1"}}, "MacApp:x");
    EXPECT_EQ(Value(nextBatch()), Value(Array{once}));
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"MacApp:x", "Plain"}));
}

TEST_F(AnalyticsTest, FlagsDecideWhoGetsEvents) {
    struct Case {
        bool disabled, debugMode, tabletGets, reporterGets;
    } cases[] = {{false, false, true, true}, {true, true, true, false}, {true, false, false, false},
                 {false, true, true, true}};
    initialize();
    connect();
    size_t messages = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << " debug " << c.debugMode);
        QVAnalytics::clearRecordedEvents();
        QVAnalytics::setDisabled(c.disabled);
        QVAnalytics::setDebugMode(c.debugMode);
        // Each setter sends its flag at once while connected.
        EXPECT_EQ(waitForMessage(*peer, messages + 1), std::make_pair(uint8_t(2), Value(c.disabled)));
        EXPECT_EQ(waitForMessage(*peer, messages + 2), std::make_pair(uint8_t(3), Value(c.debugMode)));
        messages += 2;
        EXPECT_EQ(QVAnalytics::isDisabled(), c.disabled);
        EXPECT_EQ(QVAnalytics::isDebugMode(), c.debugMode);
        EXPECT_EQ(Platform::UserDefaults::standard().boolForKey(QVAnalyticsDisabledKey), c.disabled);
        EXPECT_EQ(Platform::UserDefaults::standard().boolForKey(QVAnalyticsDebugModeKey), c.debugMode);

        QVAnalytics::trackEventAttributes("Flagged");
        EXPECT_EQ(service->sendTimerRunning(), c.tabletGets);
        if (c.tabletGets) {
            EXPECT_EQ(Value(nextBatch()), Value(Array{Value(Array{Value("Flagged")})}));
            ++messages;
        }
        EXPECT_EQ(recordedNames().size(), c.reporterGets ? 1u : 0u);
    }
}

TEST_F(AnalyticsTest, StoredFlagsAreAppliedAtBootAndSentOnEveryConnect) {
    Platform::UserDefaults::standard().setObjectForKey(Value(true), QVAnalyticsDisabledKey);
    Platform::UserDefaults::standard().setObjectForKey(Value(true), QVAnalyticsDebugModeKey);
    QVAnalytics::resetForTesting();
    EXPECT_FALSE(QVAnalytics::isDebugMode());  // no service yet
    initialize();
    EXPECT_TRUE(service->isDisabled());
    EXPECT_TRUE(QVAnalytics::isDebugMode());
    connect(true, true);
    pair.disconnect();
    connect(true, true);
}

TEST_F(AnalyticsTest, ABatchDueWhileDisconnectedIsDroppedAndTheNextEventStartsANewInterval) {
    initialize();
    connect();
    QVAnalytics::trackEventAttributes("Lost");
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    pair.disconnect();
    time.advance(QVAnalyticsServerService::kBatchInterval);
    EXPECT_FALSE(service->sendTimerRunning());
    QVAnalytics::trackEventAttributes("WhileAway");  // not connected: dropped
    EXPECT_FALSE(service->sendTimerRunning());
    EXPECT_EQ(logCount("(Not Connected) dropping event: WhileAway"), 1);

    connect();
    QVAnalytics::trackEventAttributes("Next");
    EXPECT_TRUE(service->sendTimerRunning());
    EXPECT_EQ(Value(nextBatch()), Value(Array{Value(Array{Value("Next")})}));
    EXPECT_EQ(peer->received().size(), 5u);
}

// Before the boot (the first-time flow's panes) there is no service yet: no fault, said once.
TEST_F(AnalyticsTest, WithoutAServiceOnlyTheReporterHearsAndTheGapIsSaidOnceAtInfo) {
    QVAnalytics::trackEventAttributes("Early");
    QVAnalytics::trackEventAttributes("Earlier");
    EXPECT_EQ((recordedNames()), (std::vector<std::string>{"Early", "Earlier"}));
    EXPECT_EQ(logCount("No analytics service before the boot: events go to the usage reporter only"), 1);
    EXPECT_EQ(logCount("_service is nil"), 0);
    EXPECT_FALSE(QVAnalytics::isConnected());
}

TEST_F(AnalyticsTest, TheDebugLineIsOneMessageNeverAFormat) {
    EXPECT_EQ(QVAnalyticsDebugLine("Name", std::nullopt, false), "ANALYTICS[TRAK] Name");
    EXPECT_EQ(QVAnalyticsDebugLine("Name", Dictionary{{"k", "v"}}, true), "ANALYTICS[ONCE] Name:{ k = v;}");
    initialize();
    QVAnalytics::setDebugMode(true);
    testing::internal::CaptureStdout();
    QVAnalytics::trackEventAttributes("Odd %s %@ name", Dictionary{{"a", "%n"}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ANALYTICS[TRAK] Odd %s %@ name:{ a = \"%n\";}"), std::string::npos) << out;
}

TEST_F(AnalyticsTest, WhatTheTabletSendsOnTheChannelIsIgnored) {
    initialize();
    connect();
    ASSERT_TRUE(peer->sendPlist(Value("hello"), 1));
    ASSERT_TRUE(peer->sendBytes({1, 2, 3}, 9));
    QVAnalytics::trackEventAttributes("After");
    EXPECT_EQ(Value(nextBatch()), Value(Array{Value(Array{Value("After")})}));
    EXPECT_EQ(logCount("unhandled 1 stream messages of type: 1"), 0);
}
