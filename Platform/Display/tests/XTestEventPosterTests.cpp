#include <Platform/Base/Clock.h>
#include <Platform/Display/CompositeEventPoster.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/KeyEventReader.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

using namespace std::chrono_literals;
using namespace Platform;
using namespace Platform::Display;

namespace {

std::shared_ptr<FakeDisplayBackend> screensOf(const std::vector<std::tuple<const char*, Rect, double>>& list) {
    auto fake = std::make_shared<FakeDisplayBackend>();
    setBackend(fake);
    std::vector<DisplayDescription> displays;
    for (const auto& [name, frame, scale] : list) {
        DisplayDescription d;
        d.displayID = displayIDForMonitorName(name);
        d.name = name;
        d.frame = frame;
        d.scale = scale;
        d.isMain = displays.empty();
        displays.push_back(d);
    }
    fake->setDisplays(displays);
    Platform::Screen::refresh();
    return fake;
}

struct BackendReset {
    ~BackendReset() {
        setBackend(nullptr);
        XTestPostNotes::shared().clear();
    }
};

}  // namespace

TEST(SyntheticEvent, TextFormAndSaturation) {
    SyntheticEvent e;
    e.type = SyntheticEventType::LeftMouseDown;
    e.location = {10, 20.5};
    e.flags = SyntheticEventFlagMaskShift;
    e.setIntegerValueField(SyntheticEventMouseEventClickState, 2);
    e.setDoubleValueField(SyntheticEventMouseEventPressure, 0.5);
    EXPECT_EQ(e.description(), "LeftMouseDown (10, 20.5) button 0 flags 0x20000 1=2 d2=0.5");
    SyntheticEvent key;
    key.type = SyntheticEventType::KeyDown;
    key.atPointer = true;
    key.setIntegerValueField(SyntheticEventKeyboardEventKeycode, 6);
    EXPECT_EQ(key.description(), "KeyDown at pointer button 0 flags 0x0 9=6");

    EXPECT_EQ(syntheticEventSaturatedInteger(1e30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(syntheticEventSaturatedInteger(-1e30), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(syntheticEventSaturatedInteger(NAN), 0);
    EXPECT_EQ(syntheticEventSaturatedInteger(-12.9), -12);
}

TEST(XTestEventPoster, KeyNamesAndModifierKeys) {
    const std::pair<uint16_t, std::string_view> names[] = {
        {0, "AC01"}, {6, "AB01"}, {36, "RTRN"}, {49, "SPCE"}, {56, "LFSH"}, {55, "LWIN"},
        {83, "KP1"}, {122, "FK01"}, {126, "UP"},  {52, ""},     {127, ""},    {0xFFFF, ""},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(xkbKeyNameForMacKeyCode(code), name) << code;
    EXPECT_EQ(macKeyCodeForModifierFlag(SyntheticEventFlagMaskAlphaShift), 57);
    EXPECT_EQ(macKeyCodeForModifierFlag(SyntheticEventFlagMaskShift), 56);
    EXPECT_EQ(macKeyCodeForModifierFlag(SyntheticEventFlagMaskControl), 59);
    EXPECT_EQ(macKeyCodeForModifierFlag(SyntheticEventFlagMaskAlternate), 58);
    EXPECT_EQ(macKeyCodeForModifierFlag(SyntheticEventFlagMaskCommand), 55);
    EXPECT_EQ(macKeyCodeForModifierFlag(0x30000), 0xFFFF);
}

TEST(XTestEventPoster, QuartzPointsToRootPixelsOnTheNearestScreen) {
    BackendReset reset;
    // A scale-2 screen left of the main one.
    screensOf({{"FIRST", makeRect(1920, 0, 1440, 900), 1.0}, {"RETINA", makeRect(0, 0, 1920, 1080), 2.0}});
    struct Case {
        Point quartz;
        Point root;
    } cases[] = {
        {{0, 0}, {1920, 0}},
        {{100, 50}, {2020, 50}},
        {{-970, 50}, {1900, 100}},
        {{-3000, -10}, {0, 0}},      // left of and above everything: the retina screen's corner
        {{100, -500}, {2020, 0}},    // above the main screen
        {{1e30, 50}, {3359, 50}},    // far right: the main screen's last column
    };
    for (const auto& c : cases) {
        const Point root = XTestEventPoster::rootPixelFromQuartzPoint(c.quartz);
        EXPECT_NEAR(root.x, c.root.x, 1e-3) << c.quartz.x << "," << c.quartz.y;
        EXPECT_NEAR(root.y, c.root.y, 1e-3) << c.quartz.x << "," << c.quartz.y;
    }
}

TEST(RecordingEventPoster, StateFromPostsAndKnobs) {
    RecordingEventPoster poster;
    SyntheticEvent down;
    down.type = SyntheticEventType::RightMouseDown;
    down.button = SyntheticEventButtonRight;
    down.location = {5, 6};
    ASSERT_TRUE(poster.post(down));
    EXPECT_EQ(poster.pressedButtons(), 2u);
    EXPECT_EQ(poster.pointerLocation(), (Point{5, 6}));
    SyntheticEvent key;
    key.type = SyntheticEventType::KeyDown;
    key.atPointer = true;
    key.setIntegerValueField(SyntheticEventKeyboardEventKeycode, 6);
    poster.swallowKey(7);
    poster.post(key);
    key.setIntegerValueField(SyntheticEventKeyboardEventKeycode, 7);
    poster.post(key);
    EXPECT_TRUE(poster.isKeyDown(6));
    EXPECT_FALSE(poster.isKeyDown(7));
    SyntheticEvent flags;
    flags.type = SyntheticEventType::FlagsChanged;
    flags.atPointer = true;
    flags.flags = SyntheticEventFlagMaskCommand;
    poster.post(flags);
    poster.setHardwareModifierFlags(SyntheticEventFlagMaskShift);
    EXPECT_EQ(poster.modifierFlags(), SyntheticEventFlagMaskCommand | SyntheticEventFlagMaskShift);
    poster.pause(50ms);
    const auto lines = poster.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "post RightMouseDown (5, 6) button 1 flags 0x0 41=" + std::to_string(getpid()));
    EXPECT_EQ(lines[4], "pause 50000us");
}

class XTestPosting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Testing::XvfbServer>(20s, "1280x800x24");
        ASSERT_FALSE(server->displayName().empty());
        XTestPostNotes::shared().clear();
        screensOf({{"MAIN", makeRect(0, 0, 1280, 800), 1.0}});
        reader = PointerEventReader::open(server->displayName());
        poster = XTestEventPoster::open(server->displayName());
        check = XOpenDisplay(server->displayName().c_str());
        ASSERT_TRUE(reader && poster && check);
    }
    void TearDown() override {
        if (check) XCloseDisplay(check);
    }

    bool keysymDown(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(check, sym);
        char keys[32] = {};
        XQueryKeymap(check, keys);
        return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
    }
    XkbStateRec state() {
        XkbStateRec s{};
        XkbGetState(check, XkbUseCoreKbd, &s);
        return s;
    }
    static SyntheticEvent pointer(SyntheticEventType type, Point at, uint32_t button = 0) {
        SyntheticEvent e;
        e.type = type;
        e.location = at;
        e.button = button;
        return e;
    }
    static SyntheticEvent atPointer(SyntheticEventType type) {
        SyntheticEvent e;
        e.type = type;
        e.atPointer = true;
        return e;
    }

    BackendReset reset;
    std::unique_ptr<Testing::XvfbServer> server;
    std::unique_ptr<PointerEventReader> reader;
    std::unique_ptr<XTestEventPoster> poster;
    ::Display* check = nullptr;
};

TEST_F(XTestPosting, PointerPositionsAndButtons) {
    using T = SyntheticEventType;
    ASSERT_TRUE(poster->post(pointer(T::MouseMoved, {100.4, 200.6})));
    EXPECT_EQ(poster->pointerLocation(), (Point{100, 201}));
    struct Step {
        SyntheticEvent event;
        uint32_t buttonsAfter;
    } steps[] = {
        {pointer(T::LeftMouseDown, {150, 150}, 0), 0b001},
        {pointer(T::RightMouseDown, {150, 150}, 1), 0b011},
        {pointer(T::OtherMouseDown, {150, 150}, 2), 0b111},
        // Record button 3 is X button 8, outside the core pointer mask.
        {pointer(T::OtherMouseDown, {150, 150}, 3), 0b1111},
        {pointer(T::OtherMouseUp, {150, 150}, 3), 0b111},
        {pointer(T::OtherMouseUp, {150, 150}, 2), 0b011},
        {pointer(T::RightMouseUp, {150, 150}, 1), 0b001},
        {pointer(T::LeftMouseUp, {150, 150}, 0), 0},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(poster->post(s.event)) << s.event.description();
        EXPECT_EQ(poster->pressedButtons(), s.buttonsAfter) << s.event.description();
    }
    // Off the screen: the nearest pixel of it.
    ASSERT_TRUE(poster->post(pointer(T::MouseMoved, {-40, 5000})));
    EXPECT_EQ(poster->pointerLocation(), (Point{0, 799}));

    const auto events = reader->readEvents(11, 10s);
    const T types[] = {T::MouseMoved,     T::MouseMoved,   T::LeftMouseDown, T::RightMouseDown,
                       T::OtherMouseDown, T::OtherMouseDown, T::OtherMouseUp, T::OtherMouseUp,
                       T::RightMouseUp,   T::LeftMouseUp,  T::MouseMoved};
    ASSERT_EQ(events.size(), std::size(types));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, types[i]) << i;
        EXPECT_EQ(events[i].integerValueField(SyntheticEventSourceUnixProcessID), getpid()) << i;
    }
    EXPECT_EQ(events[0].location, (Point{100, 201}));
    EXPECT_EQ(events[2].location, (Point{150, 150}));
    EXPECT_EQ(events[5].button, 3u);
    EXPECT_EQ(events[10].location, (Point{0, 799}));
}

TEST_F(XTestPosting, KeysByPosition) {
    const std::pair<uint16_t, KeySym> keys[] = {
        {0, XK_a}, {6, XK_z}, {36, XK_Return}, {49, XK_space}, {123, XK_Left}, {122, XK_F1}, {50, XK_grave},
    };
    for (const auto& [code, sym] : keys) {
        SyntheticEvent e = atPointer(SyntheticEventType::KeyDown);
        e.setIntegerValueField(SyntheticEventKeyboardEventKeycode, code);
        ASSERT_TRUE(poster->post(e)) << code;
        EXPECT_TRUE(keysymDown(sym)) << code;
        EXPECT_TRUE(poster->isKeyDown(code)) << code;
        e.type = SyntheticEventType::KeyUp;
        ASSERT_TRUE(poster->post(e)) << code;
        EXPECT_FALSE(keysymDown(sym)) << code;
        EXPECT_FALSE(poster->isKeyDown(code)) << code;
    }
    // A code without a key posts nothing.
    SyntheticEvent none = atPointer(SyntheticEventType::KeyDown);
    none.setIntegerValueField(SyntheticEventKeyboardEventKeycode, 0xFFFE);
    EXPECT_FALSE(poster->post(none));
}

TEST_F(XTestPosting, ModifiersOnlyWhatDiffers) {
    auto flags = [&](uint64_t f) {
        SyntheticEvent e = atPointer(SyntheticEventType::FlagsChanged);
        e.flags = f;
        return poster->post(e);
    };
    ASSERT_TRUE(flags(SyntheticEventFlagMaskShift | SyntheticEventFlagMaskCommand));
    EXPECT_EQ(state().mods & (ShiftMask | Mod4Mask | ControlMask), unsigned(ShiftMask | Mod4Mask));
    EXPECT_TRUE(keysymDown(XK_Shift_L));
    EXPECT_EQ(poster->modifierFlags(), SyntheticEventFlagMaskShift | SyntheticEventFlagMaskCommand);
    ASSERT_TRUE(flags(SyntheticEventFlagMaskShift | SyntheticEventFlagMaskControl | SyntheticEventFlagMaskAlternate));
    EXPECT_EQ(state().mods & (ShiftMask | Mod4Mask | ControlMask | Mod1Mask), unsigned(ShiftMask | ControlMask | Mod1Mask));
    // Caps lock is a lock: posting it again while it is on must not toggle it off.
    ASSERT_TRUE(flags(SyntheticEventFlagMaskAlphaShift));
    EXPECT_TRUE(state().locked_mods & LockMask);
    ASSERT_TRUE(flags(SyntheticEventFlagMaskAlphaShift));
    EXPECT_TRUE(state().locked_mods & LockMask);
    EXPECT_EQ(poster->modifierFlags(), SyntheticEventFlagMaskAlphaShift);
    ASSERT_TRUE(flags(0));
    EXPECT_EQ(state().locked_mods & LockMask, 0u);
    EXPECT_EQ(state().mods, 0u);
    EXPECT_FALSE(keysymDown(XK_Shift_L) || keysymDown(XK_Control_L) || keysymDown(XK_Alt_L) || keysymDown(XK_Super_L));
}

TEST_F(XTestPosting, WheelClicksCarryTheRemainder) {
    ASSERT_TRUE(poster->post(pointer(SyntheticEventType::MouseMoved, {640, 400})));
    auto scroll = [&](int64_t y, int64_t x) {
        SyntheticEvent e = atPointer(SyntheticEventType::ScrollWheel);
        e.setIntegerValueField(SyntheticEventScrollWheelEventPointDeltaAxis1, y);
        e.setIntegerValueField(SyntheticEventScrollWheelEventPointDeltaAxis2, x);
        return poster->post(e);
    };
    ASSERT_TRUE(scroll(120, 0));  // two clicks up, 20 carried
    ASSERT_TRUE(scroll(30, -40));  // one more up; 40 left over to the right
    ASSERT_TRUE(scroll(0, -20));   // -60: one click right, -10 carried
    ASSERT_TRUE(scroll(-49, 0));   // 0 - 49: nothing yet
    const auto events = reader->readEvents(5, 10s);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].type, SyntheticEventType::MouseMoved);
    const int64_t expected[][2] = {{1, 0}, {1, 0}, {1, 0}, {0, -1}};
    for (size_t i = 0; i < 4; ++i) {
        const auto& e = events[i + 1];
        EXPECT_EQ(e.type, SyntheticEventType::ScrollWheel) << i;
        EXPECT_EQ(e.integerValueField(SyntheticEventScrollWheelEventDeltaAxis1), expected[i][0]) << i;
        EXPECT_EQ(e.integerValueField(SyntheticEventScrollWheelEventDeltaAxis2), expected[i][1]) << i;
        EXPECT_EQ(e.integerValueField(SyntheticEventSourceUnixProcessID), getpid()) << i;
        EXPECT_EQ(e.location, (Point{640, 400})) << i;
    }
    ASSERT_TRUE(scroll(-1, 0));  // -50 with the carried -49: one click down
    const auto last = reader->readEvents(1, 10s);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].integerValueField(SyntheticEventScrollWheelEventDeltaAxis1), -1);
}

namespace {

// Carries only the given types; counts what it got.
class TypedPoster final : public EventPoster {
public:
    explicit TypedPoster(std::vector<SyntheticEventType> types) : types_(std::move(types)) {}
    bool carries(SyntheticEventType type) const override {
        return std::find(types_.begin(), types_.end(), type) != types_.end();
    }
    bool post(const SyntheticEvent& event) override {
        posted.push_back(event.type);
        return true;
    }
    std::optional<Point> pointerLocation() override { return Point{1, 2}; }
    uint32_t pressedButtons() override { return buttons; }
    bool isKeyDown(uint16_t) override { return true; }
    uint64_t modifierFlags() override { return 0x20000; }
    void hideCursor() override { ++hides; }
    void showCursor() override { --hides; }
    void pause(std::chrono::microseconds) override { ++pauses; }

    std::vector<SyntheticEventType> types_;
    std::vector<SyntheticEventType> posted;
    uint32_t buttons = 0;
    int hides = 0;
    int pauses = 0;
};

}  // namespace

TEST(CompositeEventPoster, FirstCarrierTakesEachEvent) {
    using T = SyntheticEventType;
    auto device = std::make_shared<TypedPoster>(std::vector<T>{T::TabletProximity, T::ScrollWheel});
    auto xtest = std::make_shared<TypedPoster>(std::vector<T>{T::MouseMoved, T::ScrollWheel, T::KeyDown, T::FlagsChanged});
    xtest->buttons = 4;
    CompositeEventPoster composite({device, nullptr, xtest});
    for (const T type : {T::ScrollWheel, T::MouseMoved, T::TabletProximity, T::KeyDown}) {
        SyntheticEvent e;
        e.type = type;
        EXPECT_TRUE(composite.post(e));
    }
    SyntheticEvent gesture;
    gesture.type = T::Gesture;
    EXPECT_FALSE(composite.post(gesture));
    EXPECT_EQ(device->posted, (std::vector<T>{T::ScrollWheel, T::TabletProximity}));
    EXPECT_EQ(xtest->posted, (std::vector<T>{T::MouseMoved, T::KeyDown}));
    EXPECT_EQ(composite.pressedButtons(), 4u);
    composite.hideCursor();
    composite.pause(1ms);
    EXPECT_EQ(xtest->hides, 1);
    EXPECT_EQ(xtest->pauses, 1);
    const auto missing = composite.uncarriedTypes();
    EXPECT_NE(std::find(missing.begin(), missing.end(), T::Gesture), missing.end());
    EXPECT_EQ(std::find(missing.begin(), missing.end(), T::TabletProximity), missing.end());
    EXPECT_NE(std::find(missing.begin(), missing.end(), T::LeftMouseDown), missing.end());
}

TEST(HardwareModifierWatcher, OnlyOtherKeyboardsCount) {
    HardwareModifierWatcher watcher;
    struct Step {
        KeySample sample;
        uint32_t flags;
    } steps[] = {
        {{true, 50, "LFSH", PointerEventSource::Other}, 0x20000},
        {{true, 62, "RTSH", PointerEventSource::Other}, 0x20000},
        {{false, 50, "LFSH", PointerEventSource::Other}, 0x20000},  // the right one still holds it
        {{true, 37, "LCTL", PointerEventSource::XTest}, 0x20000},    // our postings never count
        {{true, 133, "LWIN", PointerEventSource::OwnDevice}, 0x20000},
        {{true, 108, "RALT", PointerEventSource::Other}, 0xA0000},
        {{true, 38, "AC01", PointerEventSource::Other}, 0xA0000},
        {{false, 62, "RTSH", PointerEventSource::Other}, 0x80000},
        {{false, 108, "RALT", PointerEventSource::Other}, 0},
    };
    for (const auto& s : steps) {
        watcher.update(s.sample);
        EXPECT_EQ(watcher.flags(), s.flags) << s.sample.keyName;
    }
    EXPECT_EQ(KeyEventReader::sourceForDeviceName("Virtual core XTEST keyboard"), PointerEventSource::XTest);
    EXPECT_EQ(KeyEventReader::sourceForDeviceName("Nexel View virtual pen"), PointerEventSource::OwnDevice);
    EXPECT_EQ(KeyEventReader::sourceForDeviceName("AT Translated Set 2 keyboard"), PointerEventSource::Other);
}

TEST_F(XTestPosting, KeyReaderSeesOurKeysByName) {
    auto keys = KeyEventReader::open(server->displayName());
    ASSERT_TRUE(keys);
    HardwareModifierWatcher watcher;
    SyntheticEvent flags = atPointer(SyntheticEventType::FlagsChanged);
    flags.flags = SyntheticEventFlagMaskShift;
    ASSERT_TRUE(poster->post(flags));
    ASSERT_TRUE(poster->post(flags));  // the same state again presses nothing
    for (const uint16_t code : {0, 36}) {
        SyntheticEvent e = atPointer(SyntheticEventType::KeyDown);
        e.setIntegerValueField(SyntheticEventKeyboardEventKeycode, code);
        ASSERT_TRUE(poster->post(e));
        e.type = SyntheticEventType::KeyUp;
        ASSERT_TRUE(poster->post(e));
    }
    flags.flags = 0;
    ASSERT_TRUE(poster->post(flags));
    const auto read = keys->readKeys(6, 10s);
    std::vector<std::string> seen;
    for (const auto& k : read) {
        seen.push_back((k.press ? "+" : "-") + k.keyName);
        EXPECT_EQ(k.source, PointerEventSource::XTest);
        watcher.update(k);
        EXPECT_EQ(watcher.flags(), 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"+LFSH", "+AC01", "-AC01", "+RTRN", "-RTRN", "-LFSH"}));
    EXPECT_TRUE(keys->readKeys(1, 50ms).empty());
}
