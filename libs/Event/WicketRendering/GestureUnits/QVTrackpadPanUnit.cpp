#include "QVTrackpadPanUnit.h"

#include "QVTrackpadGestures.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>

#include <cmath>

void QVTrackpadPanUnit::renderEvent(const QVEventStruct* event) {
    // Every event it receives ends a running momentum (pen or eraser down, pinch begin too).
    QVStopTrackpadMomentum();
    renderPhases(event, QVEventPanBeginType, &QVTrackpadPanUnit::panBegin, &QVTrackpadPanUnit::panMoved,
                 &QVTrackpadPanUnit::panEnded);
}

void QVTrackpadPanUnit::panBegin(const QVEventStruct* event) {
    logEvent(event);
    const auto point = eventPoint(event, event->payload.pan.location);
    if (!point) return;
    // A pan whose end never came: what it queued goes out and its timer goes.
    flushFrameTimer();
    infoLog_.logInfo("location:%@", QVStringFromPoint(*point));
    if (!disableBeginEndGestureEvents_) {
        if (const auto began = QVCreateScrollGestureBegan())
            post(*began);
        else
            errorLog_.logError("gesture event is nil");
    }
    const Platform::Point rounded{std::round(point->x), std::round(point->y)};
    postMouseMoved(rounded);
    Platform::SyntheticEvent began = QVCreateScrollWheelBegan();
    if (silentPanBegin_) began.setIntegerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase, 0);
    began.location = rounded;
    began.atPointer = false;
    post(began);
    prevPanPosition_ = rounded;
    prevPanVelocity_ = {0, 0};
    queuedDelta_ = {0, 0};
    setGestureOpen(true);
    if (frameRate_ == 0) {
        QVLogAssertText(!hasFrameTimer(), "_frameTimer == nil", "Frame timer should already be invalidated.");
    } else {
        startFrameTimer(frameRate_, [this] { sendQueuedDelta(); });
    }
}

void QVTrackpadPanUnit::panMoved(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    const auto location = eventPoint(event, event->payload.pan.location);
    if (!location) return;
    Platform::Point velocity{0, 0};
    if (const auto selection = screenSelection()) {
        const Platform::Size size = selection->displayEventFrame().size;
        velocity = {event->info.velocity.x * size.width, event->info.velocity.y * size.height};
    }
    // Outside velocities that are not finite start no momentum.
    if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y)) velocity = {0, 0};
    const QVEventPoint prev = event->payload.pan.prevLocation;
    infoLog_.logInfo("location:%@ prevLocation:%@ velocity:%@", QVStringFromPoint(*location),
                     QVEventPointDescription(&prev), QVStringFromPoint(velocity));
    queuedDelta_.x += multiplier_ * (location->x - prevPanPosition_.x);
    queuedDelta_.y += multiplier_ * (location->y - prevPanPosition_.y);
    if (!hasFrameTimer()) sendQueuedDelta();
    prevPanPosition_ = *location;
    prevPanVelocity_ = velocity;
}

void QVTrackpadPanUnit::sendQueuedDelta() {
    const Platform::Point rounded{std::round(queuedDelta_.x), std::round(queuedDelta_.y)};
    if (rounded.x == 0 && rounded.y == 0) return;
    post(QVCreateScrollWheelChanged(rounded.x, rounded.y));
    queuedDelta_.x -= rounded.x;
    queuedDelta_.y -= rounded.y;
}

void QVTrackpadPanUnit::panEnded(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    if (const auto location = eventPoint(event, event->payload.pan.location))
        infoLog_.logInfo("location:%@", QVStringFromPoint(*location));
    flushFrameTimer();
    setGestureOpen(false);
    prevPanVelocity_.x *= multiplier_;
    prevPanVelocity_.y *= multiplier_;
    QVTrackpadMomentumCallback callback;
    if (!disableMomentumScrolling_) callback = [](const Platform::SyntheticEvent& momentum) { post(momentum); };
    post(QVCreateScrollWheelEnded(std::move(callback), prevPanVelocity_.x, prevPanVelocity_.y, frameRate_));
    if (!disableBeginEndGestureEvents_) {
        if (const auto ended = QVCreateScrollGestureEnded())
            post(*ended);
        else
            errorLog_.logError("gesture event is nil");
    }
}

void QVTrackpadPanUnit::endOpenGesture() {
    QVStopTrackpadMomentum();
    if (!isGestureOpen()) return;
    flushFrameTimer();
    setGestureOpen(false);
    post(QVCreateScrollWheelEnded(nullptr, 0, 0, frameRate_));
    if (!disableBeginEndGestureEvents_) {
        if (const auto ended = QVCreateScrollGestureEnded()) post(*ended);
    }
}
