#pragma once
// Regression analysis over USB: starts at 1 MiB/s with the quickstart running.
#include <RateControl/QVRateControlConfig.h>

class QVRegressionAnalysisUsbConfig final : public QVUsbQuickstartConfig {
public:
    static constexpr QVRateControlConfigValues kValues{1048576, 51200, 0.92, 0.5, 5.0};
    QVRegressionAnalysisUsbConfig() : QVUsbQuickstartConfig(kValues) {}
};
