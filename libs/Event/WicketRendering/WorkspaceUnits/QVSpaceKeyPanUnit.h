#pragma once
// Replays a pan (types 21 to 23) as the drawing applications' hand tool: Space held while the left
// button drags. Nothing is pressed until a move comes more than 0.1 s after the begin, so a short
// two-finger touch presses nothing; that move presses Space and the button at the fingers, later
// moves drag, the end releases both. The waits for the button run the main loop and give up after
// 0.08 s (logged), going on as if the button showed, so the end still releases. Main thread only.
#include <Event/QVGestureRenderUnit.h>

#include <Platform/Base/Clock.h>

#include <optional>

class QVSpaceKeyPanUnit : public QVGestureRenderUnit {
public:
    static constexpr uint16_t kSpaceKeyCode = 49;
    static constexpr double kPressDelaySeconds = 0.1;
    static constexpr double kButtonWaitSeconds = 0.08;

    std::vector<uint8_t> compatibleEventTypes() const override { return {21, 22, 23}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVSpaceKeyPanUnit"; }
    // Releases the button (at the last point) and Space.
    void endOpenGesture() override;

    bool beginSent() const { return beginSent_; }

private:
    void spacePanBeginRenderEvent(const QVEventStruct* event);
    void spacePanContinueRenderEvent(const QVEventStruct* event);
    void spacePanEndRenderEvent(const QVEventStruct* event);
    void sendSpaceEvent(uint32_t keyState);
    void sendMouseEventWithCGEventType(Platform::Point location, Platform::SyntheticEventType type);
    void waitForMouseButtonDown(bool down);
    bool isMouseButtonDown();
    void release(Platform::Point location);

    std::optional<Platform::Clock::TimePoint> beginDate_;
    bool beginSent_ = false;
    Platform::Point lastLocation_;
};
