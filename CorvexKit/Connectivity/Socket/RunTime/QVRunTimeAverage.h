#pragma once
// Exponential smoothing of the run-time estimators. An old value of 0 means "no estimate yet":
// the new sample is taken as is.

inline double QVRunTimeAverage(double newValue, double oldValue, double k) {
    if (oldValue == 0) return newValue;
    return k * newValue + (1.0 - k) * oldValue;
}
