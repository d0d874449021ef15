#pragma once
// Replays a pan (types 21, 22) as plain pixel scroll-wheel events: the pointer moves to the
// fingers at the begin, each move scrolls by its whole-point distance (floor). Main thread only.
#include <Event/QVGestureRenderUnit.h>

class QVLegacyPanUnit : public QVGestureRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {21, 22}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVLegacyPanUnit"; }

private:
    void panBeginRenderEvent(const QVEventStruct* event);
    void panRenderEvent(const QVEventStruct* event);
};
