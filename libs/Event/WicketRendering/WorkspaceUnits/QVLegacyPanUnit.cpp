#include "QVLegacyPanUnit.h"

#include <Event/QVLegacyScrollWheel.h>

#include <cmath>

void QVLegacyPanUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventPanBeginType, &QVLegacyPanUnit::panBeginRenderEvent, &QVLegacyPanUnit::panRenderEvent,
                 static_cast<void (QVLegacyPanUnit::*)(const QVEventStruct*)>(nullptr));
}

void QVLegacyPanUnit::panBeginRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    if (const auto location = eventPoint(event, event->payload.pan.location)) postMouseMoved(*location);
}

void QVLegacyPanUnit::panRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    const auto previous = eventPoint(event, event->payload.pan.prevLocation);
    const auto location = eventPoint(event, event->payload.pan.location);
    if (!previous || !location) return;
    const int32_t dx = QVLegacyWheelSteps(std::floor(static_cast<float>(location->x - previous->x)));
    const int32_t dy = QVLegacyWheelSteps(std::floor(static_cast<float>(location->y - previous->y)));
    if (dx == 0 && dy == 0) return;
    post(QVCreateLegacyScrollWheelEvent(dy, dx, 0));
}
