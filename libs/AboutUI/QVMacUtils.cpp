#include "QVMacUtils.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Display/X11ErrorTrap.h>

#include <atomic>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr const char* kGuessKey = "applicationGuessCanAccessScreen";

}  // namespace

bool QVMacUtils::applicationCanPostEvents() {
    const char* display = std::getenv("DISPLAY");
    return applicationCanPostEventsOnDisplay(display ? display : "");
}

bool QVMacUtils::applicationCanPostEventsOnDisplay(const std::string& displayName) {
    if (displayName.empty()) return false;
    ::Display* connection = XOpenDisplay(displayName.c_str());
    if (!connection) return false;
    Platform::Display::X11ErrorTrap trap;
    trap.install(connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension(connection, &eventBase, &errorBase, &major, &minor);
    if (!trap.isBroken()) XCloseDisplay(connection);
    return available && !trap.isBroken();
}

void QVMacUtils::promptUserForAccessibilityAccess() {
    QVLogInfo("Posting input needs the XTEST extension of the X server; there is nothing to ask the user");
}

bool QVMacUtils::systemRequiresScreenRecordingPersmission() {
    return false;
}

bool QVMacUtils::macos10_15_promptUserForScreenAccess() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        QVLogInfo("Screen access granted: every client of the X display may read the screen");
    return true;
}

bool QVMacUtils::promptUserForScreenAccess() {
    const bool granted = macos10_15_promptUserForScreenAccess();
    if (granted && systemRequiresScreenRecordingPersmission()) {
        auto& defaults = Platform::UserDefaults::standard();
        if (!defaults.objectForKey(kGuessKey)) {
            std::string build = QVBuildNumberString();
            defaults.setObjectForKey(Platform::Plist::Value(build.empty() ? std::string("000") : build), kGuessKey);
            defaults.synchronize();
        }
    }
    return granted;
}

bool QVMacUtils::applicationGuessCanAccessScreen() {
    if (!systemRequiresScreenRecordingPersmission()) return true;
    if (Platform::UserDefaults::standard().objectForKey(kGuessKey)) return promptUserForScreenAccess();
    return false;
}
