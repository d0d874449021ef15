#pragma once
// Posting what XTest cannot carry through virtual devices of the kernel's uinput (libevdev): a pen
// with absolute position, pressure, tilt, pen and eraser tools and touch, for tablet proximity
// and the tablet-point mouse events of a stroke; and a wheel with high-resolution scrolling
// (120 per click of 50 pixels, the remainder carried per axis). The devices are named with
// SyntheticEventOwnDeviceNamePrefix, so the X server's readers know their events as ours. The
// pen's axes span the root window in pixels. Everything else (pointer motion and buttons, keys,
// state reads, the cursor) is left to the next poster. Owns its devices; one thread at a time.
#include <Platform/Display/EvdevSink.h>
#include <Platform/Display/EventPoster.h>

#include <memory>
#include <string>

namespace Platform::Display {

class UinputEventPoster final : public EventPoster {
public:
    static constexpr int kHiResPerClick = 120;
    static constexpr int kPixelsPerClick = 50;
    static constexpr int kPressureMax = 4095;
    static constexpr int kTiltMax = 64;

    // The devices' names.
    static std::string penDeviceName();
    static std::string wheelDeviceName();

    // Null (with the reason in *why) when /dev/uinput cannot be opened for writing or refuses a
    // device. The pen spans a root window of the given size in pixels.
    static std::unique_ptr<UinputEventPoster> open(Size rootSize, std::string* why = nullptr);
    // On given sinks (tests).
    UinputEventPoster(std::unique_ptr<EvdevSink> pen, std::unique_ptr<EvdevSink> wheel, Size rootSize);

    bool carries(SyntheticEventType type) const override;
    // Proximity, scrolls, and mouse events of the tablet subtypes (1 point, 2 proximity).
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
    void appendPosition(std::vector<EvdevInput>& frame, Point quartz) const;
    void appendPressureAndTilt(std::vector<EvdevInput>& frame, const SyntheticEvent& event) const;

    std::unique_ptr<EvdevSink> pen_;
    std::unique_ptr<EvdevSink> wheel_;
    Size rootSize_;
    uint16_t tool_ = 0;  // BTN_TOOL_PEN or BTN_TOOL_RUBBER while in proximity
    bool touching_ = false;
    int64_t hiResRemainder_[2] = {0, 0};  // pixels × 120 not yet sent, per axis
    int32_t clickRemainder_[2] = {0, 0};  // hi-res units not yet a whole click
};

}  // namespace Platform::Display
