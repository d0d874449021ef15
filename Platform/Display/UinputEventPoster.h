#pragma once
// Posting what XTest cannot carry through virtual devices of the kernel's uinput (libevdev): a pen
// with absolute position, pressure, tilt, pen and eraser tools and touch, for tablet proximity
// and the tablet-point mouse events of a stroke; and a wheel with high-resolution scrolling
// (120 per click of 50 pixels, the remainder carried per axis); and a touchpad with two tracked
// contacts for magnify and rotate gestures: began puts both down around the pointer, a magnify
// change scales their distance by (1 + magnification), a rotate change turns the pair by its
// degrees (positive: anticlockwise on screen), ended lifts them. The devices are named with
// SyntheticEventOwnDeviceNamePrefix, so the X server's readers know their events as ours. The
// pen's axes span the root window in pixels. Everything else (pointer motion and buttons, keys,
// state reads, the cursor) is left to the next poster. Owns its devices; one thread at a time.
#include <Platform/Display/EvdevSink.h>
#include <Platform/Display/EventPoster.h>

#include <functional>
#include <memory>
#include <string>

namespace Platform::Display {

// Fields of gesture events (their records' field numbers): subtype and phase are integers,
// magnification and rotation (degrees) floats.
inline constexpr uint32_t SyntheticEventGestureSubtype = 110;
inline constexpr uint32_t SyntheticEventGestureMagnification = 113;
inline constexpr uint32_t SyntheticEventGestureRotation = 114;
inline constexpr uint32_t SyntheticEventGesturePhase = 132;
inline constexpr int64_t SyntheticEventGestureSubtypeRotate = 5;
inline constexpr int64_t SyntheticEventGestureSubtypeMagnify = 8;
inline constexpr int64_t SyntheticEventGesturePhaseBegan = 1;
inline constexpr int64_t SyntheticEventGesturePhaseChanged = 2;
inline constexpr int64_t SyntheticEventGesturePhaseEnded = 4;

class UinputEventPoster final : public EventPoster {
public:
    static constexpr int kHiResPerClick = 120;
    static constexpr int kPixelsPerClick = 50;
    static constexpr int kPressureMax = 4095;
    static constexpr int kTiltMax = 64;
    // The contacts' distance when they go down, at most half the shorter side of the root, and
    // the range a magnification keeps it in.
    static constexpr double kTouchStartDistance = 200;
    static constexpr double kTouchMinDistance = 2;

    // The devices' names.
    static std::string penDeviceName();
    static std::string wheelDeviceName();
    static std::string touchpadDeviceName();

    // Null (with the reason in *why) when /dev/uinput cannot be opened for writing or refuses a
    // device. The pen spans a root window of the given size in pixels.
    static std::unique_ptr<UinputEventPoster> open(Size rootSize, std::string* why = nullptr);
    // On given sinks (tests); without a touchpad, gestures are not carried.
    UinputEventPoster(std::unique_ptr<EvdevSink> pen, std::unique_ptr<EvdevSink> wheel, Size rootSize,
                      std::unique_ptr<EvdevSink> touchpad = nullptr);
    // Where the pointer is (global coordinates, y down from the primary screen's top): the
    // contacts go down around it, or around the root's centre when it is unknown.
    void setPointerLocationSource(std::function<std::optional<Point>()> source) {
        pointerLocationSource_ = std::move(source);
    }

    bool carries(SyntheticEventType type) const override;
    // Proximity, scrolls, mouse events of the tablet subtypes (1 point, 2 proximity), and with a
    // touchpad magnify and rotate gesture events.
    bool carriesEvent(const SyntheticEvent& event) const override;
    bool post(const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    uint32_t pressedButtons() override { return 0; }
    bool isKeyDown(uint16_t) override { return false; }
    uint64_t modifierFlags() override { return 0; }
    void hideCursor() override {}
    void showCursor() override {}
    void pause(std::chrono::microseconds duration) override;

private:
    bool postPen(const SyntheticEvent& event);
    bool postScroll(const SyntheticEvent& event);
    bool postGesture(const SyntheticEvent& event);
    std::vector<EvdevInput> touchFrame() const;
    bool liftTouches();
    void appendPosition(std::vector<EvdevInput>& frame, Point quartz) const;
    void appendPressureAndTilt(std::vector<EvdevInput>& frame, const SyntheticEvent& event) const;

    std::unique_ptr<EvdevSink> pen_;
    std::unique_ptr<EvdevSink> wheel_;
    std::unique_ptr<EvdevSink> touchpad_;
    std::function<std::optional<Point>()> pointerLocationSource_;
    Size rootSize_;
    uint16_t tool_ = 0;  // BTN_TOOL_PEN or BTN_TOOL_RUBBER while in proximity
    bool touching_ = false;
    int64_t hiResRemainder_[2] = {0, 0};  // pixels × 120 not yet sent, per axis
    int32_t clickRemainder_[2] = {0, 0};  // hi-res units not yet a whole click
    // The two contacts while down: their centre in root pixels, distance and angle (radians,
    // y down) of the second from the first.
    bool touchesDown_ = false;
    Point touchCentre_;
    double touchDistance_ = 0;
    double touchAngle_ = 0;
    int32_t nextTrackingId_ = 0;
};

}  // namespace Platform::Display
