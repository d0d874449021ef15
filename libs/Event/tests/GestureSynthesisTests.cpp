// Gesture animations on the virtual clock, the serialised event form, the gesture and scroll-wheel
// builders and the momentum scroller.
#include "EventTestSupport.h"

#include <Event/QVMomentumAnimation.h>
#include <Event/QVTrackpadGestures.h>
#include <Event/QVTrackpadHelper.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Display/SyntheticEventSerialization.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace event_test;
using namespace std::chrono_literals;
using Platform::SyntheticEvent;

namespace {

struct RecordingDelegate final : QVMomentumAnimationDelegate {
    void animationDidEnd(QVSimpleAnimation&) override { ++ended; }
    void animationDidStop(QVSimpleAnimation&) override { ++stopped; }
    bool animationShouldStart(QVSimpleAnimation&) override {
        ++asked;
        return allowStart;
    }
    void animationDidScrollBy(QVMomentumAnimation& a, Platform::Point delta) override {
        steps.push_back(delta);
        lastProgress = a.currentProgress();
    }
    int ended = 0, stopped = 0, asked = 0;
    bool allowStart = true;
    std::vector<Platform::Point> steps;
    float lastProgress = 0;
};

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override { time.setIdleJump(true); }
    VirtualTime time;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    QVMomentumAnimation animation;
};

TEST_F(AnimationTest, FastVelocityRunsItsDurationInWholeSteps) {
    animation.setDelegate(delegate);
    animation.setFrameRate(60);
    animation.resetWithVelocity({600, 0});
    EXPECT_NEAR(animation.duration(), 0.9736, 5e-5);
    const auto start = Platform::Clock::shared()->now();
    animation.startAnimation();
    ASSERT_TRUE(Platform::RunLoop::main().runUntil([&] { return delegate->ended == 1; }, 5s));
    const double elapsed = std::chrono::duration<double>(Platform::Clock::shared()->now() - start).count();
    EXPECT_GE(elapsed, animation.duration());
    EXPECT_LT(elapsed, animation.duration() + 1.0 / 60 + 1e-6);
    double sum = 0;
    for (const auto& step : delegate->steps) {
        EXPECT_EQ(step.x, std::round(step.x));
        EXPECT_EQ(step.y, 0);
        sum += step.x;
    }
    // 600 τ (1 − 30/600); the last frame lands a little past the duration.
    EXPECT_NEAR(sum, 600 * QVMomentumAnimation::kDecayTimeConstant * 0.95, 1.0);
    EXPECT_GE(animation.currentProgress(), 1.0f);
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(delegate->stopped, 0);
}

TEST_F(AnimationTest, SlowVelocityHasNoDurationAndIdleStopReports) {
    animation.setDelegate(delegate);
    animation.resetWithVelocity({30, 30});
    EXPECT_EQ(animation.duration(), 0);
    animation.resetWithVelocity({std::nan(""), 1e9});
    EXPECT_EQ(animation.duration(), 0);
    animation.stopAnimation();
    EXPECT_EQ(delegate->stopped, 1);
}

TEST_F(AnimationTest, FrameRateZeroTakesTheSmallestIntervalAndSecondStartKeepsTheTimer) {
    animation.setDelegate(delegate);
    animation.resetWithVelocity({600, 0});
    animation.setFrameRate(0);
    animation.startAnimation();
    ASSERT_TRUE(animation.timer());
    EXPECT_EQ(animation.timer()->interval(), 100us);
    const auto timer = animation.timer();
    const int before = logCount("Cannot start an already in-progress animation.");
    animation.startAnimation();
    EXPECT_EQ(logCount("Cannot start an already in-progress animation."), before + 1);
    EXPECT_EQ(animation.timer(), timer);
    EXPECT_EQ(delegate->asked, 1);
    ASSERT_TRUE(Platform::RunLoop::main().runUntil([&] { return delegate->ended == 1; }, 5s));
    EXPECT_EQ(logCount("Fired upon by unexpected timer object."), 0);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(AnimationTest, DelegateCanRefuseTheStart) {
    delegate->allowStart = false;
    animation.setDelegate(delegate);
    animation.resetWithVelocity({600, 0});
    animation.startAnimation();
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_FALSE(animation.timer());
}

std::vector<uint8_t> tail(const std::vector<uint8_t>& data) {
    return {data.begin() + Platform::SyntheticEventSerializedHeaderSize, data.end()};
}

TEST(GestureSynthesis, MagnifyChangeRecordsInOrder) {
    const auto data = QVGestureEventData({{"gestureSubtype", 8}, {"gesturePhase", 2}, {"magnification", 0.1}});
    const std::vector<uint8_t> expected = {
        0x00, 0x01, 0x40, 110,  0,    0,    0,    8,  // subtype
        0x00, 0x01, 0x40, 111,  0,    0,    0,    0,    0x00, 0x01, 0x40, 112, 0, 0, 0, 0,
        0x00, 0x01, 0x40, 132,  0,    0,    0,    2,     // phase
        0x00, 0x01, 0xC0, 0x71, 0x3D, 0xCC, 0xCC, 0xCD,  // magnification 0.1
        0x00, 0x01, 0xC0, 139,  0,    0,    0,    0,    0x00, 0x01, 0xC0, 140, 0, 0, 0, 0,
    };
    EXPECT_EQ(tail(data), expected);
    const auto event = QVCreateMagnifyGestureChanged(0.1);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Platform::SyntheticEventType::Gesture);
    EXPECT_EQ(event->flags, QVGestureEventNonCoalescedFlag);
    EXPECT_EQ(event->doubleValueField(QVGestureEventMagnificationField), double(0.1f));
}

TEST(GestureSynthesis, EachBuilder) {
    struct Case {
        std::optional<SyntheticEvent> event;
        int subtype, phase;
        uint8_t valueField;  // 0: none
        double value;
    } cases[] = {
        {QVCreateMagnifyGestureBegan(), 8, 1, 0, 0},
        {QVCreateMagnifyGestureChanged(-0.25), 8, 2, QVGestureEventMagnificationField, -0.25},
        {QVCreateMagnifyGestureEnded(), 8, 4, 0, 0},
        {QVCreateScrollGestureBegan(), 6, 1, 0, 0},
        {QVCreateScrollGestureEnded(), 6, 4, 0, 0},
        {QVCreateRotateGestureBegan(), 5, 1, 0, 0},
        {QVCreateRotateGestureChanged(1.5f), 5, 2, QVGestureEventRotationField, 1.5},
        {QVCreateRotateGestureEnded(), 5, 4, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.event);
        EXPECT_EQ(c.event->integerValueField(QVGestureEventSubtypeField), c.subtype);
        EXPECT_EQ(c.event->integerValueField(QVGestureEventPhaseField), c.phase);
        if (c.valueField) {
            EXPECT_EQ(c.event->doubleValueField(c.valueField), c.value);
        }
    }
    // Scroll gestures carry both amounts, as zero records.
    const auto scroll = QVGestureEventData({{"gestureSubtype", 6}, {"gesturePhase", 1}});
    EXPECT_EQ(tail(scroll).size(), 8u * 8);
    const auto swipe = tl_CGEventCreateFromGesture({{"gestureSubtype", 16}, {"swipeDirection", 3}});
    ASSERT_TRUE(swipe);
    EXPECT_EQ(swipe->integerValueField(QVGestureEventSwipeDirectionField), 3);
    const auto next = tl_CGEventCreateFromGesture({{"gestureSubtype", 62}, {"nextSubtype", 8}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->integerValueField(QVGestureEventNextSubtypeField), 8);
}

TEST(GestureSynthesis, NoSubtypeGivesElevenAndNoSubtypeRecord) {
    const auto data = QVGestureEventData({{"gesturePhase", 4}, {"magnification", 2.0}});
    EXPECT_EQ(tail(data).size(), 6u * 8);
    const auto event = Platform::syntheticEventCreateFromData(data);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->integerValueField(QVGestureEventSubtypeField), 11);
    EXPECT_EQ(event->doubleValueField(QVGestureEventMagnificationField), 0);
}

TEST(GestureSynthesis, SerialisedFormRoundTripsAndMalformedGivesNone) {
    SyntheticEvent event;
    event.type = Platform::SyntheticEventType::ScrollWheel;
    event.location = {12.5, -3};
    event.flags = 0x40000;
    event.setIntegerValueField(96, -7);
    event.setDoubleValueField(2, 0.5);
    const auto data = Platform::syntheticEventCreateData(event);
    EXPECT_EQ(Platform::syntheticEventCreateFromData(data), event);

    std::vector<uint8_t> good = QVGestureEventData({{"gestureSubtype", 8}});
    ASSERT_TRUE(Platform::syntheticEventCreateFromData(good));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", {good.begin(), good.begin() + 27}},
        {"cut record", {good.begin(), good.end() - 3}},
        {"unknown value type", good},
        {"leading bytes", good},
        {"foreign magic", good},
        {"version", good},
    };
    const size_t firstRecord = Platform::SyntheticEventSerializedHeaderSize;
    cases[3].bytes[firstRecord + 2] = 0x41;
    cases[4].bytes[firstRecord + 1] = 0x02;
    cases[5].bytes[0] = 'X';
    cases[6].bytes[4] = 2;
    for (const auto& c : cases) EXPECT_FALSE(Platform::syntheticEventCreateFromData(c.bytes)) << c.name;
}

TEST(GestureSynthesis, ScrollWheelsTruncateTowardZero) {
    const SyntheticEvent e = QVCreateScrollWheelEvent(2, 0, 2.9, -1.7);
    EXPECT_EQ(e.type, Platform::SyntheticEventType::ScrollWheel);
    EXPECT_EQ(e.integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1), -1);
    EXPECT_EQ(e.integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis2), 2);
    EXPECT_EQ(e.integerValueField(Platform::SyntheticEventScrollWheelEventIsContinuous), 1);
    EXPECT_EQ(e.integerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase), 2);
    EXPECT_EQ(e.integerValueField(QVScrollWheelEventTrackpadField), 1);
    const SyntheticEvent huge = QVCreateScrollWheelChanged(1e300, -std::nan(""));
    EXPECT_EQ(huge.integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis2), INT32_MAX);
    EXPECT_EQ(huge.integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1), 0);
    EXPECT_EQ(QVCreateScrollWheelBegan().integerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase), 1);
}

TEST(MomentumScroller, BeginContinueEndAndOneEndForTwoStops) {
    VirtualTime time;
    time.setIdleJump(true);
    const auto helper = QVTrackpadHelper::make();
    std::vector<SyntheticEvent> events;
    const auto phase = [](const SyntheticEvent& e) {
        return e.integerValueField(Platform::SyntheticEventScrollWheelEventMomentumPhase);
    };
    helper->startWithVelocityFrameRateCallback({0, -900}, 0, [&](const SyntheticEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u);  // the begin, before the start returns
    EXPECT_EQ(phase(events[0]), 1);
    EXPECT_EQ(helper->momentumTimer().frameRate(), 60.0f);
    ASSERT_TRUE(Platform::RunLoop::main().runUntil([&] { return phase(events.back()) == 3; }, 5s));
    int64_t sum = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(phase(events[i]), 2);
        sum += events[i].integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1);
    }
    EXPECT_NEAR(double(sum), -900 * QVMomentumAnimation::kDecayTimeConstant * (1 - 30.0 / 900), 1.0);
    // The callback is still held after the end: the first stop reports an end, the second none.
    events.clear();
    helper->stop();
    helper->stop();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(phase(events[0]), 3);
}

}  // namespace
