#pragma once
// Kalman filter over USB: starts at 25 MiB/s; the quickstart ends when the rate is clamped to the
// maximum (the algorithm takes its amounts from the state machine, not from here).
#include <RateControl/QVRateControlConfig.h>

class QVKalmanFilterUsbConfig final : public QVUsbQuickstartConfig {
public:
    static constexpr QVRateControlConfigValues kValues{26214400, 512000, 0.997, 50.0, 3.5};
    QVKalmanFilterUsbConfig() : QVUsbQuickstartConfig(kValues) {}
};
