#pragma once
// Values shared by the rate-control front, its algorithms and the meter.
#include <cstdint>

// From the runtime property global.video.rateControlMode: 1 regression analysis, 3 manual (the
// Kalman filter decides, the meter sends at the manual rate), any other value the Kalman filter.
using QVRateControlMode = int32_t;
constexpr QVRateControlMode QVRateControlModeRegression = 1;
constexpr QVRateControlMode QVRateControlModeManual = 3;

enum QVRateControlDecision : uint64_t {
    QVRateControlDecisionDecrease = 0,
    QVRateControlDecisionIncrease = 1,
    QVRateControlDecisionHold = 2,
};

// 0 when the USB interface carries the connection, 1 otherwise (network, or no interface).
enum QVRateControlInterface : uint64_t {
    QVRateControlInterfaceUsb = 0,
    QVRateControlInterfaceNetwork = 1,
};
