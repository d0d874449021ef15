#pragma once
// Lets a background thread block until the reconfiguration notice it was prepared for.
#include <cstdint>

class QVCGDisplayReconfigWaiter {
public:
    virtual ~QVCGDisplayReconfigWaiter() = default;
    // Blocks until the notice or until `seconds` have passed on the shared clock; true when the
    // notice came.
    virtual bool waitWithTimeout(uint64_t seconds) = 0;
};
