// The trackpad, legacy and space-key gesture units into the recording poster, on the virtual
// clock.
#include "EventTestSupport.h"
#include "ReplayTestSupport.h"

#include <Event/QVLegacyPanUnit.h>
#include <Event/QVLegacyPinchUnit.h>
#include <Event/QVLegacyRotationUnit.h>
#include <Event/QVSpaceKeyPanUnit.h>
#include <Event/QVTrackpadGestures.h>
#include <Event/QVTrackpadHelper.h>
#include <Event/QVTrackpadPanUnit.h>
#include <Event/QVTrackpadPinchUnit.h>
#include <Event/QVTrackpadRotationUnit.h>

#include <Platform/Base/RunLoop.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;
using Platform::Point;
using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
using Strings = std::vector<std::string>;

namespace {

// One line per posted event, compact enough for tables.
std::string row(const SyntheticEvent& e) {
    char text[128];
    const auto i = [&e](uint32_t f) { return static_cast<long long>(e.integerValueField(f)); };
    switch (e.type) {
        case SyntheticEventType::Gesture:
            if (e.integerValueField(QVGestureEventSubtypeField) == QVGestureSubtypeMagnify &&
                e.integerValueField(QVGestureEventPhaseField) == 2)
                std::snprintf(text, sizeof text, "magnify %.4f", e.doubleValueField(QVGestureEventMagnificationField));
            else if (e.integerValueField(QVGestureEventSubtypeField) == QVGestureSubtypeRotate &&
                     e.integerValueField(QVGestureEventPhaseField) == 2)
                std::snprintf(text, sizeof text, "rotate %.2f", e.doubleValueField(QVGestureEventRotationField));
            else
                std::snprintf(text, sizeof text, "gesture %lld/%lld", i(QVGestureEventSubtypeField),
                              i(QVGestureEventPhaseField));
            break;
        case SyntheticEventType::ScrollWheel:
            std::snprintf(text, sizeof text, "wheel %lld/%lld %lld,%lld", i(99), i(123), i(97), i(96));
            if (e.flags)
                std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " 0x%llx",
                              static_cast<unsigned long long>(e.flags));
            if (!e.atPointer)
                std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " at %g,%g", e.location.x,
                              e.location.y);
            break;
        case SyntheticEventType::MouseMoved:
            std::snprintf(text, sizeof text, "moved %g,%g", e.location.x, e.location.y);
            break;
        case SyntheticEventType::LeftMouseDown:
            std::snprintf(text, sizeof text, "down %g,%g", e.location.x, e.location.y);
            break;
        case SyntheticEventType::LeftMouseDragged:
            std::snprintf(text, sizeof text, "drag %g,%g", e.location.x, e.location.y);
            break;
        case SyntheticEventType::LeftMouseUp:
            std::snprintf(text, sizeof text, "up %g,%g", e.location.x, e.location.y);
            break;
        case SyntheticEventType::KeyDown: std::snprintf(text, sizeof text, "key down %lld", i(9)); break;
        case SyntheticEventType::KeyUp: std::snprintf(text, sizeof text, "key up %lld", i(9)); break;
        case SyntheticEventType::FlagsChanged:
            std::snprintf(text, sizeof text, "flags 0x%llx", static_cast<unsigned long long>(e.flags));
            break;
        default: std::snprintf(text, sizeof text, "%s", e.description().c_str());
    }
    return text;
}

class GestureUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        time.setIdleJump(true);
        QVTrackpadHelper::mainHelper().stop();
        const Point c = selection->displayEventPointFromNormalizedPoint({0, 0});
        const Point x = selection->displayEventPointFromNormalizedPoint({1, 0});
        const Point y = selection->displayEventPointFromNormalizedPoint({0, 1});
        centre = c;
        pointsPerX = x.x - c.x;
        pointsPerY = y.y - c.y;  // negative: y up in records, down in event points
    }
    void TearDown() override { QVTrackpadHelper::mainHelper().stop(); }

    // The normalised point of an event point.
    QVEventPoint norm(Point p) const {
        return {static_cast<float>((p.x - centre.x) / pointsPerX), static_cast<float>((p.y - centre.y) / pointsPerY)};
    }
    QVEventStruct pan(uint8_t type, Point at, Point prev = {}, Point velocity = {}) const {
        QVEventStruct e{};
        e.header.type = type;
        e.payload.pan.location = norm(at);
        e.payload.pan.prevLocation = norm(prev);
        e.info.velocity = {static_cast<float>(velocity.x), static_cast<float>(velocity.y)};
        return e;
    }
    QVEventStruct pinch(uint8_t type, Point a, Point b, float scale) const {
        QVEventStruct e{};
        e.header.type = type;
        e.payload.pinch.pointA = norm(a);
        e.payload.pinch.pointB = norm(b);
        e.info.pinchInfo.scale = scale;
        return e;
    }
    static QVEventStruct rotation(uint8_t type, float angle) {
        QVEventStruct e{};
        e.header.type = type;
        e.payload.rotation.angleDelta = angle;
        return e;
    }
    static void render(QVEventRenderUnit& unit, const QVEventStruct& event) { unit.renderEvent(&event); }
    Strings rows() const {
        Strings out;
        for (const auto& e : poster->events()) out.push_back(row(e));
        return out;
    }
    Strings take() {
        Strings out = rows();
        poster->clear();
        return out;
    }
    template <class Unit>
    std::shared_ptr<Unit> make() {
        return QVWicketEventRenderUnit::renderUnitWithScreenSelection<Unit>(selection);
    }
    void expectNothingHeld() {
        EXPECT_EQ(poster->pressedButtons(), 0u);
        EXPECT_FALSE(poster->isKeyDown(49));
        EXPECT_EQ(poster->modifierFlags(), 0u);
        EXPECT_EQ(poster->cursorHideCount(), 0);
    }

    VirtualTime time;
    ReplayScene scene;
    const std::shared_ptr<QVScreenSelection>& selection = scene.selection;
    const std::shared_ptr<Platform::Display::RecordingEventPoster>& poster = scene.poster;
    Point centre;
    double pointsPerX = 1, pointsPerY = 1;
    const Point c0{640, 400};  // a round event point inside the selection
};

TEST_F(GestureUnitsTest, TrackpadPanStepsOfPointFourCarryTheFraction) {
    auto unit = make<QVTrackpadPanUnit>();
    render(*unit, pan(21, c0));
    EXPECT_EQ(take(), (Strings{"gesture 6/1", "moved 640,400", "wheel 1/0 0,0 at 640,400"}));
    render(*unit, pan(22, {640.4, 400}));
    EXPECT_EQ(take(), Strings{});
    render(*unit, pan(22, {640.8, 400}));
    EXPECT_EQ(take(), Strings{"wheel 2/0 1,0"});
    EXPECT_NEAR(unit->queuedDelta().x, -0.2, 1e-3);
    unit->setDisableMomentumScrolling(true);
    render(*unit, pan(23, {640.8, 400}));
    EXPECT_EQ(take(), (Strings{"wheel 4/0 0,0", "gesture 6/4"}));
    Platform::RunLoop::main().runFor(2s);
    EXPECT_EQ(take(), Strings{});
}

TEST_F(GestureUnitsTest, TrackpadPanMultiplierAndMomentumOrder) {
    auto unit = make<QVTrackpadPanUnit>();
    unit->setMultiplier(2);
    render(*unit, pan(21, c0));
    take();
    const Point velocity{0, 0.5};  // in frames per second
    render(*unit, pan(22, {650, 395}, c0, velocity));
    EXPECT_EQ(take(), Strings{"wheel 2/0 20,-10"});
    render(*unit, pan(23, {650, 395}));
    const double frameHeight = selection->displayEventFrame().size.height;
    EXPECT_NEAR(QVTrackpadHelper::mainHelper().momentumTimer().initialVelocity().y, 2 * 0.5 * frameHeight, 1e-3);
    EXPECT_EQ(take(), (Strings{"wheel 0/1 0,0", "wheel 4/0 0,0", "gesture 6/4"}));
    ASSERT_TRUE(Platform::RunLoop::main().runUntil(
        [&] { return !poster->events().empty() && row(poster->events().back()) == "wheel 0/3 0,0"; }, 5s));
    const Strings momentum = take();
    ASSERT_GE(momentum.size(), 3u);
    for (size_t k = 0; k + 1 < momentum.size(); ++k) EXPECT_EQ(momentum[k].rfind("wheel 0/2 0,", 0), 0u) << momentum[k];
}

TEST_F(GestureUnitsTest, PenDownEndsMomentumAndFrameTimerPacesMoves) {
    auto unit = make<QVTrackpadPanUnit>();
    render(*unit, pan(21, c0));
    render(*unit, pan(22, {640, 420}, c0, {0, -2}));
    render(*unit, pan(23, {640, 420}));
    take();
    QVEventStruct pen = makeEvent(QVEventPenDownType);
    unit->renderEvent(&pen);
    EXPECT_EQ(take(), Strings{"wheel 0/3 0,0"});
    EXPECT_FALSE(QVTrackpadHelper::mainHelper().momentumTimer().isAnimating());

    unit->setFrameRate(60);
    unit->setDisableBeginEndGestureEvents(true);
    unit->setSilentPanBegin(true);
    render(*unit, pan(21, c0));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "wheel 0/0 0,0 at 640,400"}));
    render(*unit, pan(22, {643, 400}));
    render(*unit, pan(22, {646, 400}));
    EXPECT_EQ(take(), Strings{});
    time.advance(17ms);
    EXPECT_EQ(take(), Strings{"wheel 2/0 6,0"});
    render(*unit, pan(22, {648, 400}));
    // A begin whose end never came: the queue goes out and the timer goes.
    render(*unit, pan(21, c0));
    EXPECT_EQ(take(), (Strings{"wheel 2/0 2,0", "moved 640,400", "wheel 0/0 0,0 at 640,400"}));
    unit->setDisableMomentumScrolling(true);
    render(*unit, pan(22, {641, 400}));
    render(*unit, pan(23, {641, 400}));
    EXPECT_EQ(take(), (Strings{"wheel 2/0 1,0", "wheel 4/0 0,0"}));
    EXPECT_FALSE(unit->hasFrameTimer());
    const int ignored = logCount("no gesture began");
    render(*unit, pan(22, {660, 400}));
    render(*unit, pan(23, {660, 400}));
    EXPECT_EQ(take(), Strings{});
    EXPECT_EQ(logCount("no gesture began"), ignored + 2);
}

TEST_F(GestureUnitsTest, TrackpadPinchAndRotation) {
    auto unit = make<QVTrackpadPinchUnit>();
    unit->setMultiplier(2);
    render(*unit, pinch(24, {600, 400}, {700, 400}, 1.1f));
    char first[32];
    std::snprintf(first, sizeof first, "magnify %.4f", (double(1.1f) - 1) * 2);
    EXPECT_EQ(take(), (Strings{"moved 650,400", "gesture 8/1", first}));
    render(*unit, pinch(25, {600, 400}, {700, 400}, 1.1f));
    render(*unit, pinch(26, {600, 400}, {700, 400}, 1.5f));
    EXPECT_EQ(take(), Strings{"gesture 8/4"});

    unit->setFrameRate(60);
    render(*unit, pinch(24, {600, 400}, {700, 400}, 1.0f));
    time.advance(40ms);
    render(*unit, pinch(26, {600, 400}, {700, 400}, 1.0f));
    EXPECT_EQ(take(), (Strings{"moved 650,400", "gesture 8/1", "gesture 8/4"}));

    auto rotate = make<QVTrackpadRotationUnit>();
    QVEventStruct begin = rotation(48, 0);
    begin.payload.rotation.location = norm(c0);
    rotate->renderEvent(&begin);
    render(*rotate, rotation(49, 2.5f));
    render(*rotate, rotation(50, 0));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "gesture 5/1", "rotate 2.50", "gesture 5/4"}));
}

TEST_F(GestureUnitsTest, LegacyPanFloorsEachMove) {
    auto unit = make<QVLegacyPanUnit>();
    render(*unit, pan(21, c0));
    EXPECT_EQ(take(), Strings{"moved 640,400"});
    render(*unit, pan(22, {643.7, 399.8}, c0));
    EXPECT_EQ(take(), Strings{"wheel 0/0 3,-1"});
    render(*unit, pan(22, {640.5, 400.5}, c0));
    EXPECT_EQ(take(), Strings{});
}

TEST_F(GestureUnitsTest, LegacyPinchStepsWithTheModifierHeld) {
    auto unit = make<QVLegacyPinchUnit>();
    unit->setMultiplier(3);
    unit->setModifierKey(0x40000);
    render(*unit, pinch(24, {590, 400}, {690, 400}, 1));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "flags 0x40000"}));
    EXPECT_EQ(poster->cursorHideCount(), 1);
    render(*unit, pinch(25, {589, 400}, {691, 400}, 1));
    render(*unit, pinch(25, {588.75, 400}, {691.25, 400}, 1));
    render(*unit, pinch(25, {590, 400}, {690, 400}, 1));
    EXPECT_EQ(take(), (Strings{"wheel 0/0 0,3 0x40000", "wheel 0/0 0,0 0x40000", "wheel 0/0 0,-3 0x40000"}));
    render(*unit, pinch(26, {590, 400}, {690, 400}, 1));
    EXPECT_EQ(take(), Strings{"flags 0x0"});
    expectNothingHeld();
    // Fingers that began together: step 0, divided by nothing.
    render(*unit, pinch(24, c0, c0, 1));
    render(*unit, pinch(25, {600, 400}, {700, 400}, 1));
    render(*unit, pinch(26, c0, c0, 1));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "flags 0x40000", "wheel 0/0 0,0 0x40000", "flags 0x0"}));
}

TEST_F(GestureUnitsTest, LegacyRotationStepsAtTheThreshold) {
    auto unit = make<QVLegacyRotationUnit>();
    unit->setThreshold(10);
    QVEventStruct begin = rotation(48, 0);
    begin.payload.rotation.location = norm(c0);
    unit->renderEvent(&begin);
    EXPECT_EQ(take(), (Strings{"moved 640,400", "flags 0x20000", "key down 49"}));
    for (int k = 0; k < 3; ++k) render(*unit, rotation(49, 4));
    EXPECT_EQ(take(), Strings{"wheel 0/0 0,-1"});
    render(*unit, rotation(50, 0));
    EXPECT_EQ(take(), (Strings{"flags 0x0", "key up 49"}));
    expectNothingHeld();
    QVEventStruct again = begin;
    again.payload.rotation.angleDelta = -12;
    unit->renderEvent(&again);
    render(*unit, rotation(49, 12));
    render(*unit, rotation(50, 0));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "flags 0x20000", "key down 49", "wheel 0/0 0,1", "wheel 0/0 0,-1",
                               "flags 0x0", "key up 49"}));
    unit->setThreshold(0);
    unit->renderEvent(&begin);
    render(*unit, rotation(49, 1e30f));
    render(*unit, rotation(50, 0));
    EXPECT_EQ(take(), (Strings{"moved 640,400", "flags 0x20000", "key down 49", "flags 0x0", "key up 49"}));
}

TEST_F(GestureUnitsTest, SpaceKeyPanPressesOnlyAfterATenthOfASecond) {
    auto unit = make<QVSpaceKeyPanUnit>();
    render(*unit, pan(21, c0));
    time.advance(50ms);
    render(*unit, pan(22, {650, 400}));
    time.advance(50ms);
    render(*unit, pan(22, {660, 400}));
    render(*unit, pan(23, {660, 400}));
    EXPECT_EQ(take(), Strings{});

    render(*unit, pan(21, c0));
    time.advance(120ms);
    render(*unit, pan(22, {650, 400}));
    render(*unit, pan(22, {660, 410}));
    EXPECT_EQ(poster->pressedButtons(), 1u);
    EXPECT_TRUE(poster->isKeyDown(49));
    render(*unit, pan(23, {670, 410}));
    EXPECT_EQ(take(), (Strings{"key down 49", "down 650,400", "drag 660,410", "up 670,410", "key up 49"}));
    expectNothingHeld();
}

TEST_F(GestureUnitsTest, DisablingMidGestureLeavesNothingHeld) {
    auto space = make<QVSpaceKeyPanUnit>();
    render(*space, pan(21, c0));
    time.advance(120ms);
    render(*space, pan(22, {650, 400}));
    auto pinchUnit = make<QVLegacyPinchUnit>();
    pinchUnit->setModifierKey(0x100000);
    render(*pinchUnit, pinch(24, {600, 400}, {700, 400}, 1));
    auto rotate = make<QVLegacyRotationUnit>();
    QVEventStruct begin = rotation(48, 0);
    begin.payload.rotation.location = norm(c0);
    rotate->renderEvent(&begin);
    auto trackpad = make<QVTrackpadPanUnit>();
    trackpad->setFrameRate(30);
    render(*trackpad, pan(21, c0));
    render(*trackpad, pan(22, {645, 400}));
    EXPECT_NE(poster->modifierFlags(), 0u);
    take();
    for (const auto& unit : std::vector<std::shared_ptr<QVGestureRenderUnit>>{space, pinchUnit, rotate, trackpad}) {
        unit->setDisabled(true);
        EXPECT_FALSE(unit->isGestureOpen());
        EXPECT_FALSE(unit->hasFrameTimer());
    }
    expectNothingHeld();
    // Command goes while the rotation still holds Shift.
    EXPECT_EQ(take(), (Strings{"up 650,400", "key up 49", "flags 0x20000", "flags 0x0", "key up 49", "wheel 2/0 5,0",
                               "wheel 4/0 0,0", "gesture 6/4"}));
}

}  // namespace

namespace {

// The pan waits for the left button as long as the system takes to show it, up to 0.08 s; past
// that it logs, goes on and still releases.
TEST_F(GestureUnitsTest, SpaceKeyPanWaitsForTheButtonUpToItsLimit) {
    struct Case {
        std::chrono::milliseconds lag, downWait, upWait;
        int gaveUp;
    };
    const Case cases[] = {
        {0ms, 0ms, 0ms, 0},
        {30ms, 30ms, 30ms, 0},
        {79ms, 79ms, 79ms, 0},
        {200ms, 80ms, 80ms, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lag.count());
        poster->delayButton(Platform::SyntheticEventButtonLeft, c.lag);
        auto unit = make<QVSpaceKeyPanUnit>();
        const int gaveUp = logCount("The left button did not go down in time") +
                           logCount("The left button did not go up in time");
        render(*unit, pan(21, c0));
        time.advance(120ms);
        auto before = Platform::Clock::shared()->now();
        render(*unit, pan(22, {650, 400}));
        auto waited = Platform::Clock::shared()->now() - before;
        EXPECT_GE(waited, c.downWait);
        EXPECT_LT(waited, c.downWait + 2ms);
        EXPECT_TRUE(unit->beginSent());
        // Let a late press show before the release.
        time.advance(200ms);
        before = Platform::Clock::shared()->now();
        render(*unit, pan(23, {650, 400}));
        waited = Platform::Clock::shared()->now() - before;
        EXPECT_GE(waited, c.upWait);
        EXPECT_LT(waited, c.upWait + 2ms);
        EXPECT_EQ(logCount("The left button did not go down in time") + logCount("The left button did not go up in time"),
                  gaveUp + c.gaveUp);
        EXPECT_EQ(take(), (Strings{"key down 49", "down 650,400", "up 650,400", "key up 49"}));
        time.advance(200ms);
        EXPECT_EQ(poster->pressedButtons(), 0u);
    }
    poster->delayButton(Platform::SyntheticEventButtonLeft, 0ms);
}

}  // namespace
