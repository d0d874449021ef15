#include "QVLegacyRotationUnit.h"

#include "QVLegacyScrollWheel.h"

#include <Event/QVMacEventCenter.h>

#include <cmath>

void QVLegacyRotationUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventRotationBeginType, &QVLegacyRotationUnit::rotationBegin,
                 &QVLegacyRotationUnit::rotationMoved, &QVLegacyRotationUnit::rotationEnded);
}

void QVLegacyRotationUnit::rotationBegin(const QVEventStruct* event) {
    logEvent(event);
    const auto centre = eventPoint(event, event->payload.rotation.location);
    if (!centre) return;
    endOpenGesture();
    currentAngle_ = 0;
    postMouseMoved(*centre);
    hideCursor();
    auto& key = QVMacEventCenter::sharedCenter().HIDKey();
    key.postModifierKeyKeyDown(Platform::SyntheticEventFlagMaskShift, true);
    key.postKeyCodeKeyState(kSpaceKeyCode, 0);
    setGestureOpen(true);
    rotateIfNeededWithEvent(event);
}

void QVLegacyRotationUnit::rotationMoved(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    rotateIfNeededWithEvent(event);
}

void QVLegacyRotationUnit::rotationEnded(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    endOpenGesture();
}

void QVLegacyRotationUnit::endOpenGesture() {
    if (!isGestureOpen()) return;
    setGestureOpen(false);
    currentAngle_ = 0;
    auto& key = QVMacEventCenter::sharedCenter().HIDKey();
    key.postModifierKeyKeyDown(Platform::SyntheticEventFlagMaskShift, false);
    key.postKeyCodeKeyState(kSpaceKeyCode, 2);
    showCursor();
}

void QVLegacyRotationUnit::rotateIfNeededWithEvent(const QVEventStruct* event) {
    const float delta = event->payload.rotation.angleDelta;
    if (!std::isfinite(delta)) {
        errorLog_.logError("Failed to render: %@", QVEventDescription(event));
        return;
    }
    const float old = currentAngle_;
    currentAngle_ = old + delta;
    // Threshold 0 has no steps.
    if (threshold_ == 0) return;
    const float t = static_cast<float>(threshold_);
    // Compared as truncated values: no conversion to an integer that could overflow.
    const float a = std::trunc(old / t), b = std::trunc(currentAngle_ / t);
    if (a < b)
        rotateLeft();
    else if (a > b)
        rotateRight();
}

void QVLegacyRotationUnit::rotateLeft() { postScrollWheelEvent(-1); }
void QVLegacyRotationUnit::rotateRight() { postScrollWheelEvent(1); }

void QVLegacyRotationUnit::postScrollWheelEvent(int32_t delta) { post(QVCreateLegacyScrollWheelEvent(delta, 0, 0)); }
