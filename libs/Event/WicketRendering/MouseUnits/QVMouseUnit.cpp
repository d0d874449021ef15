#include "QVMouseUnit.h"

#include <Event/QVMacEventCenter.h>

#include <cmath>

using Platform::SyntheticEvent;
using Platform::SyntheticEventType;

std::vector<uint8_t> QVMouseUnit::compatibleEventTypes() const {
    std::vector<uint8_t> types;
    for (uint8_t t = QVEventMouseMovedType; t <= QVEventScrollWheelType; ++t) types.push_back(t);
    return types;
}

SyntheticEventType QVMouseUnit::cgEventTypeForEventType(uint8_t eventType) {
    switch (eventType) {
    case 7:
    case 8:
    case 9:
    case 10: return SyntheticEventType::MouseMoved;
    case 11: return SyntheticEventType::LeftMouseDown;
    case 12: return SyntheticEventType::LeftMouseDragged;
    case 13: return SyntheticEventType::LeftMouseUp;
    case 14: return SyntheticEventType::OtherMouseDown;
    case 15: return SyntheticEventType::OtherMouseDragged;
    case 16: return SyntheticEventType::OtherMouseUp;
    case 17: return SyntheticEventType::RightMouseDown;
    case 18: return SyntheticEventType::RightMouseDragged;
    case 19: return SyntheticEventType::RightMouseUp;
    default:
        log_.logError("Unknwown eventType: %d", eventType);
        return SyntheticEventType::Null;
    }
}

uint32_t QVMouseUnit::mouseButtonForEventType(uint8_t eventType) {
    if (eventType >= 14 && eventType <= 16) return Platform::SyntheticEventButtonCenter;
    if (eventType >= 17 && eventType <= 19) return Platform::SyntheticEventButtonRight;
    return Platform::SyntheticEventButtonLeft;
}

SyntheticEvent QVMouseUnit::createMouseEventOfTypeLocationClickCount(uint8_t eventType, Platform::Point location,
                                                                     int64_t clickCount) {
    SyntheticEvent event;
    event.type = cgEventTypeForEventType(eventType);
    event.location = location;
    event.button = mouseButtonForEventType(eventType);
    event.setIntegerValueField(Platform::SyntheticEventMouseEventButtonNumber, event.button);
    event.setIntegerValueField(Platform::SyntheticEventMouseEventClickState, clickCount < 1 ? 1 : clickCount);
    return event;
}

SyntheticEvent QVMouseUnit::createScrollEvent(const QVEventStruct& record) {
    SyntheticEvent event;
    event.type = SyntheticEventType::ScrollWheel;
    event.atPointer = true;
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1, record.info.scroll.deltaY);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis2, record.info.scroll.deltaX);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventIsContinuous, 1);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase, record.info.scroll.scrollPhase);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventMomentumPhase, record.info.scroll.momentumPhase);
    return event;
}

void QVMouseUnit::renderEvent(const QVEventStruct* event) {
    QVWicketEventRenderUnit::renderEvent(event);
    if (!event) return;
    auto& tap = QVMacEventCenter::sharedCenter().HIDTap();
    // A scroll goes to wherever the pointer is: it needs no selection.
    if (event->header.type == QVEventScrollWheelType) {
        const SyntheticEvent scroll = createScrollEvent(*event);
        tap.postCGEvent(&scroll);
        return;
    }
    const auto selection = screenSelection();
    // Posting at the global origin would click in a screen's corner.
    if (!selection) return;
    const QVEventPoint point = event->payload.point;
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        log_.logError("Failed to render: %@", QVEventDescription(event));
        return;
    }
    const Platform::Point location =
        selection->displayEventPointFromNormalizedPoint({static_cast<double>(point.x), static_cast<double>(point.y)});
    const SyntheticEvent mouse =
        createMouseEventOfTypeLocationClickCount(event->header.type, location, event->info.clickCount);
    if (mouse.type == SyntheticEventType::Null) {
        log_.logError("Failed to render: %@", QVEventDescription(event));
        return;
    }
    tap.postCGEvent(&mouse);
}
