#pragma once
// The 40-byte input event record exchanged with the tablet: stored, sent and received as raw
// bytes in host (little-endian) order. A plain value: copy it to keep it beyond a call.
#include <Preferences/QVKeyComboStruct.h>

#include <Platform/Base/Geometry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// Event types (header.type).
enum QVEventType : uint8_t {
    QVEventPenDownType = 1,
    QVEventPenDraggedType = 2,
    QVEventStokeEnd = 3,
    QVEventEraserDownType = 4,
    QVEventEraserDraggedType = 5,
    QVEventEraserUpType = 6,
    QVEventMouseMovedType = 7,  // 7 to 10 are all mouse moves
    QVEventLeftMouseDownType = 11,
    QVEventLeftMouseDraggedType = 12,
    QVEventLeftMouseUpType = 13,
    QVEventOtherMouseDownType = 14,
    QVEventOtherMouseDraggedType = 15,
    QVEventOtherMouseUpType = 16,
    QVEventRightMouseDownType = 17,
    QVEventRightMouseDraggedType = 18,
    QVEventRightMouseUpType = 19,
    QVEventScrollWheelType = 20,
    QVEventPanBeginType = 21,
    QVEventPanMovedType = 22,
    QVEventPanEndedType = 23,
    QVEventPinchBeginType = 24,
    QVEventPinchMovedType = 25,
    QVEventPinchEndedType = 26,
    QVEventSelectionWillMove = 27,
    QVEventSelectionMoving = 28,
    QVEventSelectionDidMove = 29,
    QVEventSelectionDidCancelMove = 30,
    QVEventSelectionWillPinchType = 31,
    QVEventSelectionPinching = 32,
    QVEventSelectionDidPinchType = 33,
    QVEventSelectionDidCancelPinchType = 34,
    QVEventSelectionFullscreen = 35,
    QVEventSelectionZoom100 = 36,
    QVEventSelectionZoomIn = 37,
    QVEventSelectionZoomOut = 38,
    // 39 to 41: move-and-zoom enter, exit and 100 %.
    QVEventButton = 42,
    QVEventTestCharType = 43,
    QVEventKey = 44,
    QVEventKeyCombo = 45,
    QVEventClientCrashType = 46,
    QVEventEndSentinel = 47,
    QVEventRotationBeginType = 48,
    QVEventRotationMovedType = 49,
    QVEventRotationEndedType = 50,
};

// Normalised point: −1 … 1 across the area the tablet shows, y upwards, (0, 0) its centre.
struct QVEventPoint {
    float x;
    float y;
};

struct QVEventHeader {
    uint32_t sequenceIndex;
    uint8_t type;
    uint8_t padding[3];
};

struct QVEventKeyPayload {
    uint32_t modifierFlags;
    uint16_t keyCode;  // 0xFFFF: modifiers only
    uint8_t padding[2];
    uint32_t state;  // 0 down, 1 repeat, 2 up
};

struct QVEventPanPayload {
    QVEventPoint location;
    QVEventPoint prevLocation;
};

struct QVEventPinchPayload {
    QVEventPoint pointA;
    QVEventPoint pointB;
};

struct QVEventRotationPayload {
    QVEventPoint location;
    float angleDelta;
};

// Bytes 8 to 23.
union QVEventPayload {
    QVEventPoint point;
    int8_t character;
    QVEventKeyPayload key;
    QVKeyComboStruct keyCombo;
    uint8_t button;
    uint32_t value;
    QVEventPanPayload pan;
    QVEventPinchPayload pinch;
    QVEventRotationPayload rotation;
    uint8_t bytes[16];
};

struct QVEventPenPayload {
    float pressure;
    QVEventPoint tilt;
    uint8_t clickCount;  // 2: part of a double click
    uint8_t padding[3];
};

struct QVEventPinchInfoPayload {
    float scale;
    float velocity;
};

struct QVEventScrollPayload {
    int16_t deltaX;
    int16_t deltaY;
    int8_t scrollPhase;
    int8_t momentumPhase;
};

// Bytes 24 to 39.
union QVEventInfoPayload {
    float scale;
    QVEventPenPayload pen;
    QVEventPoint velocity;
    QVEventPinchInfoPayload pinchInfo;
    uint8_t clickCount;
    QVEventScrollPayload scroll;
    uint8_t bytes[16];
};

struct QVEventStruct {
    QVEventHeader header;
    QVEventPayload payload;
    QVEventInfoPayload info;
};

static_assert(sizeof(QVEventStruct) == 40);
static_assert(alignof(QVEventStruct) == 4);
static_assert(std::is_trivially_copyable_v<QVEventStruct>);
static_assert(offsetof(QVEventStruct, header.sequenceIndex) == 0);
static_assert(offsetof(QVEventStruct, header.type) == 4);
static_assert(offsetof(QVEventStruct, payload) == 8);
static_assert(offsetof(QVEventStruct, payload.point.x) == 8);
static_assert(offsetof(QVEventStruct, payload.point.y) == 12);
static_assert(offsetof(QVEventStruct, payload.character) == 8);
static_assert(offsetof(QVEventStruct, payload.key.modifierFlags) == 8);
static_assert(offsetof(QVEventStruct, payload.key.keyCode) == 12);
static_assert(offsetof(QVEventStruct, payload.key.state) == 16);
static_assert(offsetof(QVEventStruct, payload.keyCombo.modifierFlags) == 8);
static_assert(offsetof(QVEventStruct, payload.keyCombo.keyCode) == 12);
static_assert(offsetof(QVEventStruct, payload.button) == 8);
static_assert(offsetof(QVEventStruct, payload.value) == 8);
static_assert(offsetof(QVEventStruct, payload.pan.location) == 8);
static_assert(offsetof(QVEventStruct, payload.pan.prevLocation) == 16);
static_assert(offsetof(QVEventStruct, payload.pinch.pointA) == 8);
static_assert(offsetof(QVEventStruct, payload.pinch.pointB) == 16);
static_assert(offsetof(QVEventStruct, payload.rotation.location) == 8);
static_assert(offsetof(QVEventStruct, payload.rotation.angleDelta) == 16);
static_assert(offsetof(QVEventStruct, info) == 24);
static_assert(offsetof(QVEventStruct, info.scale) == 24);
static_assert(offsetof(QVEventStruct, info.pen.pressure) == 24);
static_assert(offsetof(QVEventStruct, info.pen.tilt.x) == 28);
static_assert(offsetof(QVEventStruct, info.pen.tilt.y) == 32);
static_assert(offsetof(QVEventStruct, info.pen.clickCount) == 36);
static_assert(offsetof(QVEventStruct, info.velocity.x) == 24);
static_assert(offsetof(QVEventStruct, info.velocity.y) == 28);
static_assert(offsetof(QVEventStruct, info.pinchInfo.scale) == 24);
static_assert(offsetof(QVEventStruct, info.pinchInfo.velocity) == 28);
static_assert(offsetof(QVEventStruct, info.clickCount) == 24);
static_assert(offsetof(QVEventStruct, info.scroll.deltaX) == 24);
static_assert(offsetof(QVEventStruct, info.scroll.deltaY) == 26);
static_assert(offsetof(QVEventStruct, info.scroll.scrollPhase) == 28);
static_assert(offsetof(QVEventStruct, info.scroll.momentumPhase) == 29);

namespace QVEventStructDetail {
constexpr uint8_t kSentinelByte = 0x2F;  // '/'
constexpr QVEventStruct makeSentinel() {
    QVEventStruct e{};
    e.header = QVEventHeader{0x2F2F2F2Fu, kSentinelByte, {kSentinelByte, kSentinelByte, kSentinelByte}};
    e.payload = QVEventPayload{.bytes = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte}};
    e.info = QVEventInfoPayload{.bytes = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte}};
    return e;
}
}  // namespace QVEventStructDetail

// Ends every stream and every events datagram: 40 bytes of '/', so its type reads 47. Readers
// recognise it by the type alone.
inline constexpr QVEventStruct QVEventEndSentinelEvent = QVEventStructDetail::makeSentinel();

// The type values 0 to 254 in ascending order (255 is never observed).
std::vector<uint8_t> QVEventTypesBelow255();

// Whether the type only moves what an earlier record placed (a pointer, pen, gesture or
// selection move): of two such records of one type in a row, the later can stand for both.
bool QVEventIsMove(uint8_t type);
// Folds newer into older when both are moves of the same type: older takes newer's number and
// values, except that a pan keeps older's starting point and a rotation adds the two angles.
// False, and older unchanged, for anything else.
bool QVEventCoalesceMove(QVEventStruct& older, const QVEventStruct& newer);

// The record's type text ("Event type:%d" for the types without one of their own).
std::string QVEventTypeDescription(const QVEventStruct* event);
// "[#%d %@]" with the sequence number and the type text; "[NULL event]" for none.
std::string QVEventDescription(const QVEventStruct* event);
// QVEventDescription for lines logged at the default levels: a key or key-combination record
// shows its type only ("[#%d QVEventKey]"), never what was typed.
std::string QVEventLogDescription(const QVEventStruct* event);
// "EventPoint {%.2f, %.2f}".
std::string QVEventPointDescription(const QVEventPoint* point);
// The point normalised in the rectangle (only its size counts), narrowed to f32.
QVEventPoint QVMakeEventPoint(Platform::Point point, Platform::Rect rect);
// The normalised point placed in the rectangle.
Platform::Point QVPointFromEventPoint(const QVEventPoint* point, Platform::Rect rect);
