#pragma once
// What the rate-control state machine publishes after each processed measurement.
#include <cstdint>

enum DravelState : int32_t {
    DravelStateNoChange = 0,
    DravelStateIncrease = 1,
    DravelStateDecrease = 2,
    DravelStateDecreaseDrift = 3,
};

struct DravelStateInfo {
    uint64_t frameNumber = 0;      // the measurement it belongs to
    double meteredThroughput = 0;  // the target, bytes per second
    int32_t state = DravelStateNoChange;

    bool operator==(const DravelStateInfo&) const = default;
};
