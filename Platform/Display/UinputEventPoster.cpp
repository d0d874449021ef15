#include "UinputEventPoster.h"

#include "XTestEventPoster.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <Platform/Base/ErrnoText.h>

namespace Platform::Display {

namespace {

constexpr const char* kUinputPath = "/dev/uinput";
// Scroll pixels beyond this per event are cut, so the hi-res arithmetic cannot overflow.
constexpr int64_t kMaxScrollPixels = 1'000'000;
constexpr int32_t kMaxTrackingId = 0xffff;
constexpr double kPi = 3.14159265358979323846;

// A uinput device made from a libevdev description; the description is kept with it.
class LibevdevSink final : public EvdevSink {
public:
    LibevdevSink(libevdev* description, libevdev_uinput* device) : description_(description), device_(device) {}
    ~LibevdevSink() override {
        libevdev_uinput_destroy(device_);
        libevdev_free(description_);
    }
    bool writeFrame(const std::vector<EvdevInput>& frame) override {
        for (const auto& input : frame)
            if (libevdev_uinput_write_event(device_, input.type, input.code, input.value) != 0) return false;
        return libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0) == 0;
    }

private:
    libevdev* description_;
    libevdev_uinput* device_;
};

std::unique_ptr<EvdevSink> makeDevice(libevdev* description, std::string* why) {
    const int fd = ::open(kUinputPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = std::string(kUinputPath) + ": " + QVErrnoText(errno);
        libevdev_free(description);
        return nullptr;
    }
    libevdev_uinput* device = nullptr;
    const int result = libevdev_uinput_create_from_device(description, fd, &device);
    if (result != 0) {
        if (why) *why = std::string("uinput refused the device: ") + QVErrnoText(-result);
        close(fd);
        libevdev_free(description);
        return nullptr;
    }
    // The device keeps the descriptor (LIBEVDEV_UINPUT_OPEN_MANAGED was not asked for): it closes
    // with the process, like the device itself.
    return std::make_unique<LibevdevSink>(description, device);
}

void enableAbs(libevdev* d, unsigned code, int minimum, int maximum, int resolution = 0) {
    input_absinfo info{};
    info.minimum = minimum;
    info.maximum = maximum;
    info.resolution = resolution;
    libevdev_enable_event_code(d, EV_ABS, code, &info);
}

// A description with x and y spanning the root in pixels.
libevdev* newAbsoluteDevice(const std::string& name, unsigned property, int width, int height) {
    libevdev* d = libevdev_new();
    libevdev_set_name(d, name.c_str());
    libevdev_enable_property(d, property);
    libevdev_enable_event_type(d, EV_ABS);
    enableAbs(d, ABS_X, 0, width - 1, 1);
    enableAbs(d, ABS_Y, 0, height - 1, 1);
    return d;
}

bool isTabletSubtype(const SyntheticEvent& event) {
    const int64_t subtype = event.integerValueField(SyntheticEventMouseEventSubtype);
    return subtype == 1 || subtype == 2;
}

bool isTouchpadGesture(const SyntheticEvent& event) {
    const int64_t subtype = event.integerValueField(SyntheticEventGestureSubtype);
    return subtype == SyntheticEventGestureSubtypeMagnify || subtype == SyntheticEventGestureSubtypeRotate;
}

bool isMouseType(SyntheticEventType type) {
    using T = SyntheticEventType;
    switch (type) {
    case T::LeftMouseDown: case T::LeftMouseUp: case T::LeftMouseDragged: case T::MouseMoved:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string UinputEventPoster::penDeviceName() {
    return std::string(SyntheticEventOwnDeviceNamePrefix) + "pen";
}

std::string UinputEventPoster::wheelDeviceName() {
    return std::string(SyntheticEventOwnDeviceNamePrefix) + "wheel";
}

std::string UinputEventPoster::touchpadDeviceName() {
    return std::string(SyntheticEventOwnDeviceNamePrefix) + "touchpad";
}

std::unique_ptr<UinputEventPoster> UinputEventPoster::open(Size rootSize, std::string* why) {
    if (access(kUinputPath, W_OK) != 0) {
        if (why) *why = std::string(kUinputPath) + " is not writable: " + QVErrnoText(errno);
        return nullptr;
    }
    const int width = std::max(1, int(rootSize.width));
    const int height = std::max(1, int(rootSize.height));

    libevdev* pen = newAbsoluteDevice(penDeviceName(), INPUT_PROP_DIRECT, width, height);
    enableAbs(pen, ABS_PRESSURE, 0, kPressureMax);
    enableAbs(pen, ABS_TILT_X, -kTiltMax, kTiltMax);
    enableAbs(pen, ABS_TILT_Y, -kTiltMax, kTiltMax);
    libevdev_enable_event_type(pen, EV_KEY);
    for (const unsigned key : {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS})
        libevdev_enable_event_code(pen, EV_KEY, key, nullptr);
    auto penSink = makeDevice(pen, why);
    if (!penSink) return nullptr;

    libevdev* wheel = libevdev_new();
    libevdev_set_name(wheel, wheelDeviceName().c_str());
    libevdev_enable_event_type(wheel, EV_REL);
    for (const unsigned rel : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
        libevdev_enable_event_code(wheel, EV_REL, rel, nullptr);
    libevdev_enable_event_type(wheel, EV_KEY);
    libevdev_enable_event_code(wheel, EV_KEY, BTN_LEFT, nullptr);  // so it is taken for a mouse
    auto wheelSink = makeDevice(wheel, why);
    if (!wheelSink) return nullptr;

    libevdev* touchpad = newAbsoluteDevice(touchpadDeviceName(), INPUT_PROP_POINTER, width, height);
    enableAbs(touchpad, ABS_MT_SLOT, 0, 1);
    enableAbs(touchpad, ABS_MT_TRACKING_ID, 0, kMaxTrackingId);
    enableAbs(touchpad, ABS_MT_POSITION_X, 0, width - 1, 1);
    enableAbs(touchpad, ABS_MT_POSITION_Y, 0, height - 1, 1);
    libevdev_enable_event_type(touchpad, EV_KEY);
    for (const unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP})
        libevdev_enable_event_code(touchpad, EV_KEY, key, nullptr);
    auto touchpadSink = makeDevice(touchpad, why);
    if (!touchpadSink) return nullptr;
    return std::make_unique<UinputEventPoster>(std::move(penSink), std::move(wheelSink),
                                               Size{double(width), double(height)}, std::move(touchpadSink));
}

UinputEventPoster::UinputEventPoster(std::unique_ptr<EvdevSink> pen, std::unique_ptr<EvdevSink> wheel, Size rootSize,
                                     std::unique_ptr<EvdevSink> touchpad)
    : pen_(std::move(pen)), wheel_(std::move(wheel)), touchpad_(std::move(touchpad)), rootSize_(rootSize) {}

bool UinputEventPoster::carries(SyntheticEventType type) const {
    return type == SyntheticEventType::TabletProximity || type == SyntheticEventType::ScrollWheel ||
           (type == SyntheticEventType::Gesture && touchpad_);
}

bool UinputEventPoster::carriesEvent(const SyntheticEvent& event) const {
    if (event.type == SyntheticEventType::Gesture) return touchpad_ && isTouchpadGesture(event);
    return carries(event.type) || (isMouseType(event.type) && isTabletSubtype(event));
}

bool UinputEventPoster::post(const SyntheticEvent& event) {
    if (!carriesEvent(event)) return false;
    switch (event.type) {
    case SyntheticEventType::ScrollWheel: return postScroll(event);
    case SyntheticEventType::Gesture: return postGesture(event);
    default: return postPen(event);
    }
}

void UinputEventPoster::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

void UinputEventPoster::appendPosition(std::vector<EvdevInput>& frame, Point quartz) const {
    const Point root = XTestEventPoster::rootPixelFromQuartzPoint(quartz);
    const auto axis = [](double v, double size) {
        return int32_t(std::clamp(std::lround(std::isfinite(v) ? v : 0), 0L, long(std::max(1.0, size)) - 1));
    };
    frame.push_back({EV_ABS, ABS_X, axis(root.x, rootSize_.width)});
    frame.push_back({EV_ABS, ABS_Y, axis(root.y, rootSize_.height)});
}

void UinputEventPoster::appendPressureAndTilt(std::vector<EvdevInput>& frame, const SyntheticEvent& event) const {
    const auto clamped = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0; };
    const double pressure = clamped(event.doubleValueField(SyntheticEventMouseEventPressure), 0, 1);
    frame.push_back({EV_ABS, ABS_PRESSURE, int32_t(std::lround(pressure * kPressureMax))});
    frame.push_back({EV_ABS, ABS_TILT_X,
                     int32_t(std::lround(clamped(event.doubleValueField(SyntheticEventTabletEventTiltX), -1, 1) * kTiltMax))});
    frame.push_back({EV_ABS, ABS_TILT_Y,
                     int32_t(std::lround(clamped(event.doubleValueField(SyntheticEventTabletEventTiltY), -1, 1) * kTiltMax))});
}

bool UinputEventPoster::postPen(const SyntheticEvent& event) {
    using T = SyntheticEventType;
    std::vector<EvdevInput> frame;
    if (event.type == T::TabletProximity) {
        if (event.integerValueField(SyntheticEventTabletProximityEventEnterProximity)) {
            const uint16_t tool =
                event.integerValueField(SyntheticEventTabletProximityEventPointerType) == 3 ? BTN_TOOL_RUBBER : BTN_TOOL_PEN;
            if (tool_ && tool_ != tool) frame.push_back({EV_KEY, tool_, 0});
            if (!event.atPointer) appendPosition(frame, event.location);
            frame.push_back({EV_KEY, tool, 1});
            tool_ = tool;
        } else {
            if (!tool_) return true;
            if (touching_) frame.push_back({EV_KEY, BTN_TOUCH, 0});
            frame.push_back({EV_ABS, ABS_PRESSURE, 0});
            frame.push_back({EV_KEY, tool_, 0});
            tool_ = 0;
            touching_ = false;
        }
        return pen_->writeFrame(frame);
    }
    // Outside proximity the pen has nothing to say: the motion after a stroke is the pointer's.
    if (!tool_ && event.type != T::LeftMouseDown) return true;
    if (!tool_) {
        frame.push_back({EV_KEY, BTN_TOOL_PEN, 1});
        tool_ = BTN_TOOL_PEN;
    }
    appendPosition(frame, event.location);
    switch (event.type) {
    case T::LeftMouseDown:
        appendPressureAndTilt(frame, event);
        frame.push_back({EV_KEY, BTN_TOUCH, 1});
        touching_ = true;
        break;
    case T::LeftMouseDragged:
        appendPressureAndTilt(frame, event);
        break;
    case T::LeftMouseUp:
        frame.push_back({EV_ABS, ABS_PRESSURE, 0});
        frame.push_back({EV_KEY, BTN_TOUCH, 0});
        touching_ = false;
        break;
    default:
        break;
    }
    return pen_->writeFrame(frame);
}

bool UinputEventPoster::postScroll(const SyntheticEvent& event) {
    // Wheel 1 is vertical (positive: up); wheel 2 horizontal (positive: left, so REL_HWHEEL's
    // sign is the opposite).
    const int64_t pixels[2] = {
        std::clamp<int64_t>(event.integerValueField(SyntheticEventScrollWheelEventPointDeltaAxis1), -kMaxScrollPixels,
                            kMaxScrollPixels),
        -std::clamp<int64_t>(event.integerValueField(SyntheticEventScrollWheelEventPointDeltaAxis2), -kMaxScrollPixels,
                             kMaxScrollPixels),
    };
    static constexpr uint16_t kHiRes[2] = {REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
    static constexpr uint16_t kClicks[2] = {REL_WHEEL, REL_HWHEEL};
    std::vector<EvdevInput> frame;
    for (int axis = 0; axis < 2; ++axis) {
        const int64_t total = pixels[axis] * kHiResPerClick + hiResRemainder_[axis];
        const int64_t hiRes = total / kPixelsPerClick;
        hiResRemainder_[axis] = total - hiRes * kPixelsPerClick;
        if (hiRes == 0) continue;
        const int64_t clicksTotal = clickRemainder_[axis] + hiRes;
        const int64_t clicks = clicksTotal / kHiResPerClick;
        clickRemainder_[axis] = int32_t(clicksTotal - clicks * kHiResPerClick);
        frame.push_back({EV_REL, kHiRes[axis], int32_t(hiRes)});
        if (clicks) frame.push_back({EV_REL, kClicks[axis], int32_t(clicks)});
    }
    if (frame.empty()) return true;
    return wheel_->writeFrame(frame);
}

}  // namespace Platform::Display

namespace Platform::Display {

std::vector<EvdevInput> UinputEventPoster::touchFrame() const {
    const auto axis = [](double v, double size) {
        return int32_t(std::clamp(std::lround(v), 0L, long(std::max(1.0, size)) - 1));
    };
    const double dx = std::cos(touchAngle_) * touchDistance_ / 2;
    const double dy = std::sin(touchAngle_) * touchDistance_ / 2;
    const int32_t x[2] = {axis(touchCentre_.x - dx, rootSize_.width), axis(touchCentre_.x + dx, rootSize_.width)};
    const int32_t y[2] = {axis(touchCentre_.y - dy, rootSize_.height), axis(touchCentre_.y + dy, rootSize_.height)};
    std::vector<EvdevInput> frame;
    for (int slot = 0; slot < 2; ++slot) {
        frame.push_back({EV_ABS, ABS_MT_SLOT, slot});
        frame.push_back({EV_ABS, ABS_MT_POSITION_X, x[slot]});
        frame.push_back({EV_ABS, ABS_MT_POSITION_Y, y[slot]});
    }
    // The single-touch axes follow the first contact.
    frame.push_back({EV_ABS, ABS_X, x[0]});
    frame.push_back({EV_ABS, ABS_Y, y[0]});
    return frame;
}

bool UinputEventPoster::liftTouches() {
    touchesDown_ = false;
    return touchpad_->writeFrame({{EV_ABS, ABS_MT_SLOT, 0},
                                  {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                  {EV_ABS, ABS_MT_SLOT, 1},
                                  {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                  {EV_KEY, BTN_TOUCH, 0},
                                  {EV_KEY, BTN_TOOL_DOUBLETAP, 0}});
}

bool UinputEventPoster::postGesture(const SyntheticEvent& event) {
    const int64_t phase = event.integerValueField(SyntheticEventGesturePhase);
    const bool magnify = event.integerValueField(SyntheticEventGestureSubtype) == SyntheticEventGestureSubtypeMagnify;
    if (phase == SyntheticEventGesturePhaseBegan) {
        // A gesture that never ended is lifted first, so the new one starts from its own place.
        if (touchesDown_ && !liftTouches()) return false;
        const std::optional<Point> pointer = pointerLocationSource_ ? pointerLocationSource_() : std::nullopt;
        const Point root = pointer && std::isfinite(pointer->x) && std::isfinite(pointer->y)
                               ? XTestEventPoster::rootPixelFromQuartzPoint(*pointer)
                               : Point{rootSize_.width / 2, rootSize_.height / 2};
        touchCentre_ = {std::clamp(root.x, 0.0, std::max(0.0, rootSize_.width - 1)),
                        std::clamp(root.y, 0.0, std::max(0.0, rootSize_.height - 1))};
        touchDistance_ = std::max(kTouchMinDistance,
                                  std::min(kTouchStartDistance, std::min(rootSize_.width, rootSize_.height) / 2));
        touchAngle_ = 0;
        std::vector<EvdevInput> frame = touchFrame();
        for (int slot = 0; slot < 2; ++slot) {
            // Each contact's tracking ID goes right after its slot.
            const auto at = std::find(frame.begin(), frame.end(), EvdevInput{EV_ABS, ABS_MT_SLOT, slot});
            frame.insert(at + 1, {EV_ABS, ABS_MT_TRACKING_ID, nextTrackingId_});
            nextTrackingId_ = (nextTrackingId_ + 1) & kMaxTrackingId;
        }
        frame.push_back({EV_KEY, BTN_TOUCH, 1});
        frame.push_back({EV_KEY, BTN_TOOL_DOUBLETAP, 1});
        touchesDown_ = true;
        return touchpad_->writeFrame(frame);
    }
    // Changes and ends of a gesture that never began move nothing.
    if (!touchesDown_) return true;
    if (phase == SyntheticEventGesturePhaseEnded) return liftTouches();
    if (phase != SyntheticEventGesturePhaseChanged) return true;
    if (magnify) {
        const double factor = 1 + event.doubleValueField(SyntheticEventGestureMagnification);
        // The pair cannot cross or leave the root's diagonal: a factor that would is cut.
        if (!std::isfinite(factor)) return true;
        const double diagonal = std::hypot(rootSize_.width, rootSize_.height);
        touchDistance_ = std::clamp(touchDistance_ * factor, kTouchMinDistance, std::max(kTouchMinDistance, diagonal));
    } else {
        const double degrees = event.doubleValueField(SyntheticEventGestureRotation);
        if (!std::isfinite(degrees)) return true;
        // Anticlockwise on screen is a falling angle with y down.
        touchAngle_ = std::remainder(touchAngle_ - degrees * kPi / 180, 2 * kPi);
    }
    return touchpad_->writeFrame(touchFrame());
}

}  // namespace Platform::Display
