#include "QVSpaceKeyPanUnit.h"

#include <Event/QVMacEventCenter.h>

#include <Platform/Base/RunLoop.h>

using namespace std::chrono_literals;

void QVSpaceKeyPanUnit::renderEvent(const QVEventStruct* event) {
    renderPhases(event, QVEventPanBeginType, &QVSpaceKeyPanUnit::spacePanBeginRenderEvent,
                 &QVSpaceKeyPanUnit::spacePanContinueRenderEvent, &QVSpaceKeyPanUnit::spacePanEndRenderEvent);
}

void QVSpaceKeyPanUnit::spacePanBeginRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    endOpenGesture();
    beginDate_ = Platform::Clock::shared()->now();
    setGestureOpen(true);
}

void QVSpaceKeyPanUnit::spacePanContinueRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    const auto location = eventPoint(event, event->payload.pan.location);
    if (!location) return;
    if (beginSent_) {
        lastLocation_ = *location;
        sendMouseEventWithCGEventType(*location, Platform::SyntheticEventType::LeftMouseDragged);
        return;
    }
    if (Platform::Clock::shared()->now() - *beginDate_ <= Platform::secondsDuration(kPressDelaySeconds)) return;
    sendSpaceEvent(0);
    lastLocation_ = *location;
    sendMouseEventWithCGEventType(*location, Platform::SyntheticEventType::LeftMouseDown);
    // Set only now: the end releases what was pressed, and an end during the wait finds it open.
    beginSent_ = true;
    waitForMouseButtonDown(true);
}

void QVSpaceKeyPanUnit::spacePanEndRenderEvent(const QVEventStruct* event) {
    logEvent(event);
    if (!checkOpen(event)) return;
    const auto location = eventPoint(event, event->payload.pan.location);
    release(location.value_or(lastLocation_));
}

void QVSpaceKeyPanUnit::release(Platform::Point location) {
    setGestureOpen(false);
    const bool sent = beginSent_;
    beginDate_ = std::nullopt;
    beginSent_ = false;
    if (!sent) return;
    sendMouseEventWithCGEventType(location, Platform::SyntheticEventType::LeftMouseUp);
    waitForMouseButtonDown(false);
    sendSpaceEvent(2);
}

void QVSpaceKeyPanUnit::endOpenGesture() {
    if (!isGestureOpen()) return;
    release(lastLocation_);
}

void QVSpaceKeyPanUnit::sendSpaceEvent(uint32_t keyState) {
    QVMacEventCenter::sharedCenter().HIDKey().postKeyCodeKeyState(kSpaceKeyCode, keyState);
}

void QVSpaceKeyPanUnit::sendMouseEventWithCGEventType(Platform::Point location, Platform::SyntheticEventType type) {
    const auto mouse = QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(
        type, location, Platform::SyntheticEventButtonLeft, 0);
    post(mouse);
}

bool QVSpaceKeyPanUnit::isMouseButtonDown() {
    auto* poster = QVMacEventCenter::sharedCenter().eventPoster();
    return poster && (poster->pressedButtons() & 1u) != 0;
}

void QVSpaceKeyPanUnit::waitForMouseButtonDown(bool down) {
    const auto deadline = Platform::Clock::shared()->now() + Platform::secondsDuration(kButtonWaitSeconds);
    while (isMouseButtonDown() != down) {
        if (Platform::Clock::shared()->now() >= deadline) {
            errorLog_.logError("The left button did not go %@ in time", down ? "down" : "up");
            return;
        }
        Platform::RunLoop::current().runFor(1ms);
    }
}
