#pragma once
// The permission checks the launch and the permission panes rely on, as a Linux desktop has them
// (Platform::Session): posting the pointer and keys needs a reachable X display with the XTEST
// extension; the screen is read from the X display, which any client may do (inside a Wayland
// session, through XWayland, only the windows of X programs). What the pen, wheel and touchpad
// need besides, write access to /dev/uinput, the accessibility pane checks from the session's
// facts. There is no system prompt to raise: the prompts log what is missing. Keeps no state
// besides the defaults key "applicationGuessCanAccessScreen", which it reads but never needs to
// write here. Main thread.
#include <string>

class QVMacUtils {
public:
    // Whether the pointer and keys can be posted: an X display with XTEST.
    static bool applicationCanPostEvents();
    // Whether the named display answers and has XTEST.
    static bool applicationCanPostEventsOnDisplay(const std::string& displayName);
    static void promptUserForAccessibilityAccess();
    // False: there is no permission to grant and store.
    static bool systemRequiresScreenRecordingPersmission();
    // Whether the screen can be read: an X display (an X11 session or XWayland) answers.
    static bool applicationGuessCanAccessScreen();
    // Runs the probe; stores the build number under the defaults key only when the system
    // requires the permission (never here).
    static bool promptUserForScreenAccess();
    // The probe: an X display (an X11 session or XWayland) answers.
    static bool macos10_15_promptUserForScreenAccess();
};
