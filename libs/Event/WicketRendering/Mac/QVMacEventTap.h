#pragma once
// Posts pointer, scroll and tablet events through the event center's poster. Main thread only.
#include <Platform/Display/SyntheticEvent.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>

class QVMacEventCenter;

class QVMacEventTap {
public:
    explicit QVMacEventTap(QVMacEventCenter& center) : center_(center) {}
    virtual ~QVMacEventTap() = default;
    QVMacEventTap(const QVMacEventTap&) = delete;
    QVMacEventTap& operator=(const QVMacEventTap&) = delete;

    // The event with the system tablet id (field 32) set to 1.
    static Platform::SyntheticEvent applySignature(Platform::SyntheticEvent event);
    // A mouse event with the flags, click state 1 and the signature.
    static Platform::SyntheticEvent copyMouseEventWithTypeLocationMouseButtonFlags(Platform::SyntheticEventType type,
                                                                                 Platform::Point location,
                                                                                 uint32_t mouseButton, uint64_t flags);
    // The mouse event above as a tablet point (subtype 1) with the pressure in fields 2 and 19.
    static Platform::SyntheticEvent copyTabletEventWithTypeLocationMouseButtonPressureFlags(
        Platform::SyntheticEventType type, Platform::Point location, uint32_t mouseButton, double pressure,
        uint64_t flags);

    // Posts the event; null logs "event is nil".
    virtual void postCGEvent(const Platform::SyntheticEvent* event);

protected:
    QVMacEventCenter& center_;
};

class QVMacApplicationEventTap final : public QVMacEventTap {
public:
    using QVMacEventTap::QVMacEventTap;
    void postCGEvent(const Platform::SyntheticEvent* event) override;

private:
    void postCGEventUnchecked(const Platform::SyntheticEvent& event);
};

// "kCGEventLeftMouseDown", …; "[unknown:%d]" for other values.
std::string QVCGEventTypeName(uint32_t type);
// value mapped from [inMin, inMax] onto [outMin, outMax].
double QVMapRange(double value, double inMin, double inMax, double outMin, double outMax);
// {"DeviceUsagePage": page, "DeviceUsage": usage}: what a HID device watcher matches devices by.
Platform::Plist::Dictionary QVHIDMatchingDictionary(int32_t usagePage, int32_t usage);
