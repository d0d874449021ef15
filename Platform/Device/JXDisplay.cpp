#include "JXDisplay.h"

#include "JXConstants.h"
#include "JXDeviceCore.h"

#include <Platform/Display/Screen.h>

std::shared_ptr<JXDisplay> JXDisplay::deviceDisplay() {
    static const auto display = std::make_shared<JXDisplay>();
    return display;
}

bool JXDisplay::isDeviceDisplayEnabled() {
    return JXDeviceCore::deviceMonitor(*JXDeviceCore::shared().store()).has_value();
}

Platform::Display::DisplayID JXDisplay::deviceDisplayID() {
    static const auto number = Platform::Display::displayIDForMonitorName(JXDeviceDisplayMonitorName);
    return number;
}

std::shared_ptr<Platform::Screen> JXDisplay::screen() const {
    auto screen = Platform::Screen::screenForDisplayNumber(deviceDisplayID());
    return screen && screen->isAttached() ? screen : nullptr;
}

std::string JXDisplay::description() const {
    return "<JXDisplay " + std::to_string(deviceDisplayID()) + (screen() ? " on>" : " off>");
}
