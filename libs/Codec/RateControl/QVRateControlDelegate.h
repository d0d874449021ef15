#pragma once
// Per-interface configuration of a rate-control algorithm. Called on the main thread.
#include <RateControl/QVRateControlTypes.h>

class QVRateControlDelegate {
public:
    virtual ~QVRateControlDelegate() = default;
    // The rate to start from on that interface, bytes per second.
    virtual double initialMeteredThroughputForRateControlInterface(QVRateControlInterface interface) = 0;
    // Re-configures for that interface; other values change nothing.
    virtual void rateControlInterfaceDidChange(QVRateControlInterface interface) = 0;
};
