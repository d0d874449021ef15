#pragma once
// The regression analysis's configuration protocol is the one both algorithms share.
#include <RateControl/QVRateControlConfig.h>

using QVRegressionAnalysisConfig = QVRateControlConfig;
