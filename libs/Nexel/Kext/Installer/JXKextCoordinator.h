#pragma once
// Enables the display driver for HiDPI mode: installs it when needed, loads it and waits for it
// to come up, ending in a result whose error codes the interface turns into its installation,
// approval and restart screens (domain "JXKextCoordinator": 1 failed load, 2 blocked by the
// system, 3 restart needed, 5 no rights or failed copy, 7 timed out). Disabling succeeds at once
// and leaves the driver as it is.
//
// Enabling a driver that already runs, and disabling, complete on the calling thread at once.
// Otherwise the rights step, the copy, the load and the wait run on the controller's serial queue
// (JXKext::performInBackground: after the driver work queued before, and before any queued
// after; 100 ms ticks on the shared clock), never on the caller's; that queue's thread completes.
#include <Nexel/JXKext.h>

#include <Platform/Device/JXResult.h>

#include <functional>

class JXKextCoordinator {
public:
    using Completion = std::function<void(const JXResult&)>;

    static void setKextEnabledCompletionHandler(bool enabled, Completion completion);
    // The same with a given controller (tests).
    static void setKextEnabledWithKext(JXKext& kext, bool enabled, Completion completion);
    // The load and the wait, on the calling thread.
    static JXResult loadAndWait(JXKext& kext);

    static JXResult failure(long code, const std::string& message);
};
