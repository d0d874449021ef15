#pragma once
// Replays a pinch (types 24 to 26) as one-step scroll-wheel events with a modifier held (zoom with
// Ctrl+wheel and the like): the modifier goes down and the cursor hides at the begin, each move
// posts multiplier × (+1, −1 or 0 by the scale's change), the end lets go. Main thread only.
#include <Event/QVGestureRenderUnit.h>

#include <cstdint>

class QVLegacyPinchUnit : public QVGestureRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {24, 25, 26}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVLegacyPinchUnit"; }
    // Releases the modifier and shows the cursor.
    void endOpenGesture() override;

    uint32_t modifierKey() const { return modifierKey_; }
    void setModifierKey(uint32_t mask) { modifierKey_ = mask; }
    double multiplier() const { return multiplier_; }
    void setMultiplier(double multiplier) { multiplier_ = multiplier; }

private:
    void pinchBeginRenderEvent(const QVEventStruct* event);
    void pinchContinueRenderEvent(const QVEventStruct* event);
    void pinchEndRenderEvent(const QVEventStruct* event);

    double beginDistance_ = 0;
    double lastScale_ = 1.0;
    uint32_t modifierKey_ = 0x80000;
    double multiplier_ = 1.0;
    // The modifier this gesture pressed (a configuration change mid-gesture releases the same).
    uint32_t heldModifier_ = 0;
};
