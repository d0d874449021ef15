#pragma once
// The permission checks the launch and the permission panes rely on, as this platform has them:
// posting input needs the XTEST extension on the X display (a real check); screen access needs
// no grant (any client of the display may read it), which is logged once with the reason; the
// prompts have nothing to ask and only log. Keeps no state besides the defaults key
// "applicationGuessCanAccessScreen", which it reads but never needs to write here. Main thread.
#include <string>

class QVMacUtils {
public:
    // Whether input can be posted: $DISPLAY's server has XTEST.
    static bool applicationCanPostEvents();
    // The same check on a named display (tests).
    static bool applicationCanPostEventsOnDisplay(const std::string& displayName);
    static void promptUserForAccessibilityAccess();
    // False: no permission to grant.
    static bool systemRequiresScreenRecordingPersmission();
    // True without a probe, as the permission is not required.
    static bool applicationGuessCanAccessScreen();
    // Runs the probe; stores the build number under the defaults key only when the system
    // requires the permission (never here).
    static bool promptUserForScreenAccess();
    // The probe: granted, with the reason logged once per process.
    static bool macos10_15_promptUserForScreenAccess();
};
