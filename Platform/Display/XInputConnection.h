#pragma once
// The readers' shared part: an X connection of their own with XInput 2.2, events selected on the
// root window, the names of the server's input devices (read once per device, forgotten when the
// device hierarchy changes) and the wait for more events. Include only from sources that include
// Xlib. One thread at a time.
#include "X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace Platform::Display {

struct XInputConnection {
    ::Display* connection = nullptr;
    X11ErrorTrap trap;
    int opcode = 0;

    XInputConnection() = default;
    ~XInputConnection();
    XInputConnection(const XInputConnection&) = delete;
    XInputConnection& operator=(const XInputConnection&) = delete;

    // Opens the display and checks for XInput 2.2; false when either fails.
    bool open(const std::string& displayName);
    // Selects the mask's events of master devices and hierarchy changes of every device on the
    // root window; false when the server refused.
    bool selectOnRoot(unsigned char* masterMask, int maskLength);
    // The device's name; empty when unknown.
    const std::string& deviceName(int deviceID);
    void forgetDeviceNames() { deviceNames_.clear(); }

    // read() until at least `count` items came or `limit` passed (real time).
    template <class T, class Read>
    std::vector<T> readAtLeast(std::size_t count, std::chrono::milliseconds limit, Read read) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<T> items = read();
        while (items.size() < count && !trap.isBroken()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{ConnectionNumber(connection), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
            for (auto& item : read()) items.push_back(std::move(item));
        }
        return items;
    }

private:
    std::map<int, std::string> deviceNames_;
};

}  // namespace Platform::Display
