#pragma once
// Replays a rotation (types 48 to 50) as a trackpad rotate gesture, each change the record's
// angle change. Main thread only.
#include "QVGestureRenderUnit.h"

class QVTrackpadRotationUnit : public QVGestureRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {48, 49, 50}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVTrackpadRotationUnit"; }
    // Posts the rotate end.
    void endOpenGesture() override;

private:
    void rotationBegin(const QVEventStruct* event);
    void rotationMoved(const QVEventStruct* event);
    void rotationEnded(const QVEventStruct* event);
};
