#include "QVTrackpadGestures.h"

#include "QVTrackpadHelper.h"

#include <Platform/Display/SyntheticEventSerialization.h>
#include <Platform/Display/UinputEventPoster.h>

#include <algorithm>
#include <cmath>
#include <limits>

// The virtual touchpad reads the gestures made here.
static_assert(QVGestureEventSubtypeField == Platform::Display::SyntheticEventGestureSubtype);
static_assert(QVGestureEventMagnificationField == Platform::Display::SyntheticEventGestureMagnification);
static_assert(QVGestureEventRotationField == Platform::Display::SyntheticEventGestureRotation);
static_assert(QVGestureEventPhaseField == Platform::Display::SyntheticEventGesturePhase);
static_assert(QVGestureSubtypeMagnify == Platform::Display::SyntheticEventGestureSubtypeMagnify);
static_assert(QVGestureSubtypeRotate == Platform::Display::SyntheticEventGestureSubtypeRotate);
static_assert(QVGesturePhaseBegan == Platform::Display::SyntheticEventGesturePhaseBegan &&
              QVGesturePhaseChanged == Platform::Display::SyntheticEventGesturePhaseChanged &&
              QVGesturePhaseEnded == Platform::Display::SyntheticEventGesturePhaseEnded);

using Platform::SyntheticEvent;
namespace Plist = Platform::Plist;

namespace {

int32_t int32Of(const Plist::Dictionary& info, const char* key, int32_t fallback) {
    const auto it = info.find(key);
    if (it == info.end()) return fallback;
    if (const auto v = it->second.doubleValue()) {
        if (std::isnan(*v)) return 0;
        return static_cast<int32_t>(
            std::clamp(*v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
    }
    return fallback;
}

float floatOf(const Plist::Dictionary& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end()) return 0;
    const auto v = it->second.doubleValue();
    if (!v) return 0;
    // Out-of-range doubles become infinities rather than an undefined conversion.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (*v > kMax) return std::numeric_limits<float>::infinity();
    if (*v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(*v);
}

int32_t truncated32(double v) {
    return static_cast<int32_t>(std::clamp<int64_t>(Platform::syntheticEventSaturatedInteger(std::trunc(v)),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::optional<SyntheticEvent> gesture(int32_t subtype, int32_t phase) {
    return tl_CGEventCreateFromGesture({{"gestureSubtype", subtype}, {"gesturePhase", phase}});
}

}  // namespace

std::optional<SyntheticEvent> tl_CGEventCreateFromGesture(const Plist::Dictionary& info) {
    return Platform::syntheticEventCreateFromData(QVGestureEventData(info));
}

std::vector<uint8_t> QVGestureEventData(const Plist::Dictionary& info) {
    SyntheticEvent empty;
    empty.type = Platform::SyntheticEventType::Gesture;
    empty.atPointer = true;
    empty.flags = QVGestureEventNonCoalescedFlag;
    std::vector<uint8_t> data = Platform::syntheticEventCreateData(empty);

    const int32_t subtype = int32Of(info, "gestureSubtype", QVGestureSubtypeDefault);
    Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventSubtypeField, subtype);
    Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventZeroField1, 0);
    Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventZeroField2, 0);
    Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventPhaseField, int32Of(info, "gesturePhase", 0));
    switch (subtype) {
        case QVGestureSubtypeRotate:
            Platform::syntheticEventAppendFloatRecord(data, QVGestureEventRotationField, floatOf(info, "rotation"));
            break;
        case QVGestureSubtypeScroll:
            Platform::syntheticEventAppendFloatRecord(data, QVGestureEventScrollXField, floatOf(info, "scrollX"));
            Platform::syntheticEventAppendFloatRecord(data, QVGestureEventScrollYField, floatOf(info, "scrollY"));
            break;
        case QVGestureSubtypeMagnify:
            Platform::syntheticEventAppendFloatRecord(data, QVGestureEventMagnificationField,
                                                      floatOf(info, "magnification"));
            break;
        case QVGestureSubtypeSwipe:
            Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventSwipeDirectionField,
                                                        int32Of(info, "swipeDirection", 0));
            break;
        case 61:
        case 62:
            Platform::syntheticEventAppendIntegerRecord(data, QVGestureEventNextSubtypeField,
                                                        int32Of(info, "nextSubtype", 0));
            break;
        default: break;
    }
    Platform::syntheticEventAppendFloatRecord(data, QVGestureEventTrailingField1, 0);
    Platform::syntheticEventAppendFloatRecord(data, QVGestureEventTrailingField2, 0);
    return data;
}

std::optional<SyntheticEvent> QVCreateMagnifyGestureBegan() {
    return gesture(QVGestureSubtypeMagnify, QVGesturePhaseBegan);
}
std::optional<SyntheticEvent> QVCreateMagnifyGestureChanged(double magnification) {
    return tl_CGEventCreateFromGesture({{"gestureSubtype", QVGestureSubtypeMagnify},
                                        {"gesturePhase", QVGesturePhaseChanged},
                                        {"magnification", magnification}});
}
std::optional<SyntheticEvent> QVCreateMagnifyGestureEnded() {
    return gesture(QVGestureSubtypeMagnify, QVGesturePhaseEnded);
}
std::optional<SyntheticEvent> QVCreateScrollGestureBegan() {
    return gesture(QVGestureSubtypeScroll, QVGesturePhaseBegan);
}
std::optional<SyntheticEvent> QVCreateScrollGestureEnded() {
    return gesture(QVGestureSubtypeScroll, QVGesturePhaseEnded);
}
std::optional<SyntheticEvent> QVCreateRotateGestureBegan() {
    return gesture(QVGestureSubtypeRotate, QVGesturePhaseBegan);
}
std::optional<SyntheticEvent> QVCreateRotateGestureChanged(float rotation) {
    return tl_CGEventCreateFromGesture(
        {{"gestureSubtype", QVGestureSubtypeRotate}, {"gesturePhase", QVGesturePhaseChanged}, {"rotation", rotation}});
}
std::optional<SyntheticEvent> QVCreateRotateGestureEnded() {
    return gesture(QVGestureSubtypeRotate, QVGesturePhaseEnded);
}

SyntheticEvent QVCreateScrollWheelEvent(uint32_t scrollPhase, uint32_t momentumPhase, double dx, double dy) {
    SyntheticEvent event;
    event.type = Platform::SyntheticEventType::ScrollWheel;
    event.atPointer = true;
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1, truncated32(dy));
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis2, truncated32(dx));
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventIsContinuous, 1);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase, scrollPhase);
    event.setIntegerValueField(Platform::SyntheticEventScrollWheelEventMomentumPhase, momentumPhase);
    event.setIntegerValueField(QVScrollWheelEventTrackpadField, 1);
    return event;
}

SyntheticEvent QVCreateScrollWheelBegan() {
    return QVCreateScrollWheelEvent(QVGesturePhaseBegan, QVMomentumPhaseNone, 0, 0);
}

SyntheticEvent QVCreateScrollWheelChanged(double dx, double dy) {
    return QVCreateScrollWheelEvent(QVGesturePhaseChanged, QVMomentumPhaseNone, dx, dy);
}

SyntheticEvent QVCreateScrollWheelEnded(QVTrackpadMomentumCallback callback, double velocityX, double velocityY,
                                        double frameRate) {
    if (callback)
        QVTrackpadHelper::mainHelper().startWithVelocityFrameRateCallback({velocityX, velocityY}, frameRate,
                                                                          std::move(callback));
    return QVCreateScrollWheelEvent(QVGesturePhaseEnded, QVMomentumPhaseNone, 0, 0);
}

void QVStopTrackpadMomentum() { QVTrackpadHelper::mainHelper().stop(); }
