// The Mac's runtime service against a tablet in a process of its own (QVRuntimeTestTablet, the
// client role with its own tree), over the network interface on loopback.
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// Channel 5 on the Mac: every stream message the tablet sends, as type and bytes.
class StreamRecorder : public QVService {
public:
    struct Message {
        uint8_t type;
        std::vector<uint8_t> bytes;
    };
    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        std::lock_guard guard(lock_);
        for (const auto& m : messages) received_.push_back({type, {m->bytes(), m->bytes() + m->length()}});
    }
    std::vector<Message> received() {
        std::lock_guard guard(lock_);
        return received_;
    }
    const char* className() const override { return "StreamRecorder"; }

private:
    std::mutex lock_;
    std::vector<Message> received_;
};

class RuntimeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(makeServerHost(net, host, "E2E-runtime", delegate));
        mac = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
        service = QVRuntimeService::serverServiceWithChannelSystem(host->channelForNumber(3), mac);
        recorder = QVService::serverServiceWithChannel<StreamRecorder>(host->channelForNumber(5));
        net->setEnabled(true);
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return service->didReceiveInit(); }));
    }
    void TearDown() override { endTabletAndHost(tablet, host, net); }

    TempFolder config;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<XRGlobal> mac;
    std::shared_ptr<QVRuntimeService> service;
    std::shared_ptr<StreamRecorder> recorder;
    std::unique_ptr<TabletProcess> tablet;
};

}  // namespace

// Settings travel both ways; concurrent writes of a Mac setting end on the Mac's value on both.
TEST_F(RuntimeEndToEnd, TabletAndMacSettleOnTheOwnersValues) {
    tablet->send(R"({"cmd":"set","path":"drawing.hideCursorEnabled","value":true})");
    EXPECT_TRUE(runMainLoopUntil([&] { return mac->drawing()->hideCursorEnabled()->value(); }));

    mac->video()->rateControlMode()->setValue(1);
    ASSERT_TRUE(tabletAnswerIsOk(tablet->askValue(R"({"cmd":"set","path":"video.rateControlMode","value":3})")));
    runMainLoopUntil([] { return false; }, 500ms);
    EXPECT_EQ(mac->video()->rateControlMode()->value(), 1);
    // The tablet holds its 3 until the Mac's correction has come back: ask until it settles.
    EXPECT_TRUE(runMainLoopUntil([&] {
        const auto answer = tablet->askValue(R"({"cmd":"get","path":"video.rateControlMode"})");
        const Value* value = answer ? answer->find("value") : nullptr;
        return value && value->int64Value() == 1;
    })) << tablet->all();
    EXPECT_EQ(mac->video()->rateControlMode()->value(), 1);
}

// The dump is the tablet's whole tree as synced: a Mac change shows up inside its system.
TEST_F(RuntimeEndToEnd, DumpShowsTheSyncedTree) {
    mac->video()->rateControlMode()->setValue(2);
    std::optional<Value> mode;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const auto answer = tablet->askValue(R"({"cmd":"dump"})");
            const Value* tree = answer ? answer->find("tree") : nullptr;
            const Value* video = tree ? tree->find("video") : nullptr;
            const Value* value = video ? video->find("rateControlMode") : nullptr;
            if (value) mode = *value;
            return value && value->int64Value() == 2;
        },
        20s))
        << tablet->all();
    EXPECT_EQ(mode->int64Value(), 2);
}

// Raw messages reach the Mac's channel as given: a property list as services send it, hex bytes
// byte for byte; a bad channel or bad hex is refused and the tablet carries on.
TEST_F(RuntimeEndToEnd, RawMessagesArriveExactlyAndBadOnesAreRefused) {
    const struct {
        const char* command;
        bool ok;
    } cases[] = {
        {R"({"cmd":"raw","channel":5,"type":4,"plist":{"a":1,"b":"two"}})", true},
        {R"({"cmd":"raw","channel":5,"type":9,"hex":"00ff10A7"})", true},
        {R"({"cmd":"raw","channel":0,"type":9,"hex":"00"})", false},
        {R"({"cmd":"raw","channel":15,"type":9,"hex":"00"})", false},
        {R"({"cmd":"raw","channel":5,"type":256,"hex":"00"})", false},
        {R"({"cmd":"raw","channel":5,"type":9,"hex":"zz"})", false},
        {R"({"cmd":"raw","channel":5,"type":9,"hex":"abc"})", false},
    };
    for (const auto& c : cases) {
        const auto answer = tablet->askValue(c.command);
        ASSERT_TRUE(answer) << c.command << "\n" << tablet->all();
        EXPECT_EQ(answer->find("ok")->boolValue(), c.ok) << c.command;
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->received().size() >= 2; }));
    runMainLoopUntil([] { return false; }, 200ms);
    const auto received = recorder->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, 4);
    const auto plist = QVReadData::readDataWithBytesLength(received[0].bytes.data(), received[0].bytes.size())->propertyList();
    ASSERT_TRUE(plist);
    EXPECT_EQ(*plist, Value(Dictionary{{"a", Value(1)}, {"b", Value("two")}}));
    EXPECT_EQ(received[1].type, 9);
    EXPECT_EQ(received[1].bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10, 0xa7}));
}

namespace {

// The tablet's value at the path: its JSON answer's "value" ("nil" for none).
std::optional<Value> tabletValue(TabletProcess& tablet, const std::string& path) {
    const auto answer = tablet.askValue(R"({"cmd":"get","path":")" + path + "\"}");
    const Value* value = answer ? answer->find("value") : nullptr;
    return value ? std::optional<Value>(*value) : std::nullopt;
}

}  // namespace

// nil goes out as the placeholder and arrives as nil, for the tablet's properties and the Mac's.
TEST_F(RuntimeEndToEnd, NilRoundTripsBothWays) {
    tablet->send(R"({"cmd":"set","path":"user.name","value":"Ada"})");
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->user()->name()->value() == std::optional<std::string>("Ada"); }));
    tablet->send(R"({"cmd":"set","path":"user.name","nil":true})");
    EXPECT_TRUE(runMainLoopUntil([&] { return !mac->user()->name()->value(); })) << tablet->all();

    mac->wicket()->screenIdentifier()->setValue(std::string("7"));
    ASSERT_TRUE(runMainLoopUntil([&] { return tabletValue(*tablet, "wicket.screenIdentifier") == Value("7"); }, 20s))
        << tablet->all();
    mac->wicket()->screenIdentifier()->setValue(std::nullopt);
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletValue(*tablet, "wicket.screenIdentifier") == Value("nil"); }, 20s))
        << tablet->all();
}

// A reconnect is a new init exchange: the Mac's change made while apart reaches the new tablet,
// and the new tablet's own values (here its nil name) replace what the old one had sent.
TEST_F(RuntimeEndToEnd, ReconnectExchangesInitsAgain) {
    tablet->send(R"({"cmd":"set","path":"user.company","value":"Old Tablet Ltd"})");
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->user()->company()->value().has_value(); }));

    tablet.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return !host->isConnected() && !service->didReceiveInit(); }, 20s));
    mac->video()->rateControlMode()->setValue(2);  // while apart: no sync, the next init carries it

    ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
    ASSERT_TRUE(runMainLoopUntil([&] { return service->didReceiveInit(); }, 20s));
    EXPECT_TRUE(runMainLoopUntil([&] { return !mac->user()->company()->value(); }));
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletValue(*tablet, "video.rateControlMode") == Value(2); }, 20s))
        << tablet->all();
}

// A verify that disagrees with the Mac's mirror is logged with the dictionary diff's text and
// answered by a sync, which sends the Mac's values again and puts the mirror right.
TEST_F(RuntimeEndToEnd, VerifyMismatchIsRepairedBySync) {
    mac->video()->rateControlMode()->setValue(2);
    mac->wicket()->screenIdentifier()->setValue(std::string("new id"));
    ASSERT_TRUE(runMainLoopUntil([&] { return tabletValue(*tablet, "wicket.screenIdentifier") == Value("new id"); }, 20s))
        << tablet->all();
    auto mirrored = [&](const char* system, const char* property) {
        const auto mirror = service->remoteSystemState();
        const auto entry = mirror.find(system);
        const Value* value = entry != mirror.end() ? entry->second.find(property) : nullptr;
        return value ? *value : Value("none");
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return mirrored("video", "rateControlMode") == Value(2); }));

    // The Mac's mirror goes wrong (as after a diff it believes sent but the tablet never applied).
    auto mirror = service->remoteSystemState();
    ASSERT_TRUE(mirror.count("video") && mirror.at("video").dictionary());
    ASSERT_TRUE(mirror.count("wicket") && mirror.at("wicket").dictionary());
    (*mirror.at("video").dictionary())["rateControlMode"] = Value(9);
    (*mirror.at("wicket").dictionary())["screenIdentifier"] = Value("old id");
    service->setRemoteSystemState(mirror);
    ASSERT_EQ(mirrored("video", "rateControlMode"), Value(9));

    QVCrashReporterLogClear();
    const auto answer = tablet->askValue(
        R"({"cmd":"raw","channel":3,"type":3,"plist":{"video":{"rateControlMode":2},"wicket":{"screenIdentifier":"new id"}}})");
    ASSERT_TRUE(answer && answer->find("ok") && answer->find("ok")->boolValue() == true) << tablet->all();
    std::string logged;
    auto mismatchLogged = [&] {
        for (const auto& line : QVCrashReporterLogLines())
            if (line.find("peer states are not in sync, diff: ") != std::string::npos) logged = line;
        return !logged.empty();
    };
    EXPECT_TRUE(runMainLoopUntil([&] {
        return mismatchLogged() && mirrored("video", "rateControlMode") == Value(2) &&
               mirrored("wicket", "screenIdentifier") == Value("new id");
    }, 20s));
    // Each differing pair as the dictionary diff writes it: strings as they are.
    EXPECT_NE(logged.find("dict1: 9 != dict2: 2"), std::string::npos) << logged;
    EXPECT_NE(logged.find("dict1: old id != dict2: new id"), std::string::npos) << logged;
    EXPECT_EQ(tabletValue(*tablet, "video.rateControlMode"), Value(2));
}
