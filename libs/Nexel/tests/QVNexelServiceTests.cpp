#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelServiceRequest.h>

#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <QVTestSupport/LoopbackChannelPair.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using qv_test::ChannelPair;
using qv_test::logCount;
using qv_test::RawPeer;

bool runtimeDidInit() { return XRGlobal::globalSystem()->nexel()->serviceDidInit()->value(); }

TEST(QVNexelServiceRequestTest, DecidesEveryMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        uint8_t type;
        std::optional<Value> payload;
        const char* expect;  // "init", "move", "prefs", "refused" (with a line), "dropped" (silently)
        Platform::Size size{};
        double scale = 0;
        uint64_t direction = 0, alignment = 0;
    };
    const Case cases[] = {
        {"init", 1, Value(Dictionary{{"size", Value("{1366, 1024}")}, {"scale", Value(2.0)}}), "init", {1366, 1024}, 2},
        {"init without keys", 1, Value(Dictionary{}), "init", {0, 0}, 0},
        {"init without scale", 1, Value(Dictionary{{"size", Value("{1024, 768}")}}), "init", {1024, 768}, 0},
        {"init integer scale", 1, Value(Dictionary{{"scale", Value(3)}}), "init", {0, 0}, 3},
        {"init unreadable size text", 1, Value(Dictionary{{"size", Value("wide")}}), "init", {0, 0}, 0},
        {"init not a dictionary", 1, Value(Platform::Plist::Array{}), "refused"},
        {"init unreadable", 1, std::nullopt, "refused"},
        {"init infinite text reads as zeros", 1, Value(Dictionary{{"size", Value("{1e999, 1024}")}}), "init", {0, 0}, 0},
        {"init NaN text reads as zeros", 1, Value(Dictionary{{"size", Value("{nan, 1024}")}}), "init", {0, 0}, 0},
        {"init negative side", 1, Value(Dictionary{{"size", Value("{-1, 1024}")}}), "refused"},
        {"init huge side", 1, Value(Dictionary{{"size", Value("{1e9, 1024}")}}), "refused"},
        {"init side just allowed", 1, Value(Dictionary{{"size", Value("{16384, 16384}")}}), "init", {16384, 16384}, 0},
        {"init NaN scale", 1, Value(Dictionary{{"scale", Value(nan)}}), "refused"},
        {"init negative scale", 1, Value(Dictionary{{"scale", Value(-1.0)}}), "refused"},
        {"init huge scale", 1, Value(Dictionary{{"scale", Value(1e300)}}), "refused"},
        {"init scale above 4", 1, Value(Dictionary{{"scale", Value(4.5)}}), "refused"},
        {"init size not a string", 1, Value(Dictionary{{"size", Value(5)}}), "refused"},
        {"init scale not a number", 1, Value(Dictionary{{"scale", Value("2")}}), "refused"},
        {"move", 3, Value(Dictionary{{"direction", Value(1u)}, {"alignment", Value(2u)}}), "move", {}, 0, 1, 2},
        {"move direction only", 3, Value(Dictionary{{"direction", Value(1u)}}), "dropped"},
        {"move alignment only", 3, Value(Dictionary{{"alignment", Value(1u)}}), "dropped"},
        {"move alignment above 4", 3, Value(Dictionary{{"direction", Value(0u)}, {"alignment", Value(5u)}}), "refused"},
        {"move negative", 3, Value(Dictionary{{"direction", Value(-1)}, {"alignment", Value(0)}}), "refused"},
        {"move real", 3, Value(Dictionary{{"direction", Value(1.5)}, {"alignment", Value(0)}}), "refused"},
        {"move not a dictionary", 3, Value("x"), "refused"},
        {"display settings", 4, std::nullopt, "prefs"},
        {"unknown type", 2, Value(Dictionary{}), "dropped"},
        {"type 0", 0, std::nullopt, "dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = QVNexelServiceRequestFromMessage(c.type, c.payload);
        const std::string expect = c.expect;
        if (expect == "init") {
            const auto* init = std::get_if<QVNexelInitRequest>(&request);
            ASSERT_TRUE(init);
            EXPECT_EQ(init->size, c.size);
            EXPECT_EQ(init->scale, c.scale);
        } else if (expect == "move") {
            const auto* move = std::get_if<QVNexelMoveRequest>(&request);
            ASSERT_TRUE(move);
            EXPECT_EQ(move->direction, c.direction);
            EXPECT_EQ(move->alignment, c.alignment);
        } else if (expect == "prefs") {
            EXPECT_TRUE(std::holds_alternative<QVNexelDisplaySystemPreferencesRequest>(request));
        } else {
            const auto* refusal = std::get_if<QVNexelRefusal>(&request);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->reason.empty(), expect == "dropped");
        }
    }
}

struct RecordingObserver : QVNexelServiceObserver {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> moves;
    int preferences = 0;
    void didReceiveMoveNexelScreenInDirectionAlignment(uint64_t d, uint64_t a) override {
        std::lock_guard lock(mutex);
        moves.emplace_back(d, a);
    }
    void didReceiveDisplaySystemPreferences() override {
        std::lock_guard lock(mutex);
        ++preferences;
    }
};

// Receives raw payload bytes, to check what the client role puts on the wire.
class BytePeer : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        std::lock_guard guard(lock);
        received.emplace_back(type, message.data());
    }
    std::mutex lock;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> received;
    size_t count() {
        std::lock_guard guard(lock);
        return received.size();
    }
};

class NexelServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVCrashReporterLogClear();
        // The runtime tree is built on the main thread, as at boot, before a receive thread writes to it.
        XRGlobal::globalSystem();
        Platform::Display::DisplayDescription main;
        main.name = "MAIN";
        main.frame = Platform::makeRect(0, 0, 2732, 2048);
        main.scale = 2;
        main.isMain = true;
        fake->setDisplays({main});
        Platform::Display::setBackend(fake);
        Platform::Screen::refresh();
    }
    void TearDown() override {
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        Platform::Display::setBackend(nullptr);
    }
    std::shared_ptr<Platform::Display::FakeDisplayBackend> fake = std::make_shared<Platform::Display::FakeDisplayBackend>();
    ChannelPair pair{QVChannelNexel};
};

TEST_F(NexelServiceTest, ClientRoleSendsItsThreeMessages) {
    auto peer = QVService::serverServiceWithChannel<BytePeer>(pair.serverChannel);
    auto client = QVService::clientServiceWithChannel<QVNexelService>(pair.clientChannel);
    pair.connect();
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->count() >= 1; }));
    client->sendMoveNexelScreenInDirectionAlignment(1, 2);
    client->sendDisplaySystemPreferences();
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->count() >= 3; }));
    std::lock_guard guard(peer->lock);
    const auto& received = peer->received;
    const auto bytesOf = [](const Value& value) {
        auto data = QVReadData::readDataWithWriteData(*QVWriteData::writeDataWithPropertyList(value));
        return data->data();
    };
    const auto decode = [](const std::vector<uint8_t>& bytes) {
        return QVReadData::readDataWithBytesLength(bytes.data(), bytes.size())->propertyList();
    };
    // The bytes are the property-list encoding of exactly these values: a size string, a real
    // scale, unsigned integers.
    const Value init(Dictionary{{"size", Value("{1366, 1024}")}, {"scale", Value(2.0)}});
    const Value move(Dictionary{{"direction", Value(uint64_t(1))}, {"alignment", Value(uint64_t(2))}});
    EXPECT_EQ(received[0].first, QVNexelMessageTypeInit);
    EXPECT_EQ(received[0].second, bytesOf(init));
    EXPECT_EQ(decode(received[0].second), init);
    EXPECT_TRUE(decode(received[0].second)->find("scale")->isReal());
    EXPECT_EQ(received[1].first, QVNexelMessageTypeMoveScreen);
    EXPECT_EQ(received[1].second, bytesOf(move));
    EXPECT_TRUE(decode(received[1].second)->find("direction")->isInteger());
    EXPECT_EQ(received[2].first, QVNexelMessageTypeDisplaySystemPreferences);
    EXPECT_EQ(received[2].second, std::vector<uint8_t>{1});
    EXPECT_EQ(client->clientScreenSize(), (Platform::Size{1366, 1024}));
    EXPECT_EQ(client->clientScreenScale(), 2);
}

TEST_F(NexelServiceTest, ServerRoleTakesInitsRequestsAndRefusals) {
    auto service = QVService::serverServiceWithChannel<QVNexelService>(pair.serverChannel);
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    auto observer = std::make_shared<RecordingObserver>();
    service->addObserver(observer);
    std::atomic<int> handlerRuns{0};
    bool handlerOnMain = true;
    service->setDidInitHandler([&] {
        handlerOnMain &= Platform::isMainThread();
        ++handlerRuns;
    });
    pair.connect();
    EXPECT_FALSE(service->didInit());

    // Refused inits store nothing and run no handler; then a good one, then a second replacing it.
    const Value bad[] = {Value("not a dictionary"), Value(Dictionary{{"scale", Value(-0.5)}}),
                         Value(Dictionary{{"size", Value("{-1, 5}")}}), Value(Dictionary{{"size", Value("{1e9, 5}")}}),
                         Value(Dictionary{{"scale", Value(1e300)}})};
    for (const auto& payload : bad) ASSERT_TRUE(peer->sendPlist(payload, QVNexelMessageTypeInit));
    ASSERT_TRUE(peer->sendBytes({0xde, 0xad}, QVNexelMessageTypeInit));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"direction", Value(1u)}}), QVNexelMessageTypeMoveScreen));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"size", Value("{1024, 1366}")}, {"scale", Value(2.0)}}), QVNexelMessageTypeInit));
    ASSERT_TRUE(runMainLoopUntil([&] { return handlerRuns.load() == 1; }));
    EXPECT_TRUE(service->didInit());
    EXPECT_TRUE(runtimeDidInit());
    EXPECT_EQ(service->clientScreenSize(), (Platform::Size{1024, 1366}));
    EXPECT_EQ(service->clientScreenScale(), 2);
    EXPECT_TRUE(handlerOnMain);
    // Five refusals logged (throttled: at most five a second) besides the unreadable payload.
    EXPECT_GE(logCount("init size out of range") + logCount("init scale out of range") + logCount("payload is not a dictionary"), 4);

    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"size", Value("{1366, 1024}")}}), QVNexelMessageTypeInit));
    ASSERT_TRUE(runMainLoopUntil([&] { return handlerRuns.load() == 2; }));
    EXPECT_EQ(service->clientScreenSize(), (Platform::Size{1366, 1024}));
    EXPECT_EQ(service->clientScreenScale(), 0);

    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"direction", Value(3u)}, {"alignment", Value(4u)}}), QVNexelMessageTypeMoveScreen));
    ASSERT_TRUE(peer->sendBytes({7}, QVNexelMessageTypeDisplaySystemPreferences));
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::lock_guard lock(observer->mutex);
        return observer->preferences == 1;
    }));
    {
        std::lock_guard lock(observer->mutex);
        EXPECT_EQ(observer->moves, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 4}}));
    }

    pair.disconnect();
    EXPECT_FALSE(service->didInit());
    EXPECT_FALSE(runtimeDidInit());
}

TEST_F(NexelServiceTest, ClientRoleActsOnNoMessage) {
    auto client = QVService::clientServiceWithChannel<QVNexelService>(pair.clientChannel);
    auto observer = std::make_shared<RecordingObserver>();
    client->addObserver(observer);
    client->handleRequest(QVNexelMoveRequest{1, 1});  // a decided request reaches observers...
    QVReadData& message = *QVReadData::readDataWithBytesLength("\x01", 1);
    client->streamDidReceiveMessageType(message, QVNexelMessageTypeDisplaySystemPreferences);  // ...a received one does not here
    std::lock_guard lock(observer->mutex);
    EXPECT_EQ(observer->moves.size(), 1u);
    EXPECT_EQ(observer->preferences, 0);
}

}  // namespace
