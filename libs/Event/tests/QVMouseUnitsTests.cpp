// The mouse, key, combination and sidebar-button units into the recording poster, on the
// auto-advancing virtual clock.
#include "EventTestSupport.h"
#include "ReplayTestSupport.h"

#include <Event/QVKeyUnit.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVMouseUnit.h>
#include <Event/QVSidebarButtonUnit.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVLogManager.h>

#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Preferences/QVKeyboardShortcut.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;
using Platform::Point;
using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
using Platform::Display::RecordingEventPoster;

namespace {

class UnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        time.setIdleJump(true);
        mouse = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVMouseUnit>(selection);
        key = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVKeyUnit>(selection);
        combo = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVKeyComboUnit>(selection);
    }

    // "<type> <flags or key code> +<ms since start>" for each post, pauses left out.
    std::vector<std::string> keyTable(Platform::Clock::TimePoint start) const {
        std::vector<std::string> rows;
        for (const auto& entry : poster->entries()) {
            if (entry.kind != RecordingEventPoster::Entry::Kind::Post) continue;
            const auto& e = entry.event;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.time - start).count();
            char row[96];
            if (e.type == SyntheticEventType::FlagsChanged)
                std::snprintf(row, sizeof row, "flags 0x%llx +%lld", static_cast<unsigned long long>(e.flags),
                              static_cast<long long>(ms));
            else
                std::snprintf(row, sizeof row, "%s %lld +%lld", e.type == SyntheticEventType::KeyDown ? "down" : "up",
                              static_cast<long long>(e.integerValueField(Platform::SyntheticEventKeyboardEventKeycode)),
                              static_cast<long long>(ms));
            rows.push_back(row);
        }
        return rows;
    }

    VirtualTime time;
    ReplayScene scene;
    const std::shared_ptr<QVScreenSelection>& selection = scene.selection;
    const std::shared_ptr<RecordingEventPoster>& poster = scene.poster;
    std::shared_ptr<QVMouseUnit> mouse;
    std::shared_ptr<QVKeyUnit> key;
    std::shared_ptr<QVKeyComboUnit> combo;
};

TEST_F(UnitsTest, MouseTypesButtonsAndClickStates) {
    const std::vector<uint8_t> types = mouse->compatibleEventTypes();
    ASSERT_EQ(types.size(), 14u);
    EXPECT_EQ(types.front(), 7);
    EXPECT_EQ(types.back(), 20);
    struct Case {
        uint8_t type;
        uint8_t clickCount;
        SyntheticEventType posted;
        uint32_t button;
        int64_t clickState;
    } cases[] = {
        {7, 0, SyntheticEventType::MouseMoved, 0, 1},         {8, 0, SyntheticEventType::MouseMoved, 0, 1},
        {9, 0, SyntheticEventType::MouseMoved, 0, 1},         {10, 0, SyntheticEventType::MouseMoved, 0, 1},
        {11, 2, SyntheticEventType::LeftMouseDown, 0, 2},     {12, 1, SyntheticEventType::LeftMouseDragged, 0, 1},
        {13, 2, SyntheticEventType::LeftMouseUp, 0, 2},       {14, 0, SyntheticEventType::OtherMouseDown, 2, 1},
        {15, 0, SyntheticEventType::OtherMouseDragged, 2, 1}, {16, 3, SyntheticEventType::OtherMouseUp, 2, 3},
        {17, 0, SyntheticEventType::RightMouseDown, 1, 1},    {18, 0, SyntheticEventType::RightMouseDragged, 1, 1},
        {19, 0, SyntheticEventType::RightMouseUp, 1, 1},
    };
    const Point normalized{0.5, -0.25};
    const Point expected = selection->displayEventPointFromNormalizedPoint(normalized);
    for (const auto& c : cases) {
        QVEventStruct e = makeEvent(c.type, 0.5f, -0.25f);
        e.info.clickCount = c.clickCount;
        poster->clear();
        mouse->renderEvent(&e);
        const auto events = poster->events();
        ASSERT_EQ(events.size(), 1u) << int(c.type);
        EXPECT_EQ(events[0].type, c.posted) << int(c.type);
        EXPECT_EQ(events[0].button, c.button) << int(c.type);
        EXPECT_EQ(events[0].integerValueField(Platform::SyntheticEventMouseEventButtonNumber), c.button) << int(c.type);
        EXPECT_EQ(events[0].integerValueField(Platform::SyntheticEventMouseEventClickState), c.clickState) << int(c.type);
        EXPECT_EQ(events[0].integerValueField(Platform::SyntheticEventSourceUnixProcessID), getpid());
        EXPECT_EQ(events[0].location, expected) << int(c.type);
    }
    // The frame's centre in Quartz points (the frame is y-up on the 800-point screen).
    EXPECT_EQ(selection->displayEventPointFromNormalizedPoint({0, 0}), (Point{520, 500}));
}

TEST_F(UnitsTest, ScrollFields) {
    QVEventStruct e = makeEvent(QVEventScrollWheelType);
    e.info.scroll.deltaX = 5;
    e.info.scroll.deltaY = -3;
    e.info.scroll.scrollPhase = -128;
    e.info.scroll.momentumPhase = 2;
    mouse->renderEvent(&e);
    ASSERT_EQ(poster->lines().size(), 1u);
    EXPECT_EQ(poster->lines()[0], "post ScrollWheel at pointer button 0 flags 0x0 41=" + std::to_string(getpid()) +
                                      " 88=1 96=-3 97=5 99=-128 123=2");
}

TEST_F(UnitsTest, BadRecordsAndClicksWithoutSelectionPostNothing) {
    const float bad[] = {NAN, INFINITY, -INFINITY};
    for (const float v : bad) {
        QVEventStruct e = makeEvent(11, v, 0);
        mouse->renderEvent(&e);
        e = makeEvent(11, 0, v);
        mouse->renderEvent(&e);
    }
    EXPECT_TRUE(poster->entries().empty());
    // A huge but finite point still lands on the screen (the poster clamps it).
    QVEventStruct far = makeEvent(7, 1e30f, -1e30f);
    mouse->renderEvent(&far);
    EXPECT_EQ(poster->events().size(), 1u);
    poster->clear();

    const int nil = logCount("_screenSelection is nil");
    auto orphan = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVMouseUnit>(std::make_shared<QVScreenSelection>());
    QVEventStruct click = makeEvent(11);
    orphan->renderEvent(&click);
    EXPECT_EQ(logCount("_screenSelection is nil"), nil + 1);
    EXPECT_TRUE(poster->entries().empty());
}

// A scroll needs no location: it is posted at the pointer with or without a selection.
TEST_F(UnitsTest, ScrollWithoutSelectionIsPosted) {
    auto orphan = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVMouseUnit>(std::make_shared<QVScreenSelection>());
    const int nil = logCount("_screenSelection is nil");
    QVEventStruct scroll = makeEvent(QVEventScrollWheelType);
    scroll.info.scroll.deltaY = 4;
    orphan->renderEvent(&scroll);
    EXPECT_EQ(logCount("_screenSelection is nil"), nil + 1);
    ASSERT_EQ(poster->lines().size(), 1u);
    EXPECT_EQ(poster->lines()[0], "post ScrollWheel at pointer button 0 flags 0x0 41=" + std::to_string(getpid()) +
                                      " 88=1 96=4 97=0 99=0 123=0");
}

TEST_F(UnitsTest, ModifiersInOrderApart) {
    const auto start = time.clock->now();
    auto e = keyRecord(0xFFFF, 0, 0x120000);
    key->renderEvent(&e);
    e.payload.key.state = 2;
    key->renderEvent(&e);
    // Option, command, control, shift, caps lock: command before shift; each 0.05 s apart.
    const std::vector<std::string> expected = {"flags 0x100000 +0", "flags 0x120000 +50", "flags 0x20000 +100",
                                               "flags 0x0 +150"};
    EXPECT_EQ(keyTable(start), expected);
}

TEST_F(UnitsTest, KeysCombosAndRepeat) {
    const auto start = time.clock->now();
    auto e = keyRecord(6, 0);
    key->renderEvent(&e);
    e.payload.key.state = 1;
    key->renderEvent(&e);
    e.payload.key.state = 2;
    key->renderEvent(&e);
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, SyntheticEventType::KeyDown);
    EXPECT_EQ(events[1].integerValueField(Platform::SyntheticEventKeyboardEventAutorepeat), 1);
    EXPECT_EQ(events[0].integerValueField(Platform::SyntheticEventKeyboardEventAutorepeat), 0);
    EXPECT_EQ(events[2].type, SyntheticEventType::KeyUp);
    EXPECT_EQ(time.clock->now(), start);  // each key showed at once: no wait
    poster->clear();

    // command+shift+Z.
    QVEventStruct c{};
    c.header.type = QVEventKeyCombo;
    c.payload.keyCombo.modifierFlags = 0x120000;
    c.payload.keyCombo.keyCode = 6;
    combo->renderEvent(&c);
    const std::vector<std::string> expected = {"flags 0x100000 +0", "flags 0x120000 +0", "down 6 +0", "up 6 +0",
                                               "flags 0x20000 +0", "flags 0x0 +0"};
    EXPECT_EQ(keyTable(start), expected);
    // The keys went down with the modifiers held.
    EXPECT_EQ(poster->events()[2].flags, 0x120000u);
}

TEST_F(UnitsTest, CapsLockTogglesAndIsPublished) {
    auto caps = XRGlobal::globalSystem()->keyboard()->capsLockActive();
    caps->setValue(false);
    auto& hidKey = QVMacEventCenter::sharedCenter().HIDKey();
    hidKey.postModifierKeyKeyDown(0x10000, true);
    EXPECT_TRUE(caps->value());
    EXPECT_EQ(hidKey.activeSoftwareModifierKeys(), 0x10000u);
    hidKey.postModifierKeyKeyDown(0x10000, false);  // a release changes nothing
    EXPECT_TRUE(caps->value());
    EXPECT_EQ(poster->events().size(), 1u);
    hidKey.postModifierKeyKeyDown(0x10000, true);
    EXPECT_FALSE(caps->value());
    EXPECT_EQ(hidKey.activeSoftwareModifierKeys(), 0u);
    EXPECT_EQ(poster->events().size(), 2u);
}

TEST_F(UnitsTest, WaitsGiveUpAfterEightyMilliseconds) {
    auto& hidKey = QVMacEventCenter::sharedCenter().HIDKey();
    // A swallowed key never shows as down.
    poster->swallowKey(12);
    auto start = time.clock->now();
    hidKey.postKeyCodeKeyState(12, 0);
    EXPECT_GE(time.clock->now() - start, 80ms);
    EXPECT_LT(time.clock->now() - start, 90ms);
    EXPECT_EQ(poster->events().size(), 1u);

    // A shift held on a hardware keyboard: a release never shows; re-posted, then given up.
    poster->setHardwareModifierFlags(0x20000);
    hidKey.postModifierKeyKeyDown(0x20000, true);
    poster->clear();
    const int gaveUp = logCount("did not reach its state in time");
    start = time.clock->now();
    hidKey.postModifierKeyKeyDown(0x20000, false);
    EXPECT_GE(time.clock->now() - start, 80ms);
    EXPECT_LT(time.clock->now() - start, 90ms);
    EXPECT_GT(poster->events().size(), 1u);
    for (const auto& e : poster->events()) EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(logCount("did not reach its state in time"), gaveUp + 1);
    EXPECT_EQ(hidKey.activeSoftwareModifierKeys(), 0u);
}

// Refuses the key code 0xFFFE, as the X server's poster does for a code without a key.
class RefusingPoster final : public Platform::Display::EventPoster {
public:
    explicit RefusingPoster(RecordingEventPoster& inner) : inner_(inner) {}
    bool carries(SyntheticEventType type) const override { return inner_.carries(type); }
    bool post(const SyntheticEvent& e) override {
        if (e.integerValueField(Platform::SyntheticEventKeyboardEventKeycode) == 0xFFFE) return false;
        return inner_.post(e);
    }
    std::optional<Point> pointerLocation() override { return inner_.pointerLocation(); }
    uint32_t pressedButtons() override { return inner_.pressedButtons(); }
    bool isKeyDown(uint16_t code) override { return inner_.isKeyDown(code); }
    uint64_t modifierFlags() override { return inner_.modifierFlags(); }
    void hideCursor() override { inner_.hideCursor(); }
    void showCursor() override { inner_.showCursor(); }
    void pause(std::chrono::microseconds d) override { inner_.pause(d); }

private:
    RecordingEventPoster& inner_;
};

TEST_F(UnitsTest, ARefusedKeyIsLoggedAndNotWaitedFor) {
    QVMacEventCenter::sharedCenter().setEventPoster(std::make_shared<RefusingPoster>(*poster));
    const int refused = logCount("could not be posted");
    const auto start = time.clock->now();
    auto bad = keyRecord(0xFFFE, 0);
    key->renderEvent(&bad);
    EXPECT_EQ(time.clock->now(), start);
    EXPECT_EQ(logCount("could not be posted"), refused + 1);
    auto good = keyRecord(1, 0);
    key->renderEvent(&good);
    EXPECT_TRUE(poster->isKeyDown(1));
}

TEST_F(UnitsTest, NoPosterLogsOnce) {
    QVMacEventCenter::sharedCenter().setEventPoster(nullptr);
    const int before = logCount("No event poster");
    auto e = keyRecord(0, 0);
    key->renderEvent(&e);
    key->renderEvent(&e);
    QVEventStruct m = makeEvent(7);
    mouse->renderEvent(&m);
    EXPECT_EQ(logCount("No event poster"), before + 1);
}

TEST_F(UnitsTest, DisconnectReleasesWhatReplayHolds) {
    auto& center = QVMacEventCenter::sharedCenter();
    auto& hidKey = center.HIDKey();
    hidKey.postModifierKeyKeyDown(0x10000, true);  // caps lock stays
    hidKey.postModifierKeyKeyDown(0x20000, true);
    hidKey.postKeyCodeKeyState(0, 0);
    QVEventStruct down = makeEvent(17, 0, 0);
    mouse->renderEvent(&down);
    center.hideCursor();
    EXPECT_EQ(poster->pressedButtons(), 2u);
    center.releaseHeldInput();
    EXPECT_FALSE(poster->isKeyDown(0));
    EXPECT_EQ(poster->modifierFlags(), 0x10000u);
    EXPECT_EQ(poster->pressedButtons(), 0u);
    EXPECT_EQ(poster->cursorHideCount(), 0);
    EXPECT_EQ(hidKey.pressedKeyCount(), 0u);
    // Nothing more to release.
    poster->clear();
    center.releaseHeldInput();
    EXPECT_TRUE(poster->entries().empty());
}

// A press the system does not show yet is released too: its up follows it and wins.
TEST_F(UnitsTest, DisconnectReleasesAPressTheSystemDoesNotShowYet) {
    poster->delayButton(Platform::SyntheticEventButtonRight, 30ms);
    QVEventStruct down = makeEvent(17, 0.5f, -0.25f);
    mouse->renderEvent(&down);
    EXPECT_EQ(poster->pressedButtons(), 0u);
    QVMacEventCenter::sharedCenter().releaseHeldInput();
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, SyntheticEventType::RightMouseUp);
    EXPECT_EQ(events[1].location, events[0].location);
    time.advance(30ms);
    EXPECT_EQ(poster->pressedButtons(), 0u);
    poster->clear();
    QVMacEventCenter::sharedCenter().releaseHeldInput();
    EXPECT_TRUE(poster->entries().empty());
}

// Typed keys leave no trace in the log at the default levels: not in the log file, not in the
// crash reporter's log; a refused key is logged without its code. Every key is still posted.
TEST_F(UnitsTest, TypedKeysLeaveNoTraceInTheLog) {
    const int refused = logCount("A key could not be posted");
    for (int i = 0; i < 50; ++i) {
        QVEventStruct e{};
        e.header.type = QVEventKey;
        e.payload.key.keyCode = 123;
        e.payload.key.state = i % 2 ? 2 : 0;
        key->renderEvent(&e);
    }
    EXPECT_EQ(poster->events().size(), 50u);
    time.advance(2s);  // a fresh second for the poster's throttled lines
    QVMacEventCenter::sharedCenter().setEventPoster(std::make_shared<RefusingPoster>(*poster));
    auto bad = keyRecord(0xFFFE, 0);
    key->renderEvent(&bad);
    EXPECT_EQ(logCount("A key could not be posted"), refused + 1);

    for (const std::string& line : QVCrashReporterLogLines()) {
        EXPECT_EQ(line.find("keyCode"), std::string::npos) << line;
        EXPECT_EQ(line.find("65534"), std::string::npos) << line;
    }
    const auto file = QVLogManager::sharedManager().tailDataWithMaxLength(1 << 20);
    ASSERT_TRUE(file) << "this process has no log file";
    const std::string text(file->begin(), file->end());
    EXPECT_NE(text.find("A key could not be posted"), std::string::npos);
    EXPECT_EQ(text.find("event->key.keyCode"), std::string::npos);
    EXPECT_EQ(text.find("Key code 65534"), std::string::npos);
}

TEST_F(UnitsTest, SidebarButtonsUseTheirShortcut) {
    auto preferences = std::make_shared<QVPreferencesService>();
    auto sidebar = QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVSidebarButtonUnit>(selection);
    sidebar->setPreferencesService(preferences);
    sidebar->setKeyComboRenderUnit(combo);
    const QVKeyboardShortcut shortcut(1, 0x100000);
    ASSERT_TRUE(preferences->setPlistableObjectForKey(&shortcut, "serverButton3Shortcut"));
    QVEventStruct e{};
    e.header.type = QVEventButton;
    e.header.sequenceIndex = 9;
    e.payload.button = 3;
    const auto start = time.clock->now();
    sidebar->renderEvent(&e);
    const std::vector<std::string> expected = {"flags 0x100000 +0", "down 1 +0", "up 1 +0", "flags 0x0 +0"};
    EXPECT_EQ(keyTable(start), expected);
    poster->clear();
    const int nil = logCount("userKeyCombo for event:");
    e.payload.button = 9;
    sidebar->renderEvent(&e);
    EXPECT_EQ(logCount("userKeyCombo for event:"), nil + 1);
    EXPECT_TRUE(poster->entries().empty());
}

TEST_F(UnitsTest, DebugCursorFollowsPenEventsWhileEnabled) {
    QVScreenManager manager;
    manager.setIsNexelViewProvider([] { return false; });
    manager.setScreenSelection(selection);
    // The manager keeps a clamped copy.
    const auto managed = manager.screenSelection();
    ASSERT_TRUE(managed);
    auto cursor = std::make_shared<QVCursorUnit>();
    EXPECT_EQ(cursor->compatibleEventTypes(), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(cursor->isEnabled());  // starts disabled
    cursor->setScreenManager(&manager);
    EXPECT_FALSE(manager.debugShowsCGEvent());
    cursor->setDisabled(false);
    EXPECT_TRUE(manager.debugShowsCGEvent());
    cursor->setDisabled(true);
    EXPECT_FALSE(manager.debugShowsCGEvent());
    cursor->setDisabled(false);

    struct Case {
        uint8_t type;
        float x, y;
        bool showsAfter;
    } cases[] = {
        {2, 0.5f, -0.25f, false},  // a drag moves the window but does not show it
        {3, -1.f, 1.f, false},
        {1, 1.f, -1.f, true},      // a down shows it
        {2, 0.f, 0.f, true},       // and it stays
    };
    manager.setDebugShowCGEvent(false);
    for (const auto& c : cases) {
        QVEventStruct e = makeEvent(c.type, c.x, c.y);
        cursor->renderEvent(&e);
        ASSERT_TRUE(manager.debugCGEventLocation()) << int(c.type);
        EXPECT_EQ(*manager.debugCGEventLocation(), managed->displayEventPointFromNormalizedPoint({c.x, c.y}))
            << int(c.type);
        EXPECT_EQ(manager.debugShowsCGEvent(), c.showsAfter) << int(c.type);
    }
    // A point that is not finite does not move it; nothing is ever posted.
    const Platform::Point last = *manager.debugCGEventLocation();
    QVEventStruct bad = makeEvent(1, std::numeric_limits<float>::quiet_NaN(), 0);
    cursor->renderEvent(&bad);
    EXPECT_EQ(*manager.debugCGEventLocation(), last);
    EXPECT_TRUE(poster->entries().empty());
}

TEST(MacEventUtilities, TypeNamesRangesAndMatching) {
    const std::pair<uint32_t, const char*> names[] = {
        {1, "kCGEventLeftMouseDown"}, {2, "kCGEventLeftMouseUp"},      {3, "kCGEventRightMouseDown"},
        {4, "kCGEventRightMouseUp"},  {5, "kCGEventMouseMoved"},       {6, "kCGEventLeftMouseDragged"},
        {7, "kCGEventRightMouseDragged"}, {10, "kCGEventKeyDown"},     {11, "kCGEventKeyUp"},
        {12, "kCGEventFlagsChanged"}, {22, "kCGEventScrollWheel"},     {0, "[unknown:0]"},
        {25, "[unknown:25]"},         {4294967295u, "[unknown:-1]"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(QVCGEventTypeName(type), name) << type;

    EXPECT_DOUBLE_EQ(QVMapRange(5, 0, 10, 100, 200), 150);
    EXPECT_DOUBLE_EQ(QVMapRange(-1, -1, 1, 0, 4095), 0);
    EXPECT_DOUBLE_EQ(QVMapRange(0.25, 0, 1, 1, -1), 0.5);

    const auto keyboards = QVHIDMatchingDictionary(1, 6);
    ASSERT_EQ(keyboards.size(), 2u);
    EXPECT_EQ(keyboards.at("DeviceUsagePage").int64Value(), 1);
    EXPECT_EQ(keyboards.at("DeviceUsage").int64Value(), 6);
    EXPECT_FALSE(keyboards.at("DeviceUsage").isUnsignedInteger());
}

}  // namespace
