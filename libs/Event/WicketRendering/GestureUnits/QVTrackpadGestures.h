#pragma once
// Builders of the trackpad's synthetic events: gesture events (magnify, rotate, scroll and the
// others a gesture information dictionary can describe), made by appending field records to a
// serialised empty gesture event and reading it back, and continuous pixel scroll-wheel events
// with scroll and momentum phases. QVCreateScrollWheelEnded() can start momentum scrolling on the
// process's QVTrackpadHelper. Every builder returns a new event the caller posts. Main thread only.
#include <Platform/Display/SyntheticEvent.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Gesture subtypes.
inline constexpr int32_t QVGestureSubtypeRotate = 5;
inline constexpr int32_t QVGestureSubtypeScroll = 6;
inline constexpr int32_t QVGestureSubtypeMagnify = 8;
inline constexpr int32_t QVGestureSubtypeDefault = 11;
inline constexpr int32_t QVGestureSubtypeSwipe = 16;
// Phases of gestures, and of scrolls (field 99).
inline constexpr int32_t QVGesturePhaseNone = 0;
inline constexpr int32_t QVGesturePhaseBegan = 1;
inline constexpr int32_t QVGesturePhaseChanged = 2;
inline constexpr int32_t QVGesturePhaseEnded = 4;
// Momentum phases (field 123).
inline constexpr uint32_t QVMomentumPhaseNone = 0;
inline constexpr uint32_t QVMomentumPhaseBegin = 1;
inline constexpr uint32_t QVMomentumPhaseContinue = 2;
inline constexpr uint32_t QVMomentumPhaseEnd = 3;

// Field numbers of gesture events.
inline constexpr uint8_t QVGestureEventSubtypeField = 110;
inline constexpr uint8_t QVGestureEventZeroField1 = 111;
inline constexpr uint8_t QVGestureEventZeroField2 = 112;
inline constexpr uint8_t QVGestureEventMagnificationField = 113;
inline constexpr uint8_t QVGestureEventRotationField = 114;
inline constexpr uint8_t QVGestureEventSwipeDirectionField = 115;
inline constexpr uint8_t QVGestureEventNextSubtypeField = 117;
inline constexpr uint8_t QVGestureEventScrollXField = 118;
inline constexpr uint8_t QVGestureEventScrollYField = 119;
inline constexpr uint8_t QVGestureEventPhaseField = 132;
inline constexpr uint8_t QVGestureEventTrailingField1 = 139;
inline constexpr uint8_t QVGestureEventTrailingField2 = 140;
// Set to 1 on every scroll-wheel event made here.
inline constexpr uint32_t QVScrollWheelEventTrackpadField = 137;
// Flags of a new gesture event: not to be coalesced.
inline constexpr uint64_t QVGestureEventNonCoalescedFlag = 0x100;

// Keys (numbers): "gestureSubtype" (int32, 11 when missing), "gesturePhase" (int32),
// "rotation", "scrollX", "scrollY", "magnification" (float), "swipeDirection", "nextSubtype"
// (int32); missing ones read 0. None when the serialised form cannot be read back.
std::optional<Platform::SyntheticEvent> tl_CGEventCreateFromGesture(const Platform::Plist::Dictionary& info);
// The serialised form tl_CGEventCreateFromGesture() reads back: an empty gesture event (flags
// 0x100) with the records of subtype, two zeros, phase, the subtype's values and two zero floats.
std::vector<uint8_t> QVGestureEventData(const Platform::Plist::Dictionary& info);

std::optional<Platform::SyntheticEvent> QVCreateMagnifyGestureBegan();
std::optional<Platform::SyntheticEvent> QVCreateMagnifyGestureChanged(double magnification);
std::optional<Platform::SyntheticEvent> QVCreateMagnifyGestureEnded();
std::optional<Platform::SyntheticEvent> QVCreateScrollGestureBegan();
std::optional<Platform::SyntheticEvent> QVCreateScrollGestureEnded();
std::optional<Platform::SyntheticEvent> QVCreateRotateGestureBegan();
std::optional<Platform::SyntheticEvent> QVCreateRotateGestureChanged(float rotation);
std::optional<Platform::SyntheticEvent> QVCreateRotateGestureEnded();

// A continuous pixel scroll at the pointer: wheel 1 (vertical) = dy, wheel 2 = dx, each truncated
// toward zero to 32 bits (saturating); the scroll and momentum phases as given.
Platform::SyntheticEvent QVCreateScrollWheelEvent(uint32_t scrollPhase, uint32_t momentumPhase, double dx, double dy);
Platform::SyntheticEvent QVCreateScrollWheelBegan();
Platform::SyntheticEvent QVCreateScrollWheelChanged(double dx, double dy);

using QVTrackpadMomentumCallback = std::function<void(const Platform::SyntheticEvent&)>;
// The scroll-ended event; with a callback, first starts momentum for the velocity (points per
// second) at the frame rate (0: 60), whose events go to the callback.
Platform::SyntheticEvent QVCreateScrollWheelEnded(QVTrackpadMomentumCallback callback, double velocityX,
                                                  double velocityY, double frameRate);
// Stops momentum scrolling (a momentum end goes to a callback still held).
void QVStopTrackpadMomentum();
