#include <QVTestSupport/LoopbackChannelPair.h>

#include <CorvexKit/QVPeerLogText.h>
#include <Preferences/QVGesturePreference.h>
#include <Preferences/QVKeyboardShortcut.h>
#include <Preferences/QVPreferencesService.h>

#include <Platform/Base/UserDefaults.h>

#include <QVTestSupport/TempFolder.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv_test;
using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// The tablet's side: the same generic service in the client role, under a container of its own.
class TabletPreferences : public QVUserDefaultsService {
public:
    const char* className() const override { return "TabletPreferencesTest"; }
};

Value shortcutPlist(Value version, Value keyCode, Value flags) {
    return Value(Dictionary{{"v", std::move(version)}, {"keyCode", std::move(keyCode)}, {"flags", std::move(flags)}});
}

class PreferencesTest : public ::testing::Test {
protected:
    // Each test keeps its defaults in a folder of its own: test processes run side by side.
    void SetUp() override {
        const char* original = std::getenv("XDG_CONFIG_HOME");
        originalConfigHome_ = original ? original : "";
        ::setenv("XDG_CONFIG_HOME", configHome_.path().c_str(), 1);
        Platform::UserDefaults::resetStandardForTesting();
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        Platform::UserDefaults::resetStandardForTesting();
        ::setenv("XDG_CONFIG_HOME", originalConfigHome_.c_str(), 1);
    }

    // Counts the change notices of a key of the Mac's service.
    void observe(const std::string& key) {
        observations_.push_back(mac->addObserverForKey(key, [this](const std::string& k) { ++notices[k]; }));
    }

    // Messages from the peer are applied in order: once the marker key arrives, so has
    // everything sent before it.
    void sendMarkerAndWait() {
        static int marker = 0;
        const std::string key = "marker" + std::to_string(++marker);
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{key, Value(1)}}), QVPreferencesMessageTypeSet));
        ASSERT_TRUE(runMainLoopUntil([&] { return mac->objectForKey(key).has_value(); }));
    }

    // From here on, counts the messages the Mac's side has taken off its lane (receive thread),
    // so a test can let a burst arrive before the main loop runs.
    void countDeliveries() {
        QVChannel* target = pair.serverChannel.get();
        auto delivered = delivered_;
        pair.serverDriver->runTime->setReceiverTargetForChannelReceiveSelectorLossSelector(
            pair.serverChannel, QVChannelPreferences,
            [target, delivered](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t n, uint8_t type) {
                target->streamRunTimeDidReceiveMessagesChannelType(runTime, messages, n, type);
                *delivered += messages.size();
            },
            nullptr);
    }
    // Polls (without running the main loop) until the Mac's side has taken count messages.
    bool waitForDeliveries(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (*delivered_ < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TempFolder configHome_;
    std::shared_ptr<std::atomic<size_t>> delivered_ = std::make_shared<std::atomic<size_t>>(0);
    std::string originalConfigHome_;
    ChannelPair pair{QVChannelPreferences};
    std::shared_ptr<QVPreferencesService> mac = QVService::serverServiceWithChannel<QVPreferencesService>(pair.serverChannel);
    std::shared_ptr<RawPeer> peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    std::map<std::string, int> notices;
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations_;
};

}  // namespace

TEST_F(PreferencesTest, AbsentIsStoredAndSentAsThePlaceholderARemovalAsTheKey) {
    pair.connect();
    EXPECT_EQ(peer->waitForMessage(1).first, QVPreferencesMessageTypeInit);
    const Value placeholder(Dictionary{{"nu", Value("ll")}});

    ASSERT_TRUE(mac->setObjectForKey(std::nullopt, "preferredPenModel"));
    EXPECT_EQ(mac->dictionaryRepresentation()->at("preferredPenModel"), placeholder);
    EXPECT_FALSE(mac->objectForKey("preferredPenModel"));
    EXPECT_EQ(peer->waitForMessage(2), std::make_pair(uint8_t(QVPreferencesMessageTypeSet),
                                                      Value(Dictionary{{"preferredPenModel", placeholder}})));

    ASSERT_TRUE(mac->removeObjectForKey("preferredPenModel"));
    EXPECT_FALSE(mac->objectForKey("preferredPenModel"));
    EXPECT_EQ(mac->dictionaryRepresentation()->count("preferredPenModel"), 0u);
    EXPECT_EQ(peer->waitForMessage(3), std::make_pair(uint8_t(QVPreferencesMessageTypeRemove),
                                                      Value(Array{Value("preferredPenModel")})));
}

TEST_F(PreferencesTest, ServerKeysStayLocalOnTheServerOthersAreSent) {
    pair.connect();
    peer->waitForMessage(1);
    ASSERT_TRUE(mac->setIntegerForKey(3, "serverOnly"));
    ASSERT_TRUE(mac->removeObjectForKey("serverGone"));
    ASSERT_TRUE(mac->setIntegerForKey(4, "clientSetting"));
    EXPECT_EQ(mac->integerForKey("serverOnly"), 3);
    // The next message after the init is the client key's: the server keys never left.
    EXPECT_EQ(peer->waitForMessage(2).second, Value(Dictionary{{"clientSetting", Value(int64_t(4))}}));
    EXPECT_EQ(peer->received().size(), 2u);
}

TEST_F(PreferencesTest, ASetWhileDisconnectedReachesThePeerWithTheNextInit) {
    ASSERT_TRUE(mac->setBoolForKey(true, "button1Enabled"));
    EXPECT_TRUE(peer->received().empty());
    pair.connect();
    auto [type, plist] = peer->waitForMessage(1);
    EXPECT_EQ(type, QVPreferencesMessageTypeInit);
    EXPECT_EQ(plist, Value(Dictionary{{"button1Enabled", Value(true)}}));
}

TEST_F(PreferencesTest, TheTabletSetsAButtonShortcutThatIsReadByKeyAndNotSentBack) {
    pair.connect();
    peer->waitForMessage(1);
    observe("serverButton2Shortcut");
    ASSERT_TRUE(peer->sendPlist(
        Value(Dictionary{{"serverButton2Shortcut", shortcutPlist(Value(1), Value(49), Value(1048576))}}),
        QVPreferencesMessageTypeSet));
    ASSERT_TRUE(runMainLoopUntil([&] { return notices["serverButton2Shortcut"] == 1; }));

    auto shortcut = mac->keyboardShortcutForKey(QVStringWithFormat("serverButton%ldShortcut", 2L));
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->keyCode(), 49);
    EXPECT_EQ(shortcut->modifierFlags(), 0x100000u);
    EXPECT_EQ(shortcut->keyComboStruct()->modifierFlags, 0x100000u);
    EXPECT_EQ(mac->serverButtonShortcut(3), nullptr);
    EXPECT_EQ(mac->keyboardShortcutForKey("preferredPenModel"), nullptr);

    // Repeating the stored value changes nothing and is not announced; nothing went back.
    ASSERT_TRUE(peer->sendPlist(
        Value(Dictionary{{"serverButton2Shortcut", shortcutPlist(Value(1), Value(49), Value(1048576))}}),
        QVPreferencesMessageTypeSet));
    sendMarkerAndWait();
    EXPECT_EQ(notices["serverButton2Shortcut"], 1);
    EXPECT_EQ(peer->received().size(), 1u);
}

TEST_F(PreferencesTest, AMalformedStoredShortcutReadsAsAbsentNeverAsAStaleOrCutCombination) {
    pair.connect();
    peer->waitForMessage(1);
    const std::string key = "serverButton5Shortcut";
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{key, shortcutPlist(Value(1), Value(12), Value(0x20000))}}),
                                QVPreferencesMessageTypeSet));
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->keyboardShortcutForKey(key) != nullptr; }));

    const std::vector<Value> malformed = {
        shortcutPlist(Value(2), Value(12), Value(0)),               // unknown version
        shortcutPlist(Value(1), Value(65536 + 12), Value(0)),       // key code beyond 16 bits
        shortcutPlist(Value(1), Value(-1), Value(0)),               // negative key code
        shortcutPlist(Value(1), Value(12), Value(int64_t(1) << 32)),  // flags beyond 32 bits
        shortcutPlist(Value(1), Value("12"), Value(0)),             // not a number
        Value(Dictionary{{"v", Value(1)}, {"flags", Value(0)}}),    // no key code
        Value("text"),
    };
    for (const Value& bad : malformed) {
        SCOPED_TRACE(bad.description());
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{key, bad}}), QVPreferencesMessageTypeSet));
        sendMarkerAndWait();
        EXPECT_EQ(mac->objectForKey(key), bad);
        EXPECT_EQ(mac->keyboardShortcutForKey(key), nullptr);
    }
}

TEST(QVKeyboardShortcut, LoadsOnlyWellFormedListsAndKeepsItsValueOtherwise) {
    struct Case {
        Value plist;
        bool loads;
        uint16_t keyCode;
        uint32_t flags;
    };
    const std::vector<Case> cases = {
        {shortcutPlist(Value(1), Value(uint16_t(49)), Value(int32_t(0x100000))), true, 49, 0x100000},
        {shortcutPlist(Value(0), Value(65535), Value(-1)), true, 65535, 0xFFFFFFFF},  // flags written signed
        {shortcutPlist(Value(1), Value(7), Value(uint32_t(0xFFFFFFFF))), true, 7, 0xFFFFFFFF},
        {shortcutPlist(Value(2), Value(7), Value(0)), false, 0, 0},
        {shortcutPlist(Value(1), Value(65536), Value(0)), false, 0, 0},
        {shortcutPlist(Value(1), Value(7), Value(int64_t(INT32_MIN) - 1)), false, 0, 0},
        {shortcutPlist(Value(1), Value(7), Value(1.5)), false, 0, 0},
        {shortcutPlist(Value(1), Value(true), Value(0)), false, 0, 0},
        {Value(Dictionary{{"keyCode", Value(7)}, {"flags", Value(0)}}), false, 0, 0},
        {Value(Dictionary{{"v", Value(1)}, {"keyCode", Value(7)}}), false, 0, 0},
        {Value(Array{}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plist.description());
        QVKeyboardShortcut shortcut(3, 0x40000);
        EXPECT_EQ(shortcut.loadPlist(c.plist), c.loads);
        EXPECT_EQ(shortcut.keyCode(), c.loads ? c.keyCode : 3);
        EXPECT_EQ(shortcut.modifierFlags(), c.loads ? c.flags : 0x40000u);
    }
    QVKeyboardShortcut shortcut;
    EXPECT_FALSE(shortcut.loadPlist(std::nullopt));
}

TEST(QVKeyboardShortcut, WritesVersionUnsignedKeyCodeAndSignedFlags) {
    auto plist = QVKeyboardShortcut(49, 0x80100000).plist();
    ASSERT_TRUE(plist);
    EXPECT_EQ(*plist->find("v"), Value(1));
    EXPECT_TRUE(plist->find("keyCode")->isUnsignedInteger());
    EXPECT_EQ(plist->find("keyCode")->int64Value(), 49);
    EXPECT_EQ(plist->find("flags")->int64Value(), int64_t(int32_t(0x80100000)));
    QVKeyboardShortcut back;
    ASSERT_TRUE(back.loadPlist(plist));
    EXPECT_EQ(back.modifierFlags(), 0x80100000u);
    EXPECT_EQ(QVKeyboardShortcut::stringFromModifierFlags(0x1E0000), "\u2318\u2325\u2303\u21E7");
    EXPECT_EQ(QVKeyboardShortcut::stringFromModifierFlags(0x20000 | 0x100000), "\u2318\u21E7");
    EXPECT_EQ(QVKeyboardShortcut::stringFromModifierFlags(0x10000), "");
}

TEST(QVGesturePreference, WritesAnEmptyNameWhenItHasNoneAndLoadsEachFieldOnItsOwn) {
    QVGesturePreference nameless;
    auto plist = nameless.plist();
    ASSERT_TRUE(plist);
    EXPECT_EQ(*plist, Value(Dictionary{{"v", Value(uint64_t(1))}, {"displayName", Value("")},
                                       {"drawType", Value(uint64_t(0))}, {"modifierFlags", Value(uint32_t(0))}}));

    auto full = QVGesturePreference::gesturePreferenceWithDisplayNameDrawTypeKeyModifierFlags("Zoom", 3, "z", 0x100000);
    QVGesturePreference back;
    ASSERT_TRUE(back.loadPlist(full->plist()));
    EXPECT_EQ(back.displayName(), "Zoom");
    EXPECT_EQ(back.drawType(), 3u);
    EXPECT_EQ(back.key(), "z");
    EXPECT_EQ(back.modifierFlags(), 0x100000u);

    // A bad version and a missing draw type fail the load; the fields present are still set.
    QVGesturePreference partial;
    EXPECT_FALSE(partial.loadPlist(Value(Dictionary{{"v", Value(2)}, {"displayName", Value("Pan")},
                                                    {"modifierFlags", Value(int64_t(1) << 33)}})));
    EXPECT_EQ(partial.displayName(), "Pan");
    EXPECT_EQ(partial.modifierFlags(), 0u);
    EXPECT_EQ(partial.key(), std::nullopt);
    EXPECT_FALSE(partial.loadPlist(std::nullopt));
}

TEST_F(PreferencesTest, AnInitReachesOnlyAClient) {
    auto tablet = QVService::clientServiceWithChannel<TabletPreferences>(pair.clientChannel);
    ASSERT_TRUE(mac->setIntegerForKey(2, "handedness"));
    ASSERT_TRUE(tablet->setIntegerForKey(9, "stale"));
    pair.connect();
    // The client's dictionary is replaced by the server's, key by key announced.
    ASSERT_TRUE(runMainLoopUntil([&] { return tablet->integerForKey("handedness") == 2; }));
    EXPECT_FALSE(tablet->objectForKey("stale"));

    // An init sent to the server is refused.
    auto fake = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    ASSERT_TRUE(fake->sendPlist(Value(Dictionary{{"handedness", Value(5)}}), QVPreferencesMessageTypeInit));
    peer = fake;
    sendMarkerAndWait();
    EXPECT_EQ(mac->handedness(), 2u);
    EXPECT_EQ(logCount("Init command can only be received by a client. My role is 1"), 1);
}

TEST_F(PreferencesTest, MalformedMessagesChangeNothingAndLogOneLineEach) {
    pair.connect();
    peer->waitForMessage(1);
    ASSERT_TRUE(mac->setIntegerForKey(1, "numPenButtons"));
    const Value notDictionary(Array{Value("numPenButtons")});
    const Value notArray(Dictionary{{"numPenButtons", Value(1)}});
    const Value notStrings(Array{Value("numPenButtons"), Value(3)});
    ASSERT_TRUE(peer->sendPlist(notDictionary, QVPreferencesMessageTypeSet));
    ASSERT_TRUE(peer->sendPlist(notArray, QVPreferencesMessageTypeRemove));
    ASSERT_TRUE(peer->sendPlist(notStrings, QVPreferencesMessageTypeRemove));
    ASSERT_TRUE(peer->sendBytes({1, 2, 3, 4, 5}, QVPreferencesMessageTypeSet));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"numPenButtons", Value(9)}}), 77));
    sendMarkerAndWait();
    EXPECT_EQ(mac->numPenButtons(), 1u);
    EXPECT_EQ(logCount("Set command ignored, not a dictionary: " + QVPeerLogValue(&notDictionary)), 1);
    EXPECT_EQ(logCount("Remove command ignored, not an array of strings: " + QVPeerLogValue(&notArray)), 1);
    EXPECT_EQ(logCount("Remove command ignored, not an array of strings: " + QVPeerLogValue(&notStrings)), 1);

    // Several keys in one removal are all removed.
    ASSERT_TRUE(mac->setIntegerForKey(2, "handedness"));
    ASSERT_TRUE(peer->sendPlist(Value(Array{Value("numPenButtons"), Value("handedness")}), QVPreferencesMessageTypeRemove));
    ASSERT_TRUE(runMainLoopUntil([&] { return !mac->objectForKey("handedness"); }));
    EXPECT_FALSE(mac->objectForKey("numPenButtons"));
}

TEST_F(PreferencesTest, TheContainerNeverOutgrowsOneInitMessage) {
    pair.connect();
    peer->waitForMessage(1);
    observe("big");
    const std::string large(QVUserDefaultsServiceMaxContainerBytes / 2, 'x');
    ASSERT_TRUE(mac->setObjectForKey(Value(large), "big"));
    const std::string other(QVUserDefaultsServiceMaxContainerBytes / 2, 'z');
    EXPECT_FALSE(mac->setObjectForKey(Value(other), "bigger"));
    EXPECT_FALSE(mac->setObjectForKey(Value(large), "same"));  // a repeated text is held twice
    EXPECT_FALSE(mac->objectForKey("bigger"));
    EXPECT_EQ(notices["big"], 1);
    EXPECT_EQ(peer->waitForMessage(2).second.find("big")->string()->size(), large.size());

    // The same holds for a set from the peer.
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"fromPeer", Value(other)}}), QVPreferencesMessageTypeSet));
    sendMarkerAndWait();
    EXPECT_FALSE(mac->objectForKey("fromPeer"));
    EXPECT_EQ(mac->objectForKey("big"), Value(large));
    EXPECT_EQ(peer->received().size(), 2u);  // the refused set was never sent
    EXPECT_GE(logCount("(at most 65536 bytes)"), 2);
    EXPECT_GE(logCount("(at most 32768 bytes)"), 1);

    // Every init the server sends fits a message the peer can read.
    pair.disconnect();
    pair.connect();
    EXPECT_EQ(peer->waitForMessage(3).second.find("big")->string()->size(), large.size());
}

TEST_F(PreferencesTest, PropertiesReadTheirKeysByNameAndByKeyValueAccess) {
    ASSERT_TRUE(mac->setIntegerForKey(2, "preferredPenType"));
    ASSERT_TRUE(mac->setObjectForKey(Value("Pro"), "preferredPenModel"));
    ASSERT_TRUE(mac->setBoolForKey(true, "button7Enabled"));
    ASSERT_TRUE(mac->setObjectForKey(Value("Undo"), "button0Title"));
    EXPECT_EQ(mac->preferredPenType(), 2u);
    EXPECT_EQ(mac->valueForKey("preferredPenType"), Platform::BoxedValue(2));
    EXPECT_EQ(mac->valueForKey("preferredPenModel"), Platform::BoxedValue("Pro"));
    EXPECT_EQ(mac->valueForKey("button7Enabled"), Platform::BoxedValue(true));
    EXPECT_EQ(mac->valueForKey("button6Enabled"), Platform::BoxedValue(false));
    EXPECT_EQ(mac->valueForKey("button0Title"), Platform::BoxedValue("Undo"));
    EXPECT_TRUE(mac->valueForKey("button1Title").isNil());
    EXPECT_EQ(mac->numPenButtons(), 0u);
    EXPECT_FALSE(mac->buttonEnabled(8));

    ASSERT_TRUE(mac->setRectForKey({{1, 2}, {3, 4}}, "frame"));
    EXPECT_EQ(mac->rectForKey("frame"), (Platform::Rect{{1, 2}, {3, 4}}));
    ASSERT_TRUE(mac->setDoubleForKey(0.25, "ratio"));
    EXPECT_EQ(mac->floatForKey("ratio"), 0.25f);
    EXPECT_EQ(mac->pointForKey("missing"), (Platform::Point{}));

    EXPECT_EQ(QVUserDefaultsService::keyFromSetter("setButton0Enabled:"), "button0Enabled");
    EXPECT_EQ(QVUserDefaultsService::keyFromGetter("button0Enabled"), "button0Enabled");
}

TEST_F(PreferencesTest, ABurstOfSetsIsOneChangeThatKeepsTheLatestValueOfEachKey) {
    pair.connect();
    peer->waitForMessage(1);
    observe("preferredPenModel");
    observe("handedness");
    countDeliveries();
    constexpr int kSets = 300;
    for (int i = 0; i < kSets; ++i) {
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"preferredPenModel", Value("model " + std::to_string(i))}}),
                                    QVPreferencesMessageTypeSet));
        if (i == kSets / 2) {
            ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"handedness", Value(1)}}), QVPreferencesMessageTypeSet));
        }
    }
    ASSERT_TRUE(waitForDeliveries(kSets + 1));
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->preferredPenModel() == "model 299"; }));
    // The main loop applied the burst in one change: one notice per key, one write of the defaults.
    EXPECT_EQ(notices["preferredPenModel"], 1);
    EXPECT_EQ(notices["handedness"], 1);
    EXPECT_EQ(mac->handedness(), 1u);
    EXPECT_EQ(mac->pendingReceivedBytes(), 0u);
}

TEST_F(PreferencesTest, ChangesWaitingForTheMainLoopAreBoundedInBytes) {
    pair.connect();
    peer->waitForMessage(1);
    countDeliveries();
    // A flood of large values under distinct keys: far more than may wait.
    constexpr int kSets = 100;
    for (int i = 0; i < kSets; ++i)
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"big" + std::to_string(i), Value(std::string(30000, char('a' + i % 26)))}}),
                                    QVPreferencesMessageTypeSet));
    ASSERT_TRUE(waitForDeliveries(kSets));
    EXPECT_LE(mac->pendingReceivedBytes(), QVUserDefaultsServiceMaxPendingBytes);
    EXPECT_GE(logCount("bytes of changes are waiting already"), 1);

    // What waited is applied as far as the container takes it; later messages are taken again.
    sendMarkerAndWait();
    EXPECT_TRUE(mac->objectForKey("big0"));
    EXPECT_FALSE(mac->objectForKey("big99"));
    EXPECT_TRUE(QVUserDefaultsService::fitsContainer(*mac->dictionaryRepresentation()));
    EXPECT_EQ(mac->pendingReceivedBytes(), 0u);
}

TEST_F(PreferencesTest, ThePeerChangesOnlyTheKeysItMayWrite) {
    pair.connect();
    peer->waitForMessage(1);
    ASSERT_TRUE(mac->setIntegerForKey(7, "serverSecretSetting"));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"serverInjected", Value(5)},
                                                 {"serverButton1Shortcut", shortcutPlist(Value(1), Value(12), Value(0))},
                                                 {"handedness", Value(1)}}),
                                QVPreferencesMessageTypeSet));
    ASSERT_TRUE(peer->sendPlist(Value(Array{Value("serverSecretSetting"), Value("serverSecretSetting")}),
                                QVPreferencesMessageTypeRemove));
    sendMarkerAndWait();
    EXPECT_FALSE(mac->objectForKey("serverInjected"));
    EXPECT_EQ(mac->integerForKey("serverSecretSetting"), 7);
    EXPECT_EQ(mac->handedness(), 1u);
    ASSERT_NE(mac->serverButtonShortcut(1), nullptr);
    EXPECT_EQ(mac->serverButtonShortcut(1)->keyCode(), 12);
    EXPECT_EQ(logCount("Ignored 1 preference keys the peer may not write, the first: serverInjected"), 1);
    EXPECT_EQ(logCount("Ignored 1 preference keys the peer may not write, the first: serverSecretSetting"), 1);
}

TEST_F(PreferencesTest, APreferencesBombIsRefusedAndTheDesktopsOwnSetStillSucceeds) {
    pair.connect();
    peer->waitForMessage(1);
    // The same long text under many keys: a binary list stores it once, the preferences would
    // hold every copy. Ten keys in one message, thirty more one by one.
    const Value text(std::string(20000, 'b'));
    constexpr int kKeys = 40;
    Dictionary ten;
    Array all;
    for (int i = 0; i < kKeys; ++i) {
        if (i < 10) ten.emplace("bomb" + std::to_string(i), text);
        all.emplace_back("bomb" + std::to_string(i));
    }
    ASSERT_TRUE(peer->sendPlist(Value(ten), QVPreferencesMessageTypeSet));
    for (int i = 10; i < kKeys; ++i)
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"bomb" + std::to_string(i), text}}), QVPreferencesMessageTypeSet));
    sendMarkerAndWait();
    int held = 0;
    for (int i = 0; i < kKeys; ++i) held += mac->objectForKey("bomb" + std::to_string(i)).has_value();
    EXPECT_EQ(held, 1);
    EXPECT_LE(mac->storedPeerBytes(), QVUserDefaultsServiceMaxPeerBytes);

    // This side's own changes have the rest, a text as long as the peer's included.
    ASSERT_TRUE(mac->setObjectForKey(text, "serverNotes"));
    ASSERT_TRUE(mac->setIntegerForKey(3, "handedness"));
    EXPECT_EQ(mac->objectForKey("serverNotes"), text);
    EXPECT_EQ(mac->handedness(), 3u);
    EXPECT_LE(mac->storedBytes(), QVUserDefaultsServiceMaxContainerBytes);

    // What the peer removes makes room for it again.
    ASSERT_TRUE(peer->sendPlist(Value(all), QVPreferencesMessageTypeRemove));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"bomb7", text}}), QVPreferencesMessageTypeSet));
    ASSERT_TRUE(runMainLoopUntil([&] { return mac->objectForKey("bomb7") == text; }));
    EXPECT_EQ(mac->objectForKey("serverNotes"), text);
}

TEST_F(PreferencesTest, AStoredContainerOverALimitIsRefusedAtLoadWithALine) {
    const std::string longText(6000, 'q');
    Dictionary repeated;  // 1.9 MB held, a few kilobytes on disk
    for (int i = 0; i < 320; ++i) repeated.emplace("copy" + std::to_string(i), Value(longText));
    Dictionary peersOverShare;  // within the whole, over the peer's share
    for (int i = 0; i < 2; ++i) peersOverShare.emplace("title" + std::to_string(i), Value(std::string(20000, 'p')));
    Dictionary within{{"handedness", Value(1)}, {"serverNotes", Value(std::string(40000, 's'))}};
    struct Case {
        const char* name;
        const Dictionary& stored;
        bool kept;
    };
    for (const Case& c : {Case{"repeated", repeated, false}, Case{"peer's share", peersOverShare, false},
                          Case{"within", within, true}}) {
        SCOPED_TRACE(c.name);
        QVCrashReporterLogClear();
        {
            auto& defaults = Platform::UserDefaults::standard();
            defaults.setObjectForKey(Value(c.stored), "QVPreferencesService");
            defaults.setObjectForKey(Value("kept"), "OtherSetting");
            ASSERT_TRUE(defaults.synchronize());
        }
        Platform::UserDefaults::resetStandardForTesting();  // the next read starts from the file
        auto service = QVService::serverServiceWithChannel<QVPreferencesService>(nullptr);
        EXPECT_EQ(service->prefs()->size(), c.kept ? c.stored.size() : 0u);
        EXPECT_EQ(logCount("(at most 65536 and 32768); the defaults apply"), c.kept ? 0 : 1);
        service->synchronize();
        Platform::UserDefaults::resetStandardForTesting();
        auto& reread = Platform::UserDefaults::standard();
        EXPECT_EQ(reread.dictionaryForKey("QVPreferencesService"), c.kept ? c.stored : Dictionary{});
        EXPECT_EQ(reread.stringForKey("OtherSetting"), "kept");
    }
}

TEST_F(PreferencesTest, ReadsShareOneDictionaryUntilAChange) {
    ASSERT_TRUE(mac->setIntegerForKey(1, "handedness"));
    const auto first = mac->prefs();
    EXPECT_EQ(mac->integerForKey("handedness"), 1);
    EXPECT_EQ(mac->dictionaryRepresentation().get(), first.get());
    ASSERT_TRUE(mac->setIntegerForKey(2, "numPenButtons"));
    const auto second = mac->prefs();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(first->count("numPenButtons"), 0u);  // what was handed out never changes
    EXPECT_EQ(second->count("numPenButtons"), 1u);
    // A change that changes nothing keeps the dictionary.
    ASSERT_TRUE(mac->setIntegerForKey(2, "numPenButtons"));
    EXPECT_EQ(mac->prefs().get(), second.get());

    // Every change reaches the defaults file.
    mac->synchronize();
    Platform::UserDefaults::resetStandardForTesting();
    EXPECT_EQ(Platform::UserDefaults::standard().dictionaryForKey("QVPreferencesService"), *second);
}

TEST(QVUserDefaultsService, TheCountOfWhatIsHeldIsNeverBelowItsBinaryForm) {
    const std::vector<Dictionary> cases = {
        {},
        {{"a", Value(1)}},
        {{"big", Value(UINT64_MAX)}, {"negative", Value(int64_t(-1))}, {"real", Value(0.5)}, {"flag", Value(true)}},
        {{"date", Value::date(1e9)}, {"uid", Value::uid(UINT64_MAX)}, {"data", Value(Platform::Plist::Data(300, 7))}},
        {{"text", Value("a\u00e4")}, {"\u00e4\u00e4", Value("\u4e2d\u6587")}, {"emoji", Value("\U0001F600")}},
        {{"nested", Value(Array{Value(Dictionary{{"x", Value(Array{Value(1), Value(2)})}}), Value(Array{})})}},
        {{"latin", Value(std::string(30000, 'x') + "\u00e9")}},
    };
    for (const Dictionary& c : cases) {
        SCOPED_TRACE(Value(c).description().substr(0, 200));
        auto binary = Platform::Plist::writeBinary(Value(c));
        ASSERT_TRUE(binary);
        EXPECT_LE(binary->size(), QVUserDefaultsService::dictionaryBytes(c));
    }
    Dictionary many;
    for (int i = 0; i < 2000; ++i) many.emplace(std::to_string(i), Value(UINT64_MAX - uint64_t(i)));
    EXPECT_LE(Platform::Plist::writeBinary(Value(many))->size(), QVUserDefaultsService::dictionaryBytes(many));
}
