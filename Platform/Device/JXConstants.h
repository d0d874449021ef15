#pragma once
// Constants of the display-device framework that other libraries compare against.
#include <cstdint>

// The EDID manufacturer number of the device's virtual display.
inline constexpr uint32_t JXDisplayCorvexCoVendorID = 0x6958;

// The domain of the device's own errors, and its codes.
inline constexpr const char* JXDeviceErrorDomain = "JXDeviceErrorDomain";
enum JXDeviceErrorCode : long {
    JXDeviceErrorNoDevice = 1,             // no device is plugged in
    JXDeviceErrorNotValidated = 2,         // the device was not validated since it was plugged
    JXDeviceErrorNoWorkspace = 3,          // its workspace was not set up since it was plugged
    JXDeviceErrorInvalidConfig = 4,        // a display configuration with a zero side
    JXDeviceErrorDoesNotFit = 5,           // the display does not fit the desktop the server allows
    JXDeviceErrorFirmwareNotSupported = 6, // the device's firmware is not supported
    JXDeviceErrorDisplayOff = 7,           // the request needs the virtual display on
    JXDeviceErrorWindowSystem = 8,         // the window system refused the change
    JXDeviceErrorCritical = 9,             // a critical device error without a code of its own
};

// The set-up manager's errors: its connection to the device service went away.
inline constexpr const char* JXDeviceSetupManagerErrorDomain = "JXDeviceSetupManager";
inline constexpr long JXDeviceSetupManagerErrorInvalidated = 4099;

// The launcher preferences' launch path when no program is recorded.
inline constexpr const char* JXLauncherNoLaunchPath = "JXLauncherNoLaunchPath";

// The virtual display's RandR monitor name; its display number is derived from it.
inline constexpr const char* JXDeviceDisplayMonitorName = "NEXELVIEW";
