// The runtime service against a raw peer and against a second service playing the tablet, over
// loopback channels, with the coalescing window on a virtual clock.
#include "ServiceTestSupport.h"

#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace service_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<XRGlobal> newTree() {
    return QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
}

class RuntimeServiceTest : public ::testing::Test {
protected:
    VirtualTime time;
    Link link;
    std::shared_ptr<XRGlobal> mac = newTree();
    std::shared_ptr<QVRuntimeService> service = QVRuntimeService::serverServiceWithChannelSystem(link.serverChannel, mac);
    std::shared_ptr<RawPeer> peer = QVService::clientServiceWithChannel<RawPeer>(link.clientChannel);

    void connect() {
        link.setConnected(true);
        ASSERT_TRUE(waitFor([&] { return peer->ofType(1).size() == 1; }));
    }
    void peerInit(Dictionary g) {
        ASSERT_TRUE(peer->sendPlist(1, runtimeMessage(std::move(g))));
        ASSERT_TRUE(waitFor([&] { return service->didReceiveInit(); }));
    }
    void connectAndInit(Dictionary g = at({"user", "name"}, Value("Ann"))) {
        connect();
        peerInit(std::move(g));
        window();
        peer->clear();
    }
    // One coalescing window passes, and whatever it sent lands.
    void window() {
        time.advance(QVRuntimeService::syncInterval);
        settle();
    }
    // Waits until the peer holds n messages of the type (extras would land in a settle after).
    void waitCount(uint8_t type, size_t n) {
        EXPECT_TRUE(waitFor([&] { return peer->ofType(type).size() >= n; }));
        settle();
    }
    // Sends a message of the type and waits until the service has handled it.
    void sendHandled(uint8_t type, Value message) {
        const uint64_t before = service->handledMessageCount();
        ASSERT_TRUE(peer->sendPlist(type, std::move(message)));
        ASSERT_TRUE(waitFor([&] { return service->handledMessageCount() > before; }));
    }
    void sendDiff(Dictionary g) { sendHandled(2, runtimeMessage(std::move(g))); }
    Value diffG(size_t index = 0) {
        auto diffs = peer->ofType(2);
        EXPECT_GT(diffs.size(), index);
        if (diffs.size() <= index || !diffs[index].plist) return Value();
        const Value* g = diffs[index].plist->find("G");
        return g ? *g : Value();
    }
};

}  // namespace

// One init each way, each with only its sender's values; with no change afterwards no diff.
TEST_F(RuntimeServiceTest, InitHoldsOnlyTheSendersTruthAndNoChangeSendsNothing) {
    connect();
    const auto init = peer->ofType(1).at(0).plist;
    ASSERT_TRUE(init && init->isDictionary());
    const Value* version = init->find("RuntimeServiceVersion");
    ASSERT_TRUE(version && version->isInteger());
    EXPECT_EQ(version->uint64Value(), 1u);
    EXPECT_EQ(init->dictionary()->size(), 2u);
    EXPECT_EQ(*init->find("G"), Value(*networkPlistRepresentationForPropertyTruth(*mac, 2)));
    EXPECT_TRUE(find(*init, {"G", "battery", "serverBatteryLevel"}));
    EXPECT_FALSE(find(*init, {"G", "battery", "clientBatteryLevel"}));
    EXPECT_FALSE(find(*init, {"G", "connectivity", "enabled"}));  // private
    EXPECT_FALSE(find(*init, {"G", "user"}));                      // tablet-owned only

    peerInit(at({"user", "name"}, Value("Ann")));
    EXPECT_EQ(mac->user()->name()->value(), std::optional<std::string>("Ann"));
    for (int i = 0; i < 3; ++i) window();
    EXPECT_EQ(peer->count(), 1u);
}

// A Mac change made between the two inits goes out right after the tablet's init.
TEST_F(RuntimeServiceTest, ChangeBetweenInitsLeavesAfterThePeersInit) {
    connect();
    mac->video()->computeMode()->setValue(2);
    window();
    EXPECT_EQ(peer->count(), 1u);
    peerInit({});
    window();
    waitCount(3, 1);
    ASSERT_EQ(peer->ofType(2).size(), 1u);
    EXPECT_EQ(diffG(), Value(at({"video", "computeMode"}, Value(int64_t(2)))));
    ASSERT_EQ(peer->ofType(3).size(), 1u);
    EXPECT_EQ(peer->ofType(3)[0].plist, Value(service->remoteSystemState()));
    EXPECT_EQ(*find(*peer->ofType(3)[0].plist, {"video", "computeMode"}), Value(int64_t(2)));
}

// Ten changes within 20 ms make one diff and one verify; steady changes at most one per window.
TEST_F(RuntimeServiceTest, ChangesAreCoalescedIntoOneDiffPerWindow) {
    connectAndInit();
    for (int i = 1; i <= 10; ++i) {
        mac->video()->manualRateControlMeteredThroughput()->setValue(3000 + i);
        time.advance(2ms);
    }
    settle();
    EXPECT_EQ(peer->count(), 0u);
    window();
    waitCount(3, 1);
    EXPECT_EQ(peer->ofType(2).size(), 1u);
    EXPECT_EQ(peer->ofType(3).size(), 1u);
    EXPECT_EQ(diffG(), Value(at({"video", "manualRateControlMeteredThroughput"}, Value(int64_t(3010)))));

    peer->clear();
    const auto span = 20 * QVRuntimeService::syncInterval;
    for (auto elapsed = 0ns; elapsed < span; elapsed += 5ms) {
        mac->video()->manualRateControlMeteredThroughput()->setValue(int64_t(elapsed.count() / 1000));
        time.advance(5ms);
        settle(2ms);
    }
    window();
    settle(300ms);
    EXPECT_LE(peer->ofType(2).size(), 21u);
    EXPECT_GE(peer->ofType(2).size(), 19u);
}

// nil travels as an empty data object; private properties are in no message.
TEST_F(RuntimeServiceTest, NilIsEmptyDataAndPrivateNeverLeaves) {
    connectAndInit();
    mac->connectivity()->connected()->setValue(true);
    mac->connectivity()->officeMode()->setValue(true);
    window();
    EXPECT_EQ(peer->count(), 0u);
    mac->wicket()->screenIdentifier()->setValue(std::string("screen-1"));
    window();
    waitCount(3, 1);
    mac->wicket()->screenIdentifier()->setValue(std::nullopt);
    window();
    waitCount(2, 2);
    ASSERT_EQ(peer->ofType(2).size(), 2u);
    EXPECT_EQ(diffG(1), Value(at({"wicket", "screenIdentifier"}, Value(Platform::Plist::Data{}))));
    for (const auto& m : peer->messages()) EXPECT_FALSE(m.plist && find(*m.plist, {"G", "connectivity"}));
}

// A reconnect rebuilds the mirror and sends a new init; diffs wait for the peer's new init.
TEST_F(RuntimeServiceTest, ReconnectRebuildsTheMirrorAndWaitsForTheNewInit) {
    connectAndInit();
    link.setConnected(false);
    ASSERT_TRUE(waitFor([&] { return !service->didReceiveInit(); }));
    mac->video()->computeMode()->setValue(3);
    window();
    EXPECT_EQ(peer->count(), 0u);
    link.setConnected(true);
    ASSERT_TRUE(waitFor([&] { return peer->ofType(1).size() == 1; }));
    EXPECT_EQ(*find(*peer->ofType(1)[0].plist, {"G", "video", "computeMode"}), Value(int64_t(3)));
    EXPECT_EQ(Value(service->remoteSystemState()), Value(*networkPlistRepresentationForPropertyTruth(*mac, 0)));
    mac->video()->computeMode()->setValue(1);
    window();
    EXPECT_EQ(peer->ofType(2).size(), 0u);
    peerInit({});
    window();
    waitCount(2, 1);
    EXPECT_EQ(diffG(), Value(at({"video", "computeMode"}, Value(int64_t(1)))));
}

// A verify equal to the mirror does nothing; a differing one logs and syncs.
TEST_F(RuntimeServiceTest, VerifyMismatchLogsAndSyncs) {
    connectAndInit();
    LogLines log;
    sendHandled(3, Value(service->remoteSystemState()));
    window();
    EXPECT_EQ(log.count("peer states are not in sync"), 0);
    EXPECT_EQ(peer->count(), 0u);

    sendHandled(3, Value(at({"video", "computeMode"}, Value(int64_t(7)))));
    EXPECT_EQ(log.count("peer states are not in sync"), 1);
    window();
    // The mirror still says the peer has the Mac's value, so the sync finds nothing to send.
    EXPECT_EQ(peer->ofType(2).size(), 0u);
}

// The Mac applies the tablet's setting and the launch request only; its own values go back.
TEST_F(RuntimeServiceTest, ReceiptAppliesOnlyWhatThePeerMayWrite) {
    connectAndInit();
    Dictionary g = at({"drawing", "hideCursorEnabled"}, Value(true));
    g["video"] = Value(at({"computeMode"}, Value(int64_t(3))));
    g["connectivity"] = Value(at({"officeMode"}, Value(true)));
    (*g["drawing"].dictionary())["pressure"] = Value(at({"pressureCurveRepository"}, Value(Array{})));
    g["workspace"] = Value(at({"dockMac", "launchAppRequest", "path"}, Value("/Applications/Paint.app")));
    const auto repository = mac->drawing()->pressure()->pressureCurveRepository()->plistValue();
    sendDiff(g);
    EXPECT_TRUE(mac->drawing()->hideCursorEnabled()->value());
    EXPECT_EQ(mac->workspace()->dockMac()->launchAppRequest()->path()->value(),
              std::optional<std::string>("/Applications/Paint.app"));
    EXPECT_EQ(mac->video()->computeMode()->value(), 0);
    EXPECT_FALSE(mac->connectivity()->officeMode()->value());
    EXPECT_EQ(mac->drawing()->pressure()->pressureCurveRepository()->plistValue(), repository);
    window();
    waitCount(3, 1);
    ASSERT_EQ(peer->ofType(2).size(), 1u);
    const Value back = diffG();
    EXPECT_EQ(*find(back, {"video", "computeMode"}), Value(int64_t(0)));
    // The built-in curves are read-only on both sides and the tablet's: never pushed to it.
    EXPECT_FALSE(find(back, {"drawing", "pressure", "pressureCurveRepository"}));
    EXPECT_FALSE(find(back, {"drawing", "hideCursorEnabled"}));
    EXPECT_FALSE(find(back, {"workspace"}));
    EXPECT_FALSE(find(back, {"connectivity"}));
}

// Whatever a peer sends for the Mac's read-only built-in curves (nil, other curves, an empty list,
// a value of another kind) changes nothing here and is never answered: the link stays quiet.
TEST_F(RuntimeServiceTest, PeerCurvesOfAnyKindAreNeverAnswered) {
    const std::vector<std::string> path = {"drawing", "pressure", "pressureCurveRepository"};
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"nil", Value(Platform::Plist::Data{})},
        {"other curves", Value(Array{Value(Dictionary{{"label", Value("Mine")}, {"dataPoints", Value(Array{Value("{0, 0}"), Value("{1, 1}")})}})})},
        {"an empty list", Value(Array{})},
        {"a string", Value("curves")},
        {"a dictionary", Value(Dictionary{{"0", Value(1)}})},
        {"one data value", Value(Platform::Plist::Data{1, 2})},
    };
    const auto repository = mac->drawing()->pressure()->pressureCurveRepository()->plistValue();
    ASSERT_TRUE(repository && repository->array() && repository->array()->size() == 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->clear();
        link.setConnected(false);
        ASSERT_TRUE(waitFor([&] { return !service->didReceiveInit(); }));
        LogLines log;
        connect();
        peerInit(at(path, c.value));
        // The peer's verify holds what it has; a diff of it (as after a local change) too.
        sendDiff(at(path, c.value));
        sendHandled(3, Value(at(path, c.value)));
        for (int i = 0; i < 5; ++i) window();
        EXPECT_EQ(mac->drawing()->pressure()->pressureCurveRepository()->plistValue(), repository);
        EXPECT_EQ(peer->ofType(2).size(), 0u);
        EXPECT_EQ(peer->ofType(3).size(), 0u);
        EXPECT_EQ(log.count("peer states are not in sync"), 0);
    }
}

namespace {

// Binary list of an array holding `outer` references to an array of `inner` references to one
// integer: tens of kilobytes that would expand to outer × inner objects.
std::vector<uint8_t> amplifiedList(uint16_t outer, uint16_t inner) {
    std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    auto array = [&](uint16_t count, uint8_t ref) {
        offsets.push_back(bytes.size());
        bytes.push_back(0xAF);
        bytes.push_back(0x11);
        bytes.push_back(uint8_t(count >> 8));
        bytes.push_back(uint8_t(count));
        bytes.insert(bytes.end(), count, ref);
    };
    array(outer, 1);
    array(inner, 2);
    offsets.push_back(bytes.size());
    bytes.push_back(0x10);
    bytes.push_back(7);
    const uint64_t table = bytes.size();
    for (auto offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(offset >> shift));
    }
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 4;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = uint8_t(offsets.size());
    for (int i = 0; i < 8; ++i) trailer[31 - i] = uint8_t(table >> (8 * i));
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

}  // namespace

// Each malformed message is one line and changes nothing; a later change still syncs.
TEST_F(RuntimeServiceTest, MalformedMessagesAreOneLineEachAndChangeNothing) {
    connectAndInit();
    struct Case {
        const char* name;
        std::function<bool(RawPeer&)> send;
    };
    const std::vector<Case> cases = {
        {"not a list", [](RawPeer& p) { return p.sendBytes(2, {1, 2, 3, 4, 5, 6, 7, 8}); }},
        {"not a dictionary", [](RawPeer& p) { return p.sendPlist(2, Value(Array{Value(1)})); }},
        {"type 4", [](RawPeer& p) { return p.sendPlist(4, runtimeMessage(at({"user", "name"}, Value("Bo")))); }},
        {"G of the wrong kind",
         [](RawPeer& p) {
             return p.sendPlist(2, Value(Dictionary{{"RuntimeServiceVersion", Value(1)}, {"G", Value("x")}}));
         }},
        {"subsystem of the wrong kind", [](RawPeer& p) { return p.sendPlist(2, runtimeMessage({{"user", Value(5)}})); }},
        {"wrong-class value",
         [](RawPeer& p) { return p.sendPlist(2, runtimeMessage(at({"drawing", "hideCursorEnabled"}, Value("yes")))); }},
        {"amplified list", [](RawPeer& p) { return p.sendListBytes(2, amplifiedList(30000, 30000)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = mac->plistValue();
        const auto mirror = service->remoteSystemState();
        LogLines log;
        ASSERT_TRUE(c.send(*peer));
        EXPECT_TRUE(waitFor([&] { return log.size() >= 1; }));
        window();
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(mac->plistValue(), tree);
        EXPECT_EQ(Value(service->remoteSystemState()), Value(mirror));
        EXPECT_EQ(peer->count(), 0u);
    }
    mac->video()->computeMode()->setValue(2);
    window();
    waitCount(2, 1);
    EXPECT_EQ(diffG(), Value(at({"video", "computeMode"}, Value(int64_t(2)))));
}

// Entries that name nothing here cost one summary line per message, and the walk of a message
// stops after a bounded number of them; known entries before the cut still apply.
TEST_F(RuntimeServiceTest, UnknownEntriesAreBoundedAndSummedUpInOneLinePerMessage) {
    connectAndInit();
    Dictionary flood = at({"user", "name"}, Value("Cy"));
    for (int i = 0; i < 1500; ++i) {
        flood.emplace("a" + std::to_string(i), Value(int64_t(i)));  // before "user"
        flood.emplace("z" + std::to_string(i), Value(int64_t(i)));  // after it
    }
    LogLines log;
    sendDiff(flood);
    EXPECT_EQ(log.count("Ignored 256 unknown runtime entries, the first: a0, and the rest of the message"), 1);
    EXPECT_LE(log.size(), 2u);  // the summary, and at most the received-diff line
    EXPECT_EQ(mac->user()->name()->value(), std::optional<std::string>("Ann"));  // after the cut

    // A few unknown entries: every known entry applies, one line names the first unknown.
    Dictionary few = at({"user", "name"}, Value("Di"));
    few.emplace("aaNew", Value(1));
    few.emplace("zzNew", Value(2));
    LogLines again;
    sendDiff(few);
    EXPECT_EQ(mac->user()->name()->value(), std::optional<std::string>("Di"));
    EXPECT_EQ(again.count("Ignored 2 unknown runtime entries, the first: aaNew"), 1);
}

// A flood of diffs: at most 16 wait for the sync queue while it does not run (the receive thread
// waits for room), and every one is applied, in order.
TEST_F(RuntimeServiceTest, AFloodOfDiffsWaitsInTheLaneAndIsAppliedInOrderInTurns) {
    connectAndInit();
    const uint64_t before = service->handledMessageCount();
    constexpr int kDiffs = 60;
    for (int i = 0; i < kDiffs; ++i)
        ASSERT_TRUE(peer->sendPlist(2, runtimeMessage(at({"user", "name"}, Value("N" + std::to_string(i))))));
    const auto waitingReaches = [&](size_t n, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (service->waitingReceivedCount() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    ASSERT_TRUE(waitingReaches(QVRuntimeServiceMaxWaitingMessages, 10s));
    EXPECT_FALSE(waitingReaches(QVRuntimeServiceMaxWaitingMessages + 1, 300ms));
    EXPECT_EQ(service->handledMessageCount(), before);
    ASSERT_TRUE(waitFor([&] { return service->handledMessageCount() == before + kDiffs; }));
    EXPECT_EQ(mac->user()->name()->value(), std::optional<std::string>("N" + std::to_string(kDiffs - 1)));
}

namespace {

// A text of n characters that compresses well.
std::string longText(size_t n, char seed) {
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i * 7 + seed) % 26);
    return text;
}

}  // namespace

// Mac and tablet services over one link.
class RuntimeSyncPairTest : public ::testing::Test {
protected:
    VirtualTime time;
    Link link;
    std::shared_ptr<XRGlobal> mac = newTree();
    std::shared_ptr<XRGlobal> tablet = newTree();
    std::shared_ptr<QVRuntimeService> macService =
        QVRuntimeService::serverServiceWithChannelSystem(link.serverChannel, mac);
    std::shared_ptr<QVRuntimeService> tabletService =
        QVRuntimeService::clientServiceWithChannelSystem(link.clientChannel, tablet);

    void connect() {
        link.setConnected(true);
        ASSERT_TRUE(waitFor([&] { return macService->didReceiveInit() && tabletService->didReceiveInit(); }));
    }
    void windows(int n) {
        for (int i = 0; i < n; ++i) {
            time.advance(QVRuntimeService::syncInterval);
            settle(20ms);
        }
    }
    // Windows pass until done(), for at most 20 s of real time: sync needs a few round trips,
    // each in real time, which a loaded machine can stretch.
    bool windowsUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) windows(1);
        return done();
    }
};

// Concurrent writes of one Mac setting on both sides end on the Mac's value on both.
TEST_F(RuntimeSyncPairTest, ConcurrentWritesOfAMacSettingSettleOnTheMacsValue) {
    connect();
    windows(2);
    mac->video()->rateControlMode()->setValue(1);
    tablet->video()->rateControlMode()->setValue(3);
    tablet->drawing()->hideCursorEnabled()->setValue(true);
    EXPECT_TRUE(windowsUntil([&] {
        return tablet->video()->rateControlMode()->value() == 1 && mac->drawing()->hideCursorEnabled()->value();
    }));
    windows(3);
    EXPECT_EQ(mac->video()->rateControlMode()->value(), 1);
    EXPECT_EQ(tablet->video()->rateControlMode()->value(), 1);
    EXPECT_TRUE(mac->drawing()->hideCursorEnabled()->value());
}

// An init beyond one message's limit arrives whole in several messages; a single property too
// large is refused with its size and stays out of the mirror.
TEST_F(RuntimeSyncPairTest, LargeMessagesAreSplitAndOversizedPropertiesRefused) {
    mac->wicket()->screenIdentifier()->setValue(longText(30000, 1));
    mac->workspace()->frontmostApp()->path()->setValue(longText(30000, 2));
    mac->workspace()->frontmostApp()->localizedName()->setValue(longText(30000, 3));
    connect();
    EXPECT_TRUE(windowsUntil([&] {
        return tablet->workspace()->frontmostApp()->localizedName()->value() ==
                   mac->workspace()->frontmostApp()->localizedName()->value() &&
               tablet->wicket()->screenIdentifier()->value() == mac->wicket()->screenIdentifier()->value();
    }));
    EXPECT_EQ(tablet->wicket()->screenIdentifier()->value(), mac->wicket()->screenIdentifier()->value());
    EXPECT_EQ(tablet->workspace()->frontmostApp()->path()->value(), mac->workspace()->frontmostApp()->path()->value());
    EXPECT_EQ(tablet->workspace()->frontmostApp()->localizedName()->value(),
              mac->workspace()->frontmostApp()->localizedName()->value());

    LogLines log;
    mac->wicket()->screenIdentifier()->setValue(longText(70000, 4));
    mac->video()->computeMode()->setValue(2);
    EXPECT_TRUE(windowsUntil([&] { return tablet->video()->computeMode()->value() == 2; }));
    EXPECT_EQ(log.count("too large to send"), 1);
    EXPECT_EQ(tablet->video()->computeMode()->value(), 2);
    EXPECT_EQ(*find(Value(macService->remoteSystemState()), {"wicket", "screenIdentifier"}),
              Value(longText(30000, 1)));
}

namespace {

// An element of the collections below.
class CountSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;
    std::shared_ptr<QVIntegerProperty> count() const { return count_.get(); }

private:
    QVRuntimeChild<QVIntegerProperty> count_{this, "count", QVRuntimePropertyTruthServer,
                                             QVRuntimePropertyStoragePersistent, int64_t(0)};
};

Value counts(std::initializer_list<int64_t> values) {
    Array list;
    for (int64_t v : values) list.push_back(Value(Dictionary{{"count", Value(v)}}));
    return Value(std::move(list));
}

// A small tree with a collection of each owner, each with built-in elements, and a read-only one.
class SmallTree : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;
    std::shared_ptr<QVArrayProperty> macItems() const { return macItems_.get(); }
    std::shared_ptr<QVArrayProperty> tabletItems() const { return tabletItems_.get(); }
    std::shared_ptr<QVArrayProperty> builtIn() const { return builtIn_.get(); }
    std::shared_ptr<QVIntegerProperty> level() const { return level_.get(); }

protected:
    void childrenDidSetUp() override { builtIn()->setReadOnly(true); }

private:
    QVRuntimeChild<QVArrayProperty> macItems_{this, "macItems", QVRuntimePropertyTruthServer,
                                              QVRuntimePropertyStoragePersistent, QVRuntimeSystem::systemClass<CountSystem>(),
                                              QVPlistValue(counts({1, 2}))};
    QVRuntimeChild<QVArrayProperty> tabletItems_{this, "tabletItems", QVRuntimePropertyTruthClient,
                                                 QVRuntimePropertyStoragePersistent, QVRuntimeSystem::systemClass<CountSystem>(),
                                                 QVPlistValue(counts({3, 4}))};
    QVRuntimeChild<QVArrayProperty> builtIn_{this, "builtIn", QVRuntimePropertyTruthClient,
                                             QVRuntimePropertyStoragePersistent, QVRuntimeSystem::systemClass<CountSystem>(),
                                             QVPlistValue(counts({5, 6}))};
    QVRuntimeChild<QVIntegerProperty> level_{this, "level", QVRuntimePropertyTruthServer,
                                             QVRuntimePropertyStoragePersistent, int64_t(0)};
};

// A Mac and a tablet service over a link of their own, each with its own tree.
struct SyncPair {
    Link link;
    std::shared_ptr<QVRuntimeSystem> mac, tablet;
    std::shared_ptr<QVRuntimeService> macService, tabletService;

    SyncPair(std::shared_ptr<QVRuntimeSystem> macTree, std::shared_ptr<QVRuntimeSystem> tabletTree)
        : mac(std::move(macTree)), tablet(std::move(tabletTree)),
          macService(QVRuntimeService::serverServiceWithChannelSystem(link.serverChannel, mac)),
          tabletService(QVRuntimeService::clientServiceWithChannelSystem(link.clientChannel, tablet)) {}
    uint64_t messages() const {
        return macService->handledMessageCount() + tabletService->handledMessageCount() +
               macService->sentMessageCount() + tabletService->sentMessageCount();
    }
    bool connect() {
        link.setConnected(true);
        return waitFor([&] { return macService->didReceiveInit() && tabletService->didReceiveInit(); });
    }
    // Lets windows pass until no message has moved for ten of them in a row (at most 100); the
    // messages of both sides, both ways, so far; nothing when it never went quiet.
    std::optional<uint64_t> untilQuiet(VirtualTime& time) {
        int quiet = 0;
        for (int i = 0; i < 100 && quiet < 10; ++i) {
            const uint64_t before = messages();
            time.advance(QVRuntimeService::syncInterval);
            settle(20ms);
            // Whatever was sent in the window has been handled on the other side.
            waitFor([&] {
                return macService->handledMessageCount() == tabletService->sentMessageCount() &&
                       tabletService->handledMessageCount() == macService->sentMessageCount();
            });
            quiet = messages() == before ? quiet + 1 : 0;
        }
        if (quiet < 10) return std::nullopt;
        return messages();
    }
};

}  // namespace

// Two sides whose values differ, in each of the ways they can, settle within a few exchanges: each
// owner's value stands on its side, nothing is sent once settled, and the verifies agree.
TEST(RuntimeSyncConvergence, DifferingSidesSettleWithinAFewExchanges) {
    VirtualTime time;
    using Tree = std::shared_ptr<QVRuntimeSystem>;
    auto global = [] { return QVRuntimeSystem::initWithIdentifier<XRGlobal>("G"); };
    auto curves = [](const Tree& tree) {
        return std::static_pointer_cast<XRGlobal>(tree)->drawing()->pressure()->pressureCurveRepository();
    };
    auto small = [] { return QVRuntimeSystem::initWithIdentifier<SmallTree>("G"); };
    auto asSmall = [](const Tree& tree) { return std::static_pointer_cast<SmallTree>(tree); };
    auto globalChange = [](const Tree& m) { std::static_pointer_cast<XRGlobal>(m)->video()->computeMode()->setValue(2); };
    auto globalChanged = [](const Tree& t) { return std::static_pointer_cast<XRGlobal>(t)->video()->computeMode()->value() == 2; };
    auto smallChange = [&](const Tree& m) { asSmall(m)->level()->setValue(5); };
    auto smallChanged = [&](const Tree& t) { return asSmall(t)->level()->value() == 5; };
    const Value otherCurves(Array{Value(Dictionary{{"label", Value("Mine")},
                                                   {"dataPoints", Value(Array{Value("{0, 0}"), Value("{1, 1}")})}})});
    const struct {
        const char* name;
        std::function<Tree()> makeMac, makeTablet;
        std::function<void(const Tree& mac, const Tree& tablet)> differ;
        // The value that differs, as each side holds it.
        std::function<QVPlistValue(const Tree&)> value;
        // A later change of a Mac-owned value; whether it reached the tablet.
        std::function<void(const Tree& mac)> change;
        std::function<bool(const Tree& tablet)> changed;
    } cases[] = {
        {"the tablet has no built-in curves", global, global,
         [&](const Tree&, const Tree& t) { curves(t)->setPlistValue(std::nullopt); },
         [&](const Tree& t) { return curves(t)->plistValue(); },
         globalChange, globalChanged},
        {"the tablet has other curves", global, global,
         [&](const Tree&, const Tree& t) { curves(t)->setDefaultPlistValue(otherCurves); },
         [&](const Tree& t) { return curves(t)->plistValue(); },
         globalChange, globalChanged},
        {"the tablet has an empty list of curves", global, global,
         [&](const Tree&, const Tree& t) { curves(t)->setDefaultPlistValue(Value(Array{})); },
         [&](const Tree& t) { return curves(t)->plistValue(); },
         globalChange, globalChanged},
        {"the Mac has no built-in curves", global, global,
         [&](const Tree& m, const Tree&) { curves(m)->setPlistValue(std::nullopt); },
         [&](const Tree& t) { return curves(t)->plistValue(); },
         globalChange, globalChanged},
        {"the tablet lacks the Mac's second built-in element", small, small,
         [&](const Tree&, const Tree& t) { asSmall(t)->macItems()->setDefaultPlistValue(counts({1})); },
         [&](const Tree& t) { return asSmall(t)->macItems()->plistValue(); },
         smallChange, smallChanged},
        {"the Mac lacks the tablet's second built-in element", small, small,
         [&](const Tree& m, const Tree&) { asSmall(m)->tabletItems()->setDefaultPlistValue(counts({3})); },
         [&](const Tree& t) { return asSmall(t)->tabletItems()->plistValue(); },
         smallChange, smallChanged},
        {"the built-in elements differ in value", small, small,
         [&](const Tree& m, const Tree& t) {
             asSmall(m)->builtIn()->setDefaultPlistValue(counts({7}));
             asSmall(t)->macItems()->setDefaultPlistValue(counts({8, 9, 10}));
             asSmall(t)->level()->setValue(3);
         },
         [&](const Tree& t) { return asSmall(t)->builtIn()->plistValue(); },
         smallChange, smallChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncPair pair(c.makeMac(), c.makeTablet());
        c.differ(pair.mac, pair.tablet);
        const auto macHeld = c.value(pair.mac), tabletHeld = c.value(pair.tablet);
        LogLines log;
        ASSERT_TRUE(pair.connect());
        const auto messages = pair.untilQuiet(time);
        ASSERT_TRUE(messages) << "still exchanging after 100 windows";
        // Two inits, and at most one diff and verify each way; each counted when sent and when handled.
        EXPECT_LE(*messages, 2u * (2 + 2 + 2));
        EXPECT_EQ(log.count("peer states are not in sync"), 0);
        // Each side keeps what it holds: neither can hold the other's form.
        EXPECT_EQ(c.value(pair.mac), macHeld);
        EXPECT_EQ(c.value(pair.tablet), tabletHeld);

        // A later change travels once, as one diff and one verify, and the link goes quiet again.
        c.change(pair.mac);
        const auto after = pair.untilQuiet(time);
        ASSERT_TRUE(after) << "still exchanging after 100 windows";
        EXPECT_LE(*after - *messages, 2u * 2);
        EXPECT_TRUE(c.changed(pair.tablet));
    }
}
