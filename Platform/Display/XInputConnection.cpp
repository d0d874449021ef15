#include "XInputConnection.h"

#include <X11/extensions/XInput2.h>

namespace Platform::Display {

XInputConnection::~XInputConnection() {
    if (connection) XCloseDisplay(connection);
}

bool XInputConnection::open(const std::string& displayName) {
    connection = XOpenDisplay(displayName.c_str());
    if (!connection) return false;
    trap.install(connection);
    int event = 0, error = 0;
    if (!XQueryExtension(connection, "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(connection, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

bool XInputConnection::selectOnRoot(unsigned char* masterMask, int maskLength) {
    unsigned char allMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(allMask, XI_HierarchyChanged);
    XIEventMask masks[] = {{XIAllMasterDevices, maskLength, masterMask}, {XIAllDevices, sizeof allMask, allMask}};
    XISelectEvents(connection, DefaultRootWindow(connection), masks, 2);
    XSync(connection, False);
    return trap.errorCount() == 0 && !trap.isBroken();
}

const std::string& XInputConnection::deviceName(int deviceID) {
    auto it = deviceNames_.find(deviceID);
    if (it == deviceNames_.end()) {
        std::string name;
        int count = 0;
        if (XIDeviceInfo* info = XIQueryDevice(connection, deviceID, &count)) {
            if (count > 0 && info[0].name) name = info[0].name;
            XIFreeDeviceInfo(info);
        }
        it = deviceNames_.emplace(deviceID, std::move(name)).first;
    }
    return it->second;
}

}  // namespace Platform::Display
