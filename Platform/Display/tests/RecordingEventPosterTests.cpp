// The recording poster's delayed button: what a lagging system reports while replay waits.
#include <Platform/Base/Clock.h>
#include <Platform/Display/RecordingEventPoster.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace Platform;
using namespace Platform::Display;

namespace {

class DelayedButton : public ::testing::Test {
protected:
    void SetUp() override { Clock::setShared(clock); }
    void TearDown() override { Clock::setShared(nullptr); }
    void press(uint32_t button, bool down) {
        SyntheticEvent e;
        e.type = button == 0 ? (down ? SyntheticEventType::LeftMouseDown : SyntheticEventType::LeftMouseUp)
                             : (down ? SyntheticEventType::OtherMouseDown : SyntheticEventType::OtherMouseUp);
        e.button = button;
        e.location = {10, 20};
        ASSERT_TRUE(poster.post(e));
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    RecordingEventPoster poster;
};

// Each change shows once its delay has passed, in posting order; other buttons are not delayed.
TEST_F(DelayedButton, ChangesShowAfterTheirDelay) {
    poster.delayButton(0, 30ms);
    press(0, true);
    press(2, true);
    EXPECT_EQ(poster.pressedButtons(), 0b100u);
    clock->advance(29ms);
    EXPECT_EQ(poster.pressedButtons(), 0b100u);
    clock->advance(1ms);
    EXPECT_EQ(poster.pressedButtons(), 0b101u);

    clock->advance(10ms);
    press(0, false);
    clock->advance(20ms);
    EXPECT_EQ(poster.pressedButtons(), 0b101u);
    clock->advance(10ms);
    EXPECT_EQ(poster.pressedButtons(), 0b100u);
}

// A quick click never shows its down after the up; a change posted after the delay is lifted
// still waits for the one before it.
TEST_F(DelayedButton, ChangesKeepTheirOrder) {
    poster.delayButton(0, 50ms);
    press(0, true);
    press(0, false);
    clock->advance(50ms);
    EXPECT_EQ(poster.pressedButtons(), 0u);

    press(0, true);
    poster.delayButton(0, 0ms);
    press(0, false);
    EXPECT_EQ(poster.pressedButtons(), 0u);
    clock->advance(49ms);
    EXPECT_EQ(poster.pressedButtons(), 0u);
    clock->advance(1ms);
    EXPECT_EQ(poster.pressedButtons(), 0u);
    press(0, true);
    EXPECT_EQ(poster.pressedButtons(), 1u);
    EXPECT_EQ(poster.events().size(), 5u);
}

}  // namespace
