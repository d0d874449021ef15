#include "QVMacUtils.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Session/Session.h>

namespace {

constexpr const char* kGuessKey = "applicationGuessCanAccessScreen";

}  // namespace

bool QVMacUtils::applicationCanPostEvents() {
    const auto facts = Platform::Session::currentFacts();
    return facts.xDisplayReachable && facts.xTest;
}

bool QVMacUtils::applicationCanPostEventsOnDisplay(const std::string& displayName) {
    return Platform::Session::displayHasXTest(displayName);
}

void QVMacUtils::promptUserForAccessibilityAccess() {
    const auto facts = Platform::Session::currentFacts();
    if (!facts.xDisplayReachable) QVLogInfo("Posting input needs an X display: none answers");
    else if (!facts.xTest) QVLogInfo("Posting input needs the XTEST extension of the X server");
    if (facts.uinput != Platform::Session::UinputAccess::Writable)
        QVLogInfo("The pen, wheel and touchpad need write access to /dev/uinput (%@)",
                  std::string(facts.uinput == Platform::Session::UinputAccess::Missing ? "no such device" : "denied"));
}

bool QVMacUtils::systemRequiresScreenRecordingPersmission() {
    return false;
}

bool QVMacUtils::macos10_15_promptUserForScreenAccess() {
    return Platform::Session::currentFacts().canCaptureScreen();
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
    if (!systemRequiresScreenRecordingPersmission()) return Platform::Session::currentFacts().canCaptureScreen();
    if (Platform::UserDefaults::standard().objectForKey(kGuessKey)) return promptUserForScreenAccess();
    return false;
}
