#include "QVLegacyPinchUnit.h"

#include "QVLegacyScrollWheel.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVGeometry.h>

void QVLegacyPinchUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventPinchBeginType, &QVLegacyPinchUnit::pinchBeginRenderEvent,
                 &QVLegacyPinchUnit::pinchContinueRenderEvent, &QVLegacyPinchUnit::pinchEndRenderEvent);
}

void QVLegacyPinchUnit::pinchBeginRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    const auto a = eventPoint(event, event->payload.pinch.pointA);
    const auto b = eventPoint(event, event->payload.pinch.pointB);
    if (!a || !b) return;
    // A pinch whose end never came lets go first.
    endOpenGesture();
    postMouseMoved(QVMidPoint(*a, *b));
    beginDistance_ = QVDistance(*a, *b);
    lastScale_ = 1.0;
    hideCursor();
    heldModifier_ = modifierKey_;
    QVMacEventCenter::sharedCenter().HIDKey().postModifierKeyKeyDown(heldModifier_, true);
    setGestureOpen(true);
}

void QVLegacyPinchUnit::pinchContinueRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    const auto a = eventPoint(event, event->payload.pinch.pointA);
    const auto b = eventPoint(event, event->payload.pinch.pointB);
    if (!a || !b) return;
    // Fingers that began together give no scale: step 0.
    const double scale = beginDistance_ > 0 ? QVDistance(*a, *b) / beginDistance_ : lastScale_;
    const double d = scale - lastScale_;
    lastScale_ = scale;
    const int step = d > 0.01 ? 1 : (d < -0.01 ? -1 : 0);
    post(QVCreateLegacyScrollWheelEvent(QVLegacyWheelSteps(multiplier_ * step), 0, heldModifier_));
}

void QVLegacyPinchUnit::pinchEndRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    endOpenGesture();
}

void QVLegacyPinchUnit::endOpenGesture() {
    if (!isGestureOpen()) return;
    setGestureOpen(false);
    QVMacEventCenter::sharedCenter().HIDKey().postModifierKeyKeyDown(heldModifier_, false);
    showCursor();
}
