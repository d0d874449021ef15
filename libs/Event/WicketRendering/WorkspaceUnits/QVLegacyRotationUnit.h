#pragma once
// Replays a rotation (types 48 to 50) with Shift and Space held, posting a one-step scroll-wheel
// event each time the accumulated angle crosses a multiple of the threshold (at most one per
// event); threshold 0 posts no step. The cursor hides from begin to end. Main thread only.
#include <Event/QVGestureRenderUnit.h>

#include <cstdint>

class QVLegacyRotationUnit : public QVGestureRenderUnit {
public:
    static constexpr uint16_t kSpaceKeyCode = 49;

    std::vector<uint8_t> compatibleEventTypes() const override { return {48, 49, 50}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVLegacyRotationUnit"; }
    // Releases Shift and Space and shows the cursor.
    void endOpenGesture() override;

    float currentAngle() const { return currentAngle_; }
    void setCurrentAngle(float angle) { currentAngle_ = angle; }
    uint64_t threshold() const { return threshold_; }
    void setThreshold(uint64_t threshold) { threshold_ = threshold; }

private:
    void rotationBegin(const QVEventStruct* event);
    void rotationMoved(const QVEventStruct* event);
    void rotationEnded(const QVEventStruct* event);
    void rotateIfNeededWithEvent(const QVEventStruct* event);
    void rotateLeft();
    void rotateRight();
    void postScrollWheelEvent(int32_t delta);

    float currentAngle_ = 0;
    uint64_t threshold_ = 0;
};
