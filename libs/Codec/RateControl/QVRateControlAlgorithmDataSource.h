#pragma once
// Bounds offered to a rate-control algorithm, bytes per second. Callable from any thread.
#include <cstdint>

class QVRateControlAlgorithmDataSource {
public:
    virtual ~QVRateControlAlgorithmDataSource() = default;
    virtual int64_t minThroughput() const = 0;
    // 0 while not set: bounds nothing.
    virtual int64_t maxThroughput() const = 0;
};
