#include "QVMacEventTap.h"

#include "QVMacEventCenter.h"

#include <CorvexFoundation/QVLog.h>

using Platform::SyntheticEvent;

SyntheticEvent QVMacEventTap::applySignature(SyntheticEvent event) {
    event.setIntegerValueField(Platform::SyntheticEventTabletProximityEventSystemTabletID, 1);
    return event;
}

SyntheticEvent QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(Platform::SyntheticEventType type,
                                                                           Platform::Point location,
                                                                           uint32_t mouseButton, uint64_t flags) {
    SyntheticEvent event;
    event.type = type;
    event.location = location;
    event.button = mouseButton;
    event.flags = flags;
    event.setIntegerValueField(Platform::SyntheticEventMouseEventButtonNumber, mouseButton);
    event.setIntegerValueField(Platform::SyntheticEventMouseEventClickState, 1);
    return applySignature(event);
}

SyntheticEvent QVMacEventTap::copyTabletEventWithTypeLocationMouseButtonPressureFlags(Platform::SyntheticEventType type,
                                                                                    Platform::Point location,
                                                                                    uint32_t mouseButton,
                                                                                    double pressure, uint64_t flags) {
    SyntheticEvent event = copyMouseEventWithTypeLocationMouseButtonFlags(type, location, mouseButton, flags);
    event.setIntegerValueField(Platform::SyntheticEventMouseEventSubtype, 1);
    event.setDoubleValueField(Platform::SyntheticEventMouseEventPressure, pressure);
    event.setDoubleValueField(Platform::SyntheticEventTabletEventPointPressure, pressure);
    return event;
}

void QVMacEventTap::postCGEvent(const SyntheticEvent* event) {
    if (!event) {
        QVLogError("event is nil");
        return;
    }
    center_.postPointerEvent(*event);
}

void QVMacApplicationEventTap::postCGEvent(const SyntheticEvent* event) {
    if (!event) {
        QVLogError("event is nil");
        return;
    }
    postCGEventUnchecked(*event);
}

void QVMacApplicationEventTap::postCGEventUnchecked(const SyntheticEvent& event) {
    center_.postPointerEvent(event);
}

std::string QVCGEventTypeName(uint32_t type) {
    switch (type) {
    case 1: return "kCGEventLeftMouseDown";
    case 2: return "kCGEventLeftMouseUp";
    case 3: return "kCGEventRightMouseDown";
    case 4: return "kCGEventRightMouseUp";
    case 5: return "kCGEventMouseMoved";
    case 6: return "kCGEventLeftMouseDragged";
    case 7: return "kCGEventRightMouseDragged";
    case 10: return "kCGEventKeyDown";
    case 11: return "kCGEventKeyUp";
    case 12: return "kCGEventFlagsChanged";
    case 22: return "kCGEventScrollWheel";
    // %d of the 32-bit type.
    default: return "[unknown:" + std::to_string(static_cast<int32_t>(type)) + "]";
    }
}

double QVMapRange(double value, double inMin, double inMax, double outMin, double outMax) {
    return (value - inMin) * ((outMax - outMin) / (inMax - inMin)) + outMin;
}

Platform::Plist::Dictionary QVHIDMatchingDictionary(int32_t usagePage, int32_t usage) {
    return {{"DeviceUsagePage", Platform::Plist::Value(usagePage)}, {"DeviceUsage", Platform::Plist::Value(usage)}};
}
