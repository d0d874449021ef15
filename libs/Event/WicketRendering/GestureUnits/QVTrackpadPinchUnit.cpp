#include "QVTrackpadPinchUnit.h"

#include "QVTrackpadGestures.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>

#include <cmath>

void QVTrackpadPinchUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventPinchBeginType, &QVTrackpadPinchUnit::pinchBegin, &QVTrackpadPinchUnit::pinchMoved,
                 &QVTrackpadPinchUnit::pinchEnd);
}

bool QVTrackpadPinchUnit::logPinch(const QVEventStruct* event) {
    logEvent(event);
    const QVEventPoint a = event->payload.pinch.pointA, b = event->payload.pinch.pointB;
    infoLog_.logInfo("A=%@ B=%@ velocity:%2.2f scale:%2.2f", QVEventPointDescription(&a), QVEventPointDescription(&b),
                     event->info.pinchInfo.velocity, event->info.pinchInfo.scale);
    if (std::isfinite(event->info.pinchInfo.scale)) return true;
    errorLog_.logError("Failed to render: %@", QVEventDescription(event));
    return false;
}

void QVTrackpadPinchUnit::pinchBegin(const QVEventStruct* event) {
    if (!logPinch(event)) return;
    const auto a = eventPoint(event, event->payload.pinch.pointA);
    const auto b = eventPoint(event, event->payload.pinch.pointB);
    if (!a || !b) return;
    flushFrameTimer();
    postMouseMoved(QVMidPoint(*a, *b));
    if (const auto began = QVCreateMagnifyGestureBegan())
        post(*began);
    else
        errorLog_.logError("trackpad event is nil");
    if (frameRate_ == 0) {
        QVLogAssertText(!hasFrameTimer(), "_frameTimer == nil", "Frame timer should already be invalidated.");
    } else {
        startFrameTimer(frameRate_, [this] { sendQueuedDelta(); });
    }
    prevScale_ = 1.0;
    queuedDelta_ = 0;
    setGestureOpen(true);
    pinchMoved(event);
}

void QVTrackpadPinchUnit::pinchMoved(const QVEventStruct* event) {
    if (event->header.type != QVEventPinchBeginType && !logPinch(event)) return;
    if (!checkOpen(event)) return;
    const double scale = event->info.pinchInfo.scale;
    queuedDelta_ += (scale - prevScale_) * multiplier_;
    if (!hasFrameTimer()) sendQueuedDelta();
    prevScale_ = scale;
}

void QVTrackpadPinchUnit::sendQueuedDelta() {
    if (queuedDelta_ == 0) return;
    if (const auto changed = QVCreateMagnifyGestureChanged(queuedDelta_))
        post(*changed);
    else
        errorLog_.logError("trackpad event is nil");
    queuedDelta_ = 0;
}

void QVTrackpadPinchUnit::pinchEnd(const QVEventStruct* event) {
    logPinch(event);
    if (!checkOpen(event)) return;
    endOpenGesture();
}

void QVTrackpadPinchUnit::endOpenGesture() {
    if (!isGestureOpen()) return;
    flushFrameTimer();
    setGestureOpen(false);
    if (const auto ended = QVCreateMagnifyGestureEnded())
        post(*ended);
    else
        errorLog_.logError("trackpad event is nil");
}
