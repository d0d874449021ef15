#include "QVEventStruct.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVGeometry.h>

std::string QVEventTypeDescription(const QVEventStruct* event) {
    if (!event) return QVStringWithFormat("Event type:%d", 0);
    const QVEventStruct& e = *event;
    const double x = e.payload.point.x, y = e.payload.point.y;
    switch (e.header.type) {
    case QVEventPenDownType: return "QVEventPenDownType";
    case QVEventPenDraggedType:
        return QVStringWithFormat("QVEventPenDraggedType(%2.3f, %2.3f p:%2.3f)", x, y, double(e.info.pen.pressure));
    case QVEventStokeEnd: return "QVEventStokeEnd";
    case QVEventScrollWheelType:
        return QVStringWithFormat("QVEventScrollWheelType(%d, %d) scrollPhase:%d momentumPhase:%d",
                                  int(e.info.scroll.deltaX), int(e.info.scroll.deltaY),
                                  int(e.info.scroll.scrollPhase), int(e.info.scroll.momentumPhase));
    case QVEventPanBeginType: return "QVEventPanBeginType";
    case QVEventPanMovedType:
        return QVStringWithFormat("QVEventPanMovedType( {%2.3f, %2.3f} => {%2.3f, %2.3f} )",
                                  double(e.payload.pan.prevLocation.x), double(e.payload.pan.prevLocation.y),
                                  double(e.payload.pan.location.x), double(e.payload.pan.location.y));
    case QVEventPanEndedType: return "QVEventPanEndedType";
    case QVEventPinchBeginType: return "QVEventPinchBeginType";
    case QVEventPinchMovedType: return "QVEventPinchMovedType";
    case QVEventPinchEndedType: return "QVEventPinchEndedType";
    case QVEventSelectionWillMove: return "QVEventSelectionWillMove";
    case QVEventSelectionMoving: return QVStringWithFormat("QVEventSelectionMoving(%2.2f, %2.2f)", x, y);
    case QVEventSelectionDidMove: return QVStringWithFormat("QVEventSelectionDidMove(%2.2f, %2.2f)", x, y);
    case QVEventSelectionDidCancelMove: return "QVEventSelectionDidCancelMove";
    case QVEventSelectionWillPinchType: return "QVEventSelectionWillPinchType";
    case QVEventSelectionPinching:
        return QVStringWithFormat("QVEventSelectionPinching(%2.2f, %2.2f) : %2.2f", x, y, double(e.info.scale));
    case QVEventSelectionDidPinchType: return "QVEventSelectionDidPinchType";
    case QVEventSelectionDidCancelPinchType: return "QVEventSelectionDidCancelPinchType";
    case QVEventSelectionFullscreen: return QVStringWithFormat("QVEventSelectionFullscreen(%2.2f, %2.2f)", x, y);
    case QVEventSelectionZoom100: return QVStringWithFormat("QVEventSelectionZoom100(%2.2f, %2.2f)", x, y);
    case QVEventSelectionZoomIn: return QVStringWithFormat("QVEventSelectionZoomIn(%2.2f, %2.2f)", x, y);
    case QVEventSelectionZoomOut: return QVStringWithFormat("QVEventSelectionZoomOut(%2.2f, %2.2f)", x, y);
    case QVEventButton: return QVStringWithFormat("QVEventButton(%d)", int(e.payload.button));
    case QVEventKey:
        return QVStringWithFormat("QVEventKey(%X mod:%X up:%d)", e.payload.key.keyCode, e.payload.key.modifierFlags,
                                  e.payload.key.state);
    case QVEventKeyCombo:
        return QVStringWithFormat("QVEventKeyCombo(%d mod:%X)", int(e.payload.keyCombo.keyCode),
                                  e.payload.keyCombo.modifierFlags);
    case QVEventRotationBeginType: return "QVEventRotationBeginType";
    case QVEventRotationMovedType: return "QVEventRotationMovedType";
    case QVEventRotationEndedType: return "QVEventRotationEndedType";
    default: return QVStringWithFormat("Event type:%d", int(e.header.type));
    }
}

std::vector<uint8_t> QVEventTypesBelow255() {
    std::vector<uint8_t> types(255);
    for (size_t t = 0; t < types.size(); ++t) types[t] = uint8_t(t);
    return types;
}

namespace {
std::string describe(const QVEventStruct& event, std::string_view type) {
    // The number reads as a signed 32-bit value, as it always has in log lines.
    return QVStringWithFormat("[#%d %@]", int32_t(event.header.sequenceIndex), type);
}
}  // namespace

std::string QVEventDescription(const QVEventStruct* event) {
    if (!event) return "[NULL event]";
    return describe(*event, QVEventTypeDescription(event));
}

std::string QVEventLogDescription(const QVEventStruct* event) {
    if (event && event->header.type == QVEventKey) return describe(*event, "QVEventKey");
    if (event && event->header.type == QVEventKeyCombo) return describe(*event, "QVEventKeyCombo");
    return QVEventDescription(event);
}

std::string QVEventPointDescription(const QVEventPoint* point) {
    if (!point) return "EventPoint (null)";
    return QVStringWithFormat("EventPoint {%.2f, %.2f}", double(point->x), double(point->y));
}

QVEventPoint QVMakeEventPoint(Platform::Point point, Platform::Rect rect) {
    const Platform::Point n = QVMakeNormalizedPoint(point, rect);
    return QVEventPoint{float(n.x), float(n.y)};
}

Platform::Point QVPointFromEventPoint(const QVEventPoint* point, Platform::Rect rect) {
    if (!point) return {};
    return QVPointFromNomalizedPoint(Platform::Point{double(point->x), double(point->y)}, rect);
}

bool QVEventIsMove(uint8_t type) {
    switch (type) {
    case QVEventPenDraggedType:
    case QVEventEraserDraggedType:
    case QVEventMouseMovedType:
    case QVEventMouseMovedType + 1:
    case QVEventMouseMovedType + 2:
    case QVEventMouseMovedType + 3:
    case QVEventLeftMouseDraggedType:
    case QVEventOtherMouseDraggedType:
    case QVEventRightMouseDraggedType:
    case QVEventPanMovedType:
    case QVEventPinchMovedType:
    case QVEventSelectionMoving:
    case QVEventSelectionPinching:
    case QVEventRotationMovedType: return true;
    default: return false;
    }
}

bool QVEventCoalesceMove(QVEventStruct& older, const QVEventStruct& newer) {
    if (older.header.type != newer.header.type || !QVEventIsMove(newer.header.type)) return false;
    QVEventStruct merged = newer;
    if (newer.header.type == QVEventPanMovedType) merged.payload.pan.prevLocation = older.payload.pan.prevLocation;
    if (newer.header.type == QVEventRotationMovedType)
        merged.payload.rotation.angleDelta = older.payload.rotation.angleDelta + newer.payload.rotation.angleDelta;
    older = merged;
    return true;
}
