#pragma once
// Kalman filter over the network: starts at 1,024,000 B/s.
#include <RateControl/QVRateControlConfig.h>

class QVKalmanFilterWifiConfig final : public QVFixedRateControlConfig {
public:
    static constexpr QVRateControlConfigValues kValues{1024000, 32768, 0.997, 15.0, 3.5};
    QVKalmanFilterWifiConfig() : QVFixedRateControlConfig(kValues) {}
};
