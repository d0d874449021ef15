#pragma once
// Regression analysis over the network: starts at 512,000 B/s.
#include <RateControl/QVRateControlConfig.h>

class QVRegressionAnalysisWifiConfig final : public QVFixedRateControlConfig {
public:
    static constexpr QVRateControlConfigValues kValues{512000, 51200, 0.92, 1.0, 1.0};
    QVRegressionAnalysisWifiConfig() : QVFixedRateControlConfig(kValues) {}
};
