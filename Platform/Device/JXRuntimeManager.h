#pragma once
// The virtual display's life: validate the plugged device, set up its workspace, enable the
// display at a configuration, configure it, disable it. Enabling needs validate and workspace
// since the device was plugged; a replug asks for both again.
//
// Every call returns at once and calls its completion exactly once, on the framework's own
// thread ("JXRuntime"), after the call has returned and after the screens (Platform::Screen)
// were refreshed, so a completion sees the display as the operation left it. Operations run one
// at a time in the order they were asked for. Callable from any thread, completions included.
#include <Platform/Device/JXDisplayConfig.h>
#include <Platform/Device/JXResult.h>

#include <functional>

class JXRuntimeManager {
public:
    using Completion = std::function<void(const JXResult&)>;

    // Fails (JXDeviceErrorDomain) without a device (1) or with firmware not supported (6).
    static void validateDevice(Completion completion);
    // Fails without a device (1) or before validation (2).
    static void workspaceSetup(Completion completion);
    // Turns the display on right of the rightmost screen, top level with the first screen, at
    // width × height points (twice the pixels with HiDPI); growing the desktop where the window
    // system allows. When it is on already, sets it anew. Fails without a device (1), before
    // validation (2) or workspace set-up (3), with a zero side (4), or when it cannot fit (5),
    // defining nothing then.
    static void enableDisplayWithConfigCompletion(const JXDisplayConfig& config, Completion completion);
    // Applies the configuration to the display where it is (same origin, same display number).
    // Fails while the display is off (7), with a zero side (4) or when it cannot fit (5).
    static void configureDisplayWithConfigCompletion(const JXDisplayConfig& config, Completion completion);
    // Turns the display off and shrinks the desktop back; succeeds when it is off already.
    static void disableDisplay(Completion completion);
};
