#include <QVTestSupport/LoopbackChannelPair.h>

#include <StateSystem/QVStateService.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace qv_test;
using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// Polls until done() or a real-time bound, without running any loop (received values settle on
// a receive thread).
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The server side's lane, whose sends the test can make fail while the channel stays connected.
struct RefusingDriver : QVChannelDriver {
    std::shared_ptr<LoopbackDriver> lane;
    std::atomic<bool> refuseSends{false};
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override { return refuseSends ? nullptr : lane->runTime; }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    bool isConnected() const override { return lane->isConnected(); }
};

const bool registered = QVStateProtocols::registerProtocol("QVTestStateProtocol", {"alpha", "beta"}) &&
                        QVStateProtocols::registerProtocol("QVQuietStateProtocol", {"gamma"});

// A vendable state whose properties the test sets; each change is announced.
class TestState : public QVVendableState {
public:
    explicit TestState(std::string className = "QVTestState", std::vector<std::string> names = {"alpha", "beta"})
        : QVVendableState(className, {className + "Protocol"}) {
        for (const std::string& name : names) defineKey(name, [this, name] { return Platform::BoxedValue(get(name)); });
    }
    void set(const std::string& name, std::optional<std::string> value) {
        changeValueForKey(name, [&] {
            std::lock_guard guard(lock_);
            values_[name] = std::move(value);
        });
    }
    std::optional<std::string> get(const std::string& name) const {
        std::lock_guard guard(lock_);
        auto found = values_.find(name);
        return found == values_.end() ? std::nullopt : found->second;
    }
    void trackAnalytics() override { analyticsOnMain = Platform::RunLoop::main().isCurrent() ? 1 : 2; }
    std::atomic<int> analyticsOnMain{0};

private:
    mutable std::mutex lock_;
    std::map<std::string, std::optional<std::string>> values_;
};

class StateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered);
        Platform::Clock::setShared(clock);
        QVCrashReporterLogClear();
    }
    void TearDown() override { Platform::Clock::setShared(nullptr); }

    // Lets the coalescing window pass on the virtual clock and runs what became due.
    void pump() {
        clock->advance(QVStateServiceSyncDelay);
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    }
    // The n-th message to the peer (from 1). The main loop waits on the virtual clock, so the
    // wait polls instead of running it.
    std::pair<uint8_t, Value> waitForMessage(size_t n) {
        EXPECT_TRUE(eventually([&] { return peer->received().size() >= n; })) << "message " << n << " never came";
        auto all = peer->received();
        return all.size() >= n ? all[n - 1] : std::pair<uint8_t, Value>{255, {}};
    }
    static Value sync(Dictionary u, std::optional<Dictionary> r = std::nullopt) {
        Dictionary message{{"u", Value(std::move(u))}};
        if (r) message["r"] = Value(std::move(*r));
        return Value(std::move(message));
    }
    // After a pump that must send nothing, a marker change proves no message came in between.
    void expectNothingSentThenMarker(size_t sentSoFar) {
        state->set("beta", "marker" + std::to_string(sentSoFar));
        pump();
        auto [type, plist] = waitForMessage(sentSoFar + 1);
        EXPECT_EQ(plist, sync({{"QVTestStateProtocol", Value(Dictionary{{"beta", Value("marker" + std::to_string(sentSoFar))}})}}, Dictionary{}));
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    ChannelPair pair{QVChannelState};
    std::shared_ptr<QVStateService> mac = QVService::serverServiceWithChannel<QVStateService>(pair.serverChannel);
    std::shared_ptr<RawPeer> peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    std::shared_ptr<TestState> state = std::make_shared<TestState>();
};

}  // namespace

TEST_F(StateServiceTest, TheFirstSyncAfterAConnectCarriesEveryStateWholeWithoutRemovals) {
    state->set("alpha", "a");
    auto quiet = std::make_shared<TestState>("QVQuietState", std::vector<std::string>{"gamma"});
    ASSERT_TRUE(mac->vendState(state));
    ASSERT_TRUE(mac->vendState(quiet));
    pump();  // not connected: nothing
    pair.connect();
    pump();
    EXPECT_EQ(waitForMessage(1), std::make_pair(uint8_t(QVStateServiceMessageTypeSync),
                                                      sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("a")}})},
                                                            {"QVQuietStateProtocol", Value(Dictionary{})}})));
    // The analytics pass ran on the main loop.
    EXPECT_EQ(state->analyticsOnMain, 1);
    EXPECT_EQ(quiet->analyticsOnMain, 1);
}

TEST_F(StateServiceTest, ChangesAreCoalescedAndSentAsDifferences) {
    ASSERT_TRUE(mac->vendState(state));
    state->set("alpha", "a");
    pair.connect();
    pump();
    waitForMessage(1);

    // A value that becomes absent is listed in "r"; "u" is there, empty.
    state->set("alpha", std::nullopt);
    pump();
    EXPECT_EQ(waitForMessage(2).second, sync({}, Dictionary{{"QVTestStateProtocol", Value(Array{Value("alpha")})}}));

    // Two changes inside one window: one message with the last value.
    state->set("alpha", "first");
    state->set("alpha", "second");
    pump();
    EXPECT_EQ(waitForMessage(3).second,
              sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("second")}})}}, Dictionary{}));

    // A change and its undoing inside one window: nothing.
    state->set("alpha", "third");
    state->set("alpha", "second");
    pump();
    expectNothingSentThenMarker(3);
}

// A state whose getter announces a change while the snapshot reads it (as the frontmost
// application does when it first finds one): the sync goes out, and the change is sent by the next.
TEST_F(StateServiceTest, AGetterThatAnnouncesAChangeDuringTheSnapshotAsksForTheNextSync) {
    class LazyState : public QVVendableState {
    public:
        LazyState() : QVVendableState("QVQuietState", {"QVQuietStateProtocol"}) {
            defineKey("gamma", [this] {
                if (!found_.exchange(true)) changeValueForKey("gamma", [] {});
                return Platform::BoxedValue(std::optional<std::string>("found"));
            });
        }

    private:
        std::atomic<bool> found_{false};
    };
    auto lazy = std::make_shared<LazyState>();
    ASSERT_TRUE(mac->vendState(lazy));
    pair.connect();
    pump();
    EXPECT_EQ(waitForMessage(1).second, sync({{"QVQuietStateProtocol", Value(Dictionary{{"gamma", Value("found")}})}}));
    // The announced change asked for another sync, which finds nothing new.
    ASSERT_TRUE(mac->vendState(state));
    expectNothingSentThenMarker(1);
}

TEST_F(StateServiceTest, ChangesWhileDisconnectedAreSentWholeAfterTheNextConnect) {
    ASSERT_TRUE(mac->vendState(state));
    state->set("alpha", "a");
    pair.connect();
    pump();
    waitForMessage(1);
    pair.disconnect();
    state->set("beta", "b");
    pump();
    EXPECT_EQ(peer->received().size(), 1u);
    pair.connect();
    pump();
    EXPECT_EQ(waitForMessage(2).second,
              sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("a")}, {"beta", Value("b")}})}}));
}

TEST_F(StateServiceTest, AFailedSendKeepsThePastSnapshotSoTheNextSyncRepeatsIt) {
    auto driver = std::make_shared<RefusingDriver>();
    driver->lane = pair.serverDriver;
    auto channel = QVChannel::channelWithNumberNameDriver(QVChannelState, "refusing", driver);
    mac = QVService::serverServiceWithChannel<QVStateService>(channel);
    ASSERT_TRUE(mac->vendState(state));
    pair.connect();
    QVSocketRunTime::pulseThread().performAndWait([channel] { channel->didConnect(); });
    pump();
    waitForMessage(1);
    driver->refuseSends = true;
    state->set("alpha", "lost once");
    pump();
    driver->refuseSends = false;
    state->set("beta", "b");
    pump();
    EXPECT_EQ(waitForMessage(2).second,
              sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("lost once")}, {"beta", Value("b")}})}},
                   Dictionary{}));
}

TEST_F(StateServiceTest, VendingTwiceUnderOneProtocolKeepsTheFirstState) {
    auto second = std::make_shared<TestState>();
    second->set("alpha", "second");
    state->set("alpha", "first");
    EXPECT_TRUE(mac->vendState(state));
    EXPECT_TRUE(mac->vendState(second));
    EXPECT_EQ(logCount("state(QVTestStateProtocol) exists already"), 1);
    pair.connect();
    pump();
    EXPECT_EQ(waitForMessage(1).second,
              sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("first")}})}}));

    // A state that does not adopt the protocol, or none at all, is refused.
    auto stranger = std::make_shared<TestState>("QVStrangerState");
    EXPECT_FALSE(mac->vendStateWithProtocol(stranger, QVStateProtocols::protocolForName("QVTestStateProtocol")));
    EXPECT_EQ(logCount("QVStrangerState doesnt conform to protocol: QVTestStateProtocol"), 1);
    EXPECT_FALSE(mac->vendState(nullptr));
}

// The tablet's side: the same service in the client role receives.
class StateReceiveTest : public StateServiceTest {
protected:
    void SetUp() override {
        StateServiceTest::SetUp();
        peer.reset();
        tablet = QVService::clientServiceWithChannel<QVStateService>(pair.clientChannel);
        fake = QVService::serverServiceWithChannel<RawPeer>(QVChannel::channelWithNumberNameDriver(
            QVChannelState, "fake", pair.serverDriver));
        remote = tablet->remoteStateForProtocol(QVStateProtocols::protocolForName("QVTestStateProtocol"));
        observation = remote->addObserverForKey("alpha", [this](const std::string&) {
            auto value = remote->valueForKey("alpha");
            std::lock_guard guard(seenLock);
            lastSeen = value;
            notices++;
        });
    }
    void TearDown() override {
        observation.reset();
        StateServiceTest::TearDown();
    }
    // Sends a sync message from the Mac's side by hand, then a marker, and waits for the marker.
    void receive(const Value& message) {
        ASSERT_TRUE(fake->sendPlist(message, QVStateServiceMessageTypeSync));
        static int marker = 0;
        const std::string text = "m" + std::to_string(++marker);
        ASSERT_TRUE(fake->sendPlist(sync({{"QVQuietStateProtocol", Value(Dictionary{{"gamma", Value(text)}})}}),
                                    QVStateServiceMessageTypeSync));
        auto quiet = tablet->remoteStateForProtocol(QVStateProtocols::protocolForName("QVQuietStateProtocol"));
        ASSERT_TRUE(eventually([&] { return quiet->propertyGetter("gamma") == Value(text); }));
    }

    std::shared_ptr<QVStateService> tablet;
    std::shared_ptr<RawPeer> fake;
    std::shared_ptr<QVRemoteState> remote;
    std::unique_ptr<Platform::KeyValueObservation> observation;
    std::atomic<int> notices{0};
    std::mutex seenLock;
    Platform::BoxedValue lastSeen;  // under seenLock: notices come on the receive thread
};

TEST_F(StateReceiveTest, ARemoteStateServesTheLastValuesAndForgetsRemovedOnes) {
    pair.connect();
    EXPECT_FALSE(remote->propertyGetter("alpha"));
    receive(sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("a")}, {"intruder", Value("x")}})}}));
    EXPECT_EQ(remote->propertyGetter("alpha"), Value("a"));
    EXPECT_EQ(remote->valueForKey("alpha"), Platform::BoxedValue("a"));
    EXPECT_EQ(notices, 1);
    {
        std::lock_guard guard(seenLock);
        EXPECT_EQ(lastSeen, Platform::BoxedValue("a"));  // the notice comes after the change
    }
    // Names outside the protocol are not kept.
    EXPECT_FALSE(remote->propertyGetter("intruder"));
    EXPECT_EQ(remote->description().find("intruder"), std::string::npos);

    receive(sync({}, Dictionary{{"QVTestStateProtocol", Value(Array{Value("alpha")})}}));
    EXPECT_FALSE(remote->propertyGetter("alpha"));
    EXPECT_EQ(notices, 2);
}

TEST_F(StateReceiveTest, MalformedEntriesAndUnknownProtocolsChangeNothing) {
    pair.connect();
    receive(sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("kept")}})}}));
    const std::vector<Value> malformed = {
        Value(Array{Value("u")}),
        Value(Dictionary{{"u", Value("text")}, {"r", Value(Array{})}}),
        sync({{"QVTestStateProtocol", Value(Array{Value("alpha")})}}),
        sync({}, Dictionary{{"QVTestStateProtocol", Value("alpha")}}),
        sync({}, Dictionary{{"QVTestStateProtocol", Value(Array{Value(7)})}}),
        sync({{"QVNoSuchProtocol", Value(Dictionary{{"alpha", Value("x")}})}}),
        sync({}, Dictionary{{"QVNoSuchProtocol", Value(Array{Value("alpha")})}}),
    };
    for (const Value& message : malformed) {
        SCOPED_TRACE(message.description());
        receive(message);
        EXPECT_EQ(remote->propertyGetter("alpha"), Value("kept"));
    }
    ASSERT_TRUE(fake->sendBytes({9, 9, 9}, QVStateServiceMessageTypeSync));
    ASSERT_TRUE(fake->sendPlist(sync({{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("x")}})}}), 2));
    receive(sync({}));
    EXPECT_EQ(remote->propertyGetter("alpha"), Value("kept"));
    EXPECT_EQ(notices, 1);
    // The unknown name was logged once on this connection, and once again on the next.
    EXPECT_EQ(logCount("Failure to load protocol: QVNoSuchProtocol"), 1);
    pair.disconnect();
    pair.connect();
    receive(sync({{"QVNoSuchProtocol", Value(Dictionary{})}}));
    EXPECT_EQ(logCount("Failure to load protocol: QVNoSuchProtocol"), 2);
}

// A message naming a flood of protocols: only a bounded number of names is read, with one line.
TEST_F(StateReceiveTest, AMessageNamingTooManyProtocolsIsReadOnlyInPart) {
    pair.connect();
    Dictionary updates{{"QVTestStateProtocol", Value(Dictionary{{"alpha", Value("first")}})}};
    for (int i = 0; i < 3000; ++i) updates.emplace("Z" + std::to_string(i), Value(Dictionary{}));
    QVCrashReporterLogClear();
    receive(sync(std::move(updates)));
    EXPECT_EQ(remote->propertyGetter("alpha"), Value("first"));  // sorted before the flood
    EXPECT_EQ(logCount("Sync message names 3001 protocols; only 64 are read"), 1);
    EXPECT_LE(QVCrashReporterLogLines().size(), 6u);  // and the throttled "Failure to load protocol" lines
}

TEST_F(StateReceiveTest, BothServicesKeepTheTabletsCopyInStep) {
    // The Mac's real service against the tablet's: values flow through a connect and a change.
    auto macService = QVService::serverServiceWithChannel<QVStateService>(pair.serverChannel);
    ASSERT_TRUE(macService->vendState(state));
    state->set("alpha", "one");
    pair.connect();
    pump();
    // The value changes before its notice is posted: wait for both.
    ASSERT_TRUE(eventually([&] { return remote->propertyGetter("alpha") == Value("one") && notices == 1; }));
    state->set("alpha", std::nullopt);
    pump();
    ASSERT_TRUE(eventually([&] { return !remote->propertyGetter("alpha") && notices >= 2; }));
    EXPECT_EQ(notices, 2);
}
