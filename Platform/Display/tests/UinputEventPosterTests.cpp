// The uinput poster's frames for pen strokes, high-resolution scrolls and touchpad gestures, the
// composite's routing of tablet and gesture events to it, and (where /dev/uinput is writable) its real devices.
#include <Platform/Display/CompositeEventPoster.h>
#include <Platform/Display/EvdevSink.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/UinputEventPoster.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace Platform;
using namespace Platform::Display;

namespace {

struct Devices {
    explicit Devices(bool withTouchpad = true) {
        auto penSink = std::make_unique<RecordingEvdevSink>();
        auto wheelSink = std::make_unique<RecordingEvdevSink>();
        auto touchpadSink = withTouchpad ? std::make_unique<RecordingEvdevSink>() : nullptr;
        pen = penSink.get();
        wheel = wheelSink.get();
        touchpad = touchpadSink.get();
        poster = std::make_shared<UinputEventPoster>(std::move(penSink), std::move(wheelSink), Size{1280, 800},
                                                     std::move(touchpadSink));
        poster->setPointerLocationSource([this] { return pointer; });
    }
    RecordingEvdevSink* pen;
    RecordingEvdevSink* wheel;
    RecordingEvdevSink* touchpad;
    std::optional<Point> pointer;
    std::shared_ptr<UinputEventPoster> poster;
};

SyntheticEvent proximity(bool enter, int64_t pointerType, Point at) {
    SyntheticEvent e;
    e.type = SyntheticEventType::TabletProximity;
    e.location = at;
    e.setIntegerValueField(SyntheticEventTabletProximityEventEnterProximity, enter);
    e.setIntegerValueField(SyntheticEventTabletProximityEventPointerType, pointerType);
    return e;
}

SyntheticEvent tablet(SyntheticEventType type, Point at, double pressure = 0, double tiltX = 0, double tiltY = 0,
                      int64_t subtype = 1) {
    SyntheticEvent e;
    e.type = type;
    e.location = at;
    e.setIntegerValueField(SyntheticEventMouseEventSubtype, subtype);
    e.setDoubleValueField(SyntheticEventMouseEventPressure, pressure);
    e.setDoubleValueField(SyntheticEventTabletEventPointPressure, pressure);
    e.setDoubleValueField(SyntheticEventTabletEventTiltX, tiltX);
    e.setDoubleValueField(SyntheticEventTabletEventTiltY, tiltY);
    return e;
}

SyntheticEvent scroll(int64_t wheel1, int64_t wheel2) {
    SyntheticEvent e;
    e.type = SyntheticEventType::ScrollWheel;
    e.atPointer = true;
    e.setIntegerValueField(SyntheticEventScrollWheelEventPointDeltaAxis1, wheel1);
    e.setIntegerValueField(SyntheticEventScrollWheelEventPointDeltaAxis2, wheel2);
    return e;
}

SyntheticEvent gesture(int64_t subtype, int64_t phase, double value = 0) {
    SyntheticEvent e;
    e.type = SyntheticEventType::Gesture;
    e.atPointer = true;
    e.setIntegerValueField(SyntheticEventGestureSubtype, subtype);
    e.setIntegerValueField(SyntheticEventGesturePhase, phase);
    e.setDoubleValueField(subtype == SyntheticEventGestureSubtypeMagnify ? SyntheticEventGestureMagnification
                                                                          : SyntheticEventGestureRotation,
                          value);
    return e;
}

TEST(UinputEventPoster, PenStrokeFrames) {
    using T = SyntheticEventType;
    Devices d;
    const SyntheticEvent stroke[] = {
        proximity(true, 1, {100, 200}),
        tablet(T::MouseMoved, {100, 200}),
        tablet(T::LeftMouseDown, {100, 200}, 0.5, 0.25, -0.5),
        tablet(T::LeftMouseDragged, {110.4, 205.6}, 2.0, -3, NAN),  // clamped; NaN tilt is 0
        tablet(T::LeftMouseDragged, {5000, -20}, NAN),              // the nearest pixel of the root
        tablet(T::LeftMouseUp, {120, 210}),
        proximity(false, 1, {120, 210}),
        tablet(T::MouseMoved, {120, 210}, 0, 0, 0, 2),              // out of proximity: nothing
        // An eraser, left in mid-stroke: the touch ends with it.
        proximity(true, 3, {10, 10}),
        tablet(T::LeftMouseDown, {10, 10}, 1),
        proximity(false, 3, {10, 10}),
    };
    for (const auto& e : stroke) {
        ASSERT_TRUE(d.poster->carriesEvent(e)) << e.description();
        ASSERT_TRUE(d.poster->post(e)) << e.description();
    }
    const std::vector<std::string> expected = {
        "ABS_X 100 ABS_Y 200 BTN_TOOL_PEN 1",
        "ABS_X 100 ABS_Y 200",
        "ABS_X 100 ABS_Y 200 ABS_PRESSURE 2048 ABS_TILT_X 16 ABS_TILT_Y -32 BTN_TOUCH 1",
        "ABS_X 110 ABS_Y 206 ABS_PRESSURE 4095 ABS_TILT_X -64 ABS_TILT_Y 0",
        "ABS_X 1279 ABS_Y 0 ABS_PRESSURE 0 ABS_TILT_X 0 ABS_TILT_Y 0",
        "ABS_X 120 ABS_Y 210 ABS_PRESSURE 0 BTN_TOUCH 0",
        "ABS_PRESSURE 0 BTN_TOOL_PEN 0",
        "ABS_X 10 ABS_Y 10 BTN_TOOL_RUBBER 1",
        "ABS_X 10 ABS_Y 10 ABS_PRESSURE 4095 ABS_TILT_X 0 ABS_TILT_Y 0 BTN_TOUCH 1",
        "BTN_TOUCH 0 ABS_PRESSURE 0 BTN_TOOL_RUBBER 0",
    };
    EXPECT_EQ(d.pen->lines(), expected);
    EXPECT_TRUE(d.wheel->frames.empty());
}

TEST(UinputEventPoster, HighResolutionWheelCarriesTheRemainder) {
    Devices d;
    const struct {
        int64_t wheel1, wheel2;
        const char* frame;  // "" for none
    } steps[] = {
        {120, 0, "REL_WHEEL_HI_RES 288 REL_WHEEL 2"},  // 2.4 clicks
        {30, 0, "REL_WHEEL_HI_RES 72 REL_WHEEL 1"},    // the carried 0.4 makes a whole click
        {1, 0, "REL_WHEEL_HI_RES 2"},
        {1, 0, "REL_WHEEL_HI_RES 2"},
        {1, 0, "REL_WHEEL_HI_RES 3"},                  // 3 px × 120 / 50 = 7.2 in all
        {0, 10, "REL_HWHEEL_HI_RES -24"},              // wheel 2 positive scrolls left
        {0, -60, "REL_HWHEEL_HI_RES 144 REL_HWHEEL 1"},
        {0, 0, ""},
        // Cut to a million pixels, no overflow; the carried remainders (10 and 7) still count.
        {-(int64_t(1) << 62), 0, "REL_WHEEL_HI_RES -2399999 REL_WHEEL -19999"},
    };
    for (const auto& s : steps) {
        d.wheel->frames.clear();
        ASSERT_TRUE(d.poster->post(scroll(s.wheel1, s.wheel2)));
        const auto lines = d.wheel->lines();
        if (*s.frame) {
            ASSERT_EQ(lines.size(), 1u) << s.frame;
            EXPECT_EQ(lines[0], s.frame);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(UinputEventPoster, TouchpadGestureFrames) {
    constexpr int64_t M = SyntheticEventGestureSubtypeMagnify, R = SyntheticEventGestureSubtypeRotate;
    constexpr int64_t B = SyntheticEventGesturePhaseBegan, C = SyntheticEventGesturePhaseChanged,
                      E = SyntheticEventGesturePhaseEnded;
    Devices d;
    const struct {
        std::optional<Point> pointer;
        SyntheticEvent event;
        std::vector<std::string> frames;
    } steps[] = {
        // Down 200 px apart around the pointer; the distance × (1 + m) per change.
        {Point{640, 400}, gesture(M, B),
         {"ABS_MT_SLOT 0 ABS_MT_TRACKING_ID 0 ABS_MT_POSITION_X 540 ABS_MT_POSITION_Y 400 ABS_MT_SLOT 1 "
          "ABS_MT_TRACKING_ID 1 ABS_MT_POSITION_X 740 ABS_MT_POSITION_Y 400 ABS_X 540 ABS_Y 400 BTN_TOUCH 1 "
          "BTN_TOOL_DOUBLETAP 1"}},
        {{}, gesture(M, C, 0.5),
         {"ABS_MT_SLOT 0 ABS_MT_POSITION_X 490 ABS_MT_POSITION_Y 400 ABS_MT_SLOT 1 ABS_MT_POSITION_X 790 "
          "ABS_MT_POSITION_Y 400 ABS_X 490 ABS_Y 400"}},
        {{}, gesture(M, C, -0.5),
         {"ABS_MT_SLOT 0 ABS_MT_POSITION_X 565 ABS_MT_POSITION_Y 400 ABS_MT_SLOT 1 ABS_MT_POSITION_X 715 "
          "ABS_MT_POSITION_Y 400 ABS_X 565 ABS_Y 400"}},
        {{}, gesture(M, E),
         {"ABS_MT_SLOT 0 ABS_MT_TRACKING_ID -1 ABS_MT_SLOT 1 ABS_MT_TRACKING_ID -1 BTN_TOUCH 0 "
          "BTN_TOOL_DOUBLETAP 0"}},
        // Cut at the root's edge; turned 90° anticlockwise the second contact is above the first.
        {Point{100, 100}, gesture(R, B),
         {"ABS_MT_SLOT 0 ABS_MT_TRACKING_ID 2 ABS_MT_POSITION_X 0 ABS_MT_POSITION_Y 100 ABS_MT_SLOT 1 "
          "ABS_MT_TRACKING_ID 3 ABS_MT_POSITION_X 200 ABS_MT_POSITION_Y 100 ABS_X 0 ABS_Y 100 BTN_TOUCH 1 "
          "BTN_TOOL_DOUBLETAP 1"}},
        {{}, gesture(R, C, 90),
         {"ABS_MT_SLOT 0 ABS_MT_POSITION_X 100 ABS_MT_POSITION_Y 200 ABS_MT_SLOT 1 ABS_MT_POSITION_X 100 "
          "ABS_MT_POSITION_Y 0 ABS_X 100 ABS_Y 200"}},
        // The pair never crosses (2 px at least) nor outgrows the root's diagonal; NaN moves nothing.
        {{}, gesture(M, C, -1),
         {"ABS_MT_SLOT 0 ABS_MT_POSITION_X 100 ABS_MT_POSITION_Y 101 ABS_MT_SLOT 1 ABS_MT_POSITION_X 100 "
          "ABS_MT_POSITION_Y 99 ABS_X 100 ABS_Y 101"}},
        {{}, gesture(M, C, NAN), {}},
        {{}, gesture(R, C, INFINITY), {}},
        {{}, gesture(M, C, 1000),
         {"ABS_MT_SLOT 0 ABS_MT_POSITION_X 100 ABS_MT_POSITION_Y 799 ABS_MT_SLOT 1 ABS_MT_POSITION_X 100 "
          "ABS_MT_POSITION_Y 0 ABS_X 100 ABS_Y 799"}},
        // A begin with the pair still down lifts it first; no pointer: the root's centre.
        {std::nullopt, gesture(R, B),
         {"ABS_MT_SLOT 0 ABS_MT_TRACKING_ID -1 ABS_MT_SLOT 1 ABS_MT_TRACKING_ID -1 BTN_TOUCH 0 "
          "BTN_TOOL_DOUBLETAP 0",
          "ABS_MT_SLOT 0 ABS_MT_TRACKING_ID 4 ABS_MT_POSITION_X 540 ABS_MT_POSITION_Y 400 ABS_MT_SLOT 1 "
          "ABS_MT_TRACKING_ID 5 ABS_MT_POSITION_X 740 ABS_MT_POSITION_Y 400 ABS_X 540 ABS_Y 400 BTN_TOUCH 1 "
          "BTN_TOOL_DOUBLETAP 1"}},
        {{}, gesture(R, E),
         {"ABS_MT_SLOT 0 ABS_MT_TRACKING_ID -1 ABS_MT_SLOT 1 ABS_MT_TRACKING_ID -1 BTN_TOUCH 0 "
          "BTN_TOOL_DOUBLETAP 0"}},
        // Changes and ends with nothing down move nothing.
        {{}, gesture(M, C, 0.5), {}},
        {{}, gesture(R, E), {}},
    };
    for (const auto& s : steps) {
        d.pointer = s.pointer;  // read by begins only
        d.touchpad->frames.clear();
        ASSERT_TRUE(d.poster->carriesEvent(s.event)) << s.event.description();
        ASSERT_TRUE(d.poster->post(s.event)) << s.event.description();
        EXPECT_EQ(d.touchpad->lines(), s.frames) << s.event.description();
    }
    EXPECT_TRUE(d.pen->frames.empty());
    EXPECT_TRUE(d.wheel->frames.empty());

    // Scroll gestures are not the touchpad's; without a touchpad no gesture is carried.
    EXPECT_FALSE(d.poster->carriesEvent(gesture(6, B)));
    Devices bare(false);
    EXPECT_FALSE(bare.poster->carries(SyntheticEventType::Gesture));
    EXPECT_FALSE(bare.poster->carriesEvent(gesture(M, B)));
    EXPECT_FALSE(bare.poster->post(gesture(M, B)));
}

TEST(UinputEventPoster, CompositeSendsTabletEventsToItFirst) {
    using T = SyntheticEventType;
    Devices d;
    auto recording = std::make_shared<RecordingEventPoster>();
    CompositeEventPoster composite({d.poster, recording});
    ASSERT_TRUE(composite.post(proximity(true, 1, {1, 2})));
    ASSERT_TRUE(composite.post(tablet(T::LeftMouseDown, {1, 2}, 0.5)));
    ASSERT_TRUE(composite.post(scroll(50, 0)));
    ASSERT_TRUE(composite.post(gesture(SyntheticEventGestureSubtypeRotate, SyntheticEventGesturePhaseBegan)));
    // Scroll gestures go on to the next poster.
    ASSERT_TRUE(composite.post(gesture(6, SyntheticEventGesturePhaseBegan)));
    SyntheticEvent click;
    click.type = T::LeftMouseDown;
    click.location = {3, 4};
    ASSERT_TRUE(composite.post(click));
    EXPECT_EQ(d.pen->frames.size(), 2u);
    EXPECT_EQ(d.wheel->frames.size(), 1u);
    EXPECT_EQ(d.touchpad->frames.size(), 1u);
    ASSERT_EQ(recording->events().size(), 2u);
    EXPECT_EQ(recording->events()[0].type, SyntheticEventType::Gesture);
    EXPECT_EQ(recording->events()[1].location, (Point{3, 4}));
}

TEST(UinputEventPoster, RealDevices) {
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "/dev/uinput is not writable here (no uinput in this kernel or no permission): "
                        "the devices are covered through their recorded frames only";
    std::string why;
    auto poster = UinputEventPoster::open({1280, 800}, &why);
    ASSERT_TRUE(poster) << why;
    EXPECT_TRUE(poster->post(proximity(true, 1, {100, 100})));
    EXPECT_TRUE(poster->post(tablet(SyntheticEventType::LeftMouseDown, {100, 100}, 0.5)));
    EXPECT_TRUE(poster->post(tablet(SyntheticEventType::LeftMouseUp, {100, 100})));
    EXPECT_TRUE(poster->post(proximity(false, 1, {100, 100})));
    EXPECT_TRUE(poster->post(scroll(75, -25)));
    poster->setPointerLocationSource([] { return Point{300, 200}; });
    EXPECT_TRUE(poster->post(gesture(SyntheticEventGestureSubtypeMagnify, SyntheticEventGesturePhaseBegan)));
    EXPECT_TRUE(poster->post(gesture(SyntheticEventGestureSubtypeMagnify, SyntheticEventGesturePhaseChanged, 0.1)));
    EXPECT_TRUE(poster->post(gesture(SyntheticEventGestureSubtypeRotate, SyntheticEventGesturePhaseChanged, 15)));
    EXPECT_TRUE(poster->post(gesture(SyntheticEventGestureSubtypeMagnify, SyntheticEventGesturePhaseEnded)));
}

}  // namespace
