#pragma once
// The display-device session manager's states, shared with the onboarding that shows them.

enum QVNexelState : unsigned {
    QVNexelStateNoDevice = 0,
    QVNexelStateDevicePlugged = 1,
    QVNexelStateBusy = 2,
    QVNexelStateDisplayEnabled = 3,
    QVNexelStateError = 4,
};
