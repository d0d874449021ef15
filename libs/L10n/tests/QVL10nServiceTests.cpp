// The localisation tool's channel-11 service over a loopback lane: each command with the tool on
// and off, unknown types, and the bounds on a received strings file.
#include <QVTestSupport/LoopbackChannelPair.h>
#include <QVTestSupport/TempFolder.h>

#include <L10n/QVL10n.h>
#include <L10n/QVL10nService.h>

#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/UserDefaults.h>

#include <gtest/gtest.h>

using namespace qv_test;
namespace fs = std::filesystem;
using Platform::Plist::Value;

namespace {

class L10nServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.write("user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"" +
                                            documents_.path().string() + "\"\n");
        Platform::UserDefaults::resetStandardForTesting();
        QVL10nResetActiveBundleForTesting();
        QVCrashReporterLogClear();
        pair.connect();
    }
    void TearDown() override {
        QVL10nResetActiveBundleForTesting();
        Platform::UserDefaults::resetStandardForTesting();
    }
    Platform::UserDefaults& defaults() { return Platform::UserDefaults::standard(); }
    void setTool(bool on) {
        defaults().setObjectForKey(Value(on), QVIncludeL10nKey);
        defaults().removeObjectForKey("IncludeInternalDebugMenu");
    }
    // A compressed strings file as the tablet sends it.
    std::vector<uint8_t> compressed(const std::string& text) {
        auto data = QVWriteData::writeDataWithData(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        auto packed = data->compressedWriteData();
        EXPECT_TRUE(packed);
        return packed ? packed->readData()->data() : std::vector<uint8_t>{};
    }
    // Sends a toggle of the fast animations as a marker: once applied, so is all sent before.
    void sendMarkerAndWait() {
        const bool before = defaults().objectForKey(QVFastAnimationsKey).has_value();
        const bool wasOn = QVL10nService::devToolEnabled();
        setTool(true);
        ASSERT_TRUE(peer->sendBytes({0}, QVL10nMessageTypeToggleFastAnimations));
        ASSERT_TRUE(runMainLoopUntil([&] { return defaults().objectForKey(QVFastAnimationsKey).has_value() != before; }));
        QVL10nToggleFastAnimations();
        setTool(wasOn);
    }
    fs::path received() const { return documents_.path() / "l10n.strings"; }

    TempFolder config_, runtime_, documents_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path().c_str()};
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    ChannelPair pair{QVChannelL10n};
    std::shared_ptr<QVL10nService> mac = QVService::serverServiceWithChannel<QVL10nService>(pair.serverChannel);
    std::shared_ptr<RawPeer> peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
};

}  // namespace

TEST_F(L10nServiceTest, CommandsApplyOnlyWhileTheToolIsOn) {
    int stateZeroResets = 0;
    auto observation = Platform::NotificationCenter::defaultCenter().addObserver(
        QVL10nDevelopmentStateZeroResetNotification, nullptr, [&](const Platform::Notification&) { ++stateZeroResets; });
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        std::function<bool()> applied;
    };
    auto& d = defaults();
    const std::vector<Case> cases = {
        {0, compressed("\"title\" = \"Vom Tablet\";\n"), [&] { return fs::exists(received()); }},
        {1, {2}, [&] { return QVL10nDoubleLengthEnabled(); }},
        {2, {1}, [&] { return QVL10nXxxEnabled(); }},
        {3, {0}, [&] { return d.objectForKey(QVFastAnimationsKey).has_value(); }},
        {4, {0}, [&] { return !d.objectForKey(QVL10nDevStringsPathKey).has_value(); }},
        {5, {0}, [&] { return stateZeroResets == 1; }},
        {6, {0}, [&] { return !d.objectForKey("Marker").has_value(); }},
    };
    for (bool on : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << (on ? " on" : " off"));
            d.setObjectForKey(Value("/some/strings"), QVL10nDevStringsPathKey);
            d.setObjectForKey(Value(1), "Marker");
            setTool(on);
            const uint64_t dropped = mac->droppedMessages();
            ASSERT_TRUE(peer->sendBytes(c.payload, c.type));
            if (on) {
                EXPECT_TRUE(runMainLoopUntil(c.applied));
            } else {
                ASSERT_TRUE(runMainLoopUntil([&] { return mac->droppedMessages() == dropped + 1; }));
                sendMarkerAndWait();
                EXPECT_FALSE(c.applied());
            }
        }
    }
    // The received file became the custom table; the user-defaults reset kept the tool on.
    EXPECT_EQ(TempFolder::read(received()), "\"title\" = \"Vom Tablet\";\n");
    EXPECT_TRUE(defaults().boolForKey(QVIncludeL10nKey));
}

TEST_F(L10nServiceTest, TypesBeyondTheTableAreIgnoredWithoutALine) {
    setTool(true);
    ASSERT_TRUE(peer->sendBytes({1}, 7));
    ASSERT_TRUE(peer->sendBytes({1}, 200));
    sendMarkerAndWait();
    EXPECT_EQ(mac->droppedMessages(), 0u);
    EXPECT_EQ(logCount("unhandled 1 stream messages of type: 7"), 0);
    EXPECT_FALSE(QVL10nDoubleLengthEnabled());
}

TEST_F(L10nServiceTest, TheInternalDebugMenuAlsoTurnsTheToolOn) {
    defaults().setObjectForKey(Value(true), "IncludeInternalDebugMenu");
    ASSERT_TRUE(peer->sendBytes({1}, QVL10nMessageTypeXxx));
    EXPECT_TRUE(runMainLoopUntil([] { return QVL10nXxxEnabled(); }));
}

TEST_F(L10nServiceTest, ReceivedStringsFilesAreBoundedParsedAndNeverFollowALink) {
    setTool(true);
    // Declares 5 MiB: refused before anything is decompressed.
    std::vector<uint8_t> oversized = {0, 0, 0x50, 0, 1, 2, 3, 4};
    // Decompresses, but is no strings file.
    auto unparsable = compressed("this is \"not = a strings file at all, really not\n");
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        uint8_t type;
    } refused[] = {{"oversized", oversized, 0},
                   {"not decompressing", {40, 0, 0, 0, 9, 9, 9}, 0},
                   {"unparsable", unparsable, 0},
                   {"shorter than its length", {1, 2}, 0}};
    uint64_t dropped = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer->sendBytes(c.payload, c.type));
        EXPECT_TRUE(runMainLoopUntil([&] { return mac->droppedMessages() == dropped + 1; }));
        ++dropped;
    }
    sendMarkerAndWait();
    EXPECT_FALSE(fs::exists(received()));
    EXPECT_FALSE(QVL10nDoubleLengthEnabled());

    // A link in place of the file is replaced; what it pointed at is untouched.
    const auto victim = runtime_.write("victim.txt", "keep");
    fs::create_symlink(victim, received());
    ASSERT_TRUE(peer->sendBytes(compressed("\"a\" = \"from the tablet\";\n"), 0));
    ASSERT_TRUE(runMainLoopUntil([&] { return !fs::is_symlink(received()); }));
    EXPECT_EQ(TempFolder::read(victim), "keep");
    EXPECT_EQ(TempFolder::read(received()), "\"a\" = \"from the tablet\";\n");
    EXPECT_TRUE(runMainLoopUntil([&] { return QVL10nDevStringsFilePath() == received(); }));
}

TEST_F(L10nServiceTest, SendsEachCommandToTheTablet) {
    const auto file = documents_.write("mine.strings", "\"title\" = \"Ein ziemlich langer Titel\";\n");
    mac->sendStringsFile(file);
    mac->sendDoubleLengthSetEnabled(true);
    mac->sendXxxSetEnabled(false);
    mac->sendToggleFastAnimations();
    mac->sendL10nReset();
    mac->sendStateZeroReset();
    mac->sendUserDefaultsReset();
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->received().size() == 7; }));
    for (uint8_t type = 0; type < 7; ++type) EXPECT_EQ(peer->received()[type].first, type);

    pair.disconnect();
    QVCrashReporterLogClear();
    mac->sendL10nReset();
    EXPECT_EQ(logCount("not connected"), 1);
}
