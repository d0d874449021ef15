#pragma once
// Replays a two-finger pan (types 21 to 23) as a trackpad scroll: a scroll gesture around
// continuous pixel scroll-wheel events (whole points, the fraction carried), then momentum after
// the fingers lift. Every event it receives (also pen and eraser down, pinch begin) first stops a
// running momentum. With a frame rate the moves are added up and posted once per frame. On X the
// pointer is first moved to the fingers, since a wheel goes to the window under the pointer.
// Main thread only.
#include "QVGestureRenderUnit.h"

class QVTrackpadPanUnit : public QVGestureRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {21, 22, 23, 1, 4, 24}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVTrackpadPanUnit"; }
    // Posts what is queued, then the scroll's and the gesture's ends, without momentum.
    void endOpenGesture() override;

    bool silentPanBegin() const { return silentPanBegin_; }
    void setSilentPanBegin(bool value) { silentPanBegin_ = value; }
    bool disableMomentumScrolling() const { return disableMomentumScrolling_; }
    void setDisableMomentumScrolling(bool value) { disableMomentumScrolling_ = value; }
    bool disableBeginEndGestureEvents() const { return disableBeginEndGestureEvents_; }
    void setDisableBeginEndGestureEvents(bool value) { disableBeginEndGestureEvents_ = value; }
    double frameRate() const { return frameRate_; }
    void setFrameRate(double rate) { frameRate_ = rate; }
    double multiplier() const { return multiplier_; }
    void setMultiplier(double multiplier) { multiplier_ = multiplier; }

    Platform::Point queuedDelta() const { return queuedDelta_; }
    // Posts the whole points queued, keeping the fraction.
    void sendQueuedDelta();

private:
    void panBegin(const QVEventStruct* event);
    void panMoved(const QVEventStruct* event);
    void panEnded(const QVEventStruct* event);

    Platform::Point queuedDelta_;
    Platform::Point prevPanPosition_;
    Platform::Point prevPanVelocity_;
    bool silentPanBegin_ = false;
    bool disableMomentumScrolling_ = false;
    bool disableBeginEndGestureEvents_ = false;
    double frameRate_ = 0;
    double multiplier_ = 1.0;
};
