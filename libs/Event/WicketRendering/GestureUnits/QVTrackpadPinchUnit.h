#pragma once
// Replays a pinch (types 24 to 26) as a trackpad magnify gesture whose changes are the scale's
// steps times the multiplier; with a frame rate the steps are added up and posted once per frame.
// Main thread only.
#include "QVGestureRenderUnit.h"

class QVTrackpadPinchUnit : public QVGestureRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {24, 25, 26}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVTrackpadPinchUnit"; }
    // Posts what is queued and the magnify end.
    void endOpenGesture() override;

    double frameRate() const { return frameRate_; }
    void setFrameRate(double rate) { frameRate_ = rate; }
    double multiplier() const { return multiplier_; }
    void setMultiplier(double multiplier) { multiplier_ = multiplier; }

    double queuedDelta() const { return queuedDelta_; }
    // Posts the magnification queued, if any.
    void sendQueuedDelta();

private:
    void pinchBegin(const QVEventStruct* event);
    void pinchMoved(const QVEventStruct* event);
    void pinchEnd(const QVEventStruct* event);
    // Logs the line of a pinch event; false (logged) for a scale that is not finite.
    bool logPinch(const QVEventStruct* event);

    double prevScale_ = 1.0;
    double queuedDelta_ = 0;
    double frameRate_ = 0;
    double multiplier_ = 1.0;
};
