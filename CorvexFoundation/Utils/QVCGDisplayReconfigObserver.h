#pragma once
// What the display-reconfiguration hub calls: flags are the notice's change summary flags
// (Platform::Display::DisplayChangeFlags), display the display's number. Called on the thread
// that delivers notices (the main thread in production), outside the hub's lock.
#include <cstdint>

class QVCGDisplayReconfigObserver {
public:
    virtual ~QVCGDisplayReconfigObserver() = default;
    virtual void displayConfigurationChanged(uint32_t flags, uint32_t displayID) = 0;
};
