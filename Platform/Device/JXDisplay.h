#pragma once
// The device's virtual display. One object for the process; its screen is the display layer's
// screen for the display's number while the display is on (attached), and null while it is off.
// Thread-safe.
#include <Platform/Display/Display.h>

#include <memory>

namespace Platform {
class Screen;
}

class JXDisplay {
public:
    static std::shared_ptr<JXDisplay> deviceDisplay();
    // Whether the virtual display exists on the desktop now (asks the shared state).
    static bool isDeviceDisplayEnabled();
    // The virtual display's number; the same whether it is on or off.
    static Platform::Display::DisplayID deviceDisplayID();

    std::shared_ptr<Platform::Screen> screen() const;

    std::string description() const;
};
