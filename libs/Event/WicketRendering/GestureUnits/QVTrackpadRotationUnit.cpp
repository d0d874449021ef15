#include "QVTrackpadRotationUnit.h"

#include "QVTrackpadGestures.h"

#include <cmath>

void QVTrackpadRotationUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventRotationBeginType, &QVTrackpadRotationUnit::rotationBegin,
                 &QVTrackpadRotationUnit::rotationMoved, &QVTrackpadRotationUnit::rotationEnded);
}

void QVTrackpadRotationUnit::rotationBegin(const QVEventStruct* event) {
    logEvent(event);
    const auto centre = eventPoint(event, event->payload.rotation.location);
    if (!centre) return;
    postMouseMoved(*centre);
    if (const auto began = QVCreateRotateGestureBegan())
        post(*began);
    else
        errorLog_.logError("trackpad rotation event is nil");
    setGestureOpen(true);
}

void QVTrackpadRotationUnit::rotationMoved(const QVEventStruct* event) {
    logEvent(event);
    if (const auto changed = QVCreateRotateGestureChanged(event->payload.rotation.angleDelta))
        post(*changed);
    else
        errorLog_.logError("trackpad rotation event is nil");
}

void QVTrackpadRotationUnit::rotationEnded(const QVEventStruct* event) {
    logEvent(event);
    setGestureOpen(false);
    if (const auto ended = QVCreateRotateGestureEnded())
        post(*ended);
    else
        errorLog_.logError("trackpad rotation event is nil");
}

void QVTrackpadRotationUnit::endOpenGesture() {
    if (!isGestureOpen()) return;
    setGestureOpen(false);
    if (const auto ended = QVCreateRotateGestureEnded()) post(*ended);
}
