#pragma once
// Plays the device's hardware side on a state store: plugging and unplugging, critical errors,
// the firmware verdict, the driver flag and set-up faults. The injector tool drives the X
// server's store with it, unit tests the in-memory one. Every process watching the store hears
// the changes. Not thread-safe by itself; the store is.
#include <Platform/Device/JXStateStore.h>

#include <memory>
#include <string>

class JXDeviceSimulator {
public:
    explicit JXDeviceSimulator(std::shared_ptr<JXStateStore> store);

    // A new plug (a replug when one is plugged already), connected as identity (1 or 2).
    bool plug(int identity);
    // Removes the virtual display, then the device.
    bool unplug();
    bool raiseCriticalError(long code, const std::string& text);
    bool raiseSetupFault(long code, const std::string& text);
    bool setFirmwareSupported(bool supported);
    bool setDriverLoaded(bool loaded);

    // One line per fact, for the tool's status command.
    std::string statusText() const;

private:
    std::shared_ptr<JXStateStore> store_;
};
