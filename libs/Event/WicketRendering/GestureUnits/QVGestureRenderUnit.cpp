#include "QVGestureRenderUnit.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

#include <cmath>

QVGestureRenderUnit::~QVGestureRenderUnit() { cancelFrameTimer(); }

void QVGestureRenderUnit::setDisabled(bool disabled) {
    // isEnabled() reads the disabled flag: only a unit going from enabled to disabled lets go.
    if (disabled && !isEnabled()) endOpenGesture();
    QVWicketEventRenderUnit::setDisabled(disabled);
}

std::optional<Platform::Point> QVGestureRenderUnit::eventPoint(const QVEventStruct* event, QVEventPoint point) {
    const auto selection = screenSelection();
    if (!selection) return std::nullopt;  // logged by the base's check
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        errorLog_.logError("Failed to render: %@", QVEventDescription(event));
        return std::nullopt;
    }
    return selection->displayEventPointFromNormalizedPoint({point.x, point.y});
}

void QVGestureRenderUnit::post(const Platform::SyntheticEvent& event) {
    QVMacEventCenter::sharedCenter().HIDTap().postCGEvent(&event);
}

void QVGestureRenderUnit::postMouseMoved(Platform::Point location) {
    const auto moved = QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(
        Platform::SyntheticEventType::MouseMoved, location, Platform::SyntheticEventButtonLeft, 0);
    post(moved);
}

void QVGestureRenderUnit::hideCursor() {
    if (cursorHidden_) return;
    cursorHidden_ = true;
    QVMacEventCenter::sharedCenter().hideCursor();
}

void QVGestureRenderUnit::showCursor() {
    if (!cursorHidden_) return;
    cursorHidden_ = false;
    QVMacEventCenter::sharedCenter().showCursor();
}

void QVGestureRenderUnit::logEvent(const QVEventStruct* event) { infoLog_.logInfo("%@", QVEventDescription(event)); }

bool QVGestureRenderUnit::checkOpen(const QVEventStruct* event) {
    if (gestureOpen_) return true;
    errorLog_.logError("Ignoring %@: no gesture began", QVEventDescription(event));
    return false;
}

void QVGestureRenderUnit::startFrameTimer(double frameRate, std::function<void()> step) {
    flushFrameTimer();
    frameStep_ = std::move(step);
    frameTimer_ = Platform::RunLoop::main().scheduleTimer(Platform::secondsDuration(1.0 / frameRate), true,
                                                          [this](Platform::Timer&) {
                                                              if (frameStep_) frameStep_();
                                                          });
}

void QVGestureRenderUnit::flushFrameTimer() {
    if (!frameTimer_) return;
    if (frameStep_) frameStep_();
    cancelFrameTimer();
}

void QVGestureRenderUnit::cancelFrameTimer() {
    if (frameTimer_) frameTimer_->invalidate();
    frameTimer_ = nullptr;
    frameStep_ = nullptr;
}
