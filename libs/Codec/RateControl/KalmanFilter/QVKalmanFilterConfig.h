#pragma once
// The Kalman-filter algorithm's configuration protocol is the one both algorithms share.
#include <RateControl/QVRateControlConfig.h>

using QVKalmanFilterConfig = QVRateControlConfig;
