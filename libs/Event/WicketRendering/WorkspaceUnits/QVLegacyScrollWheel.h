#pragma once
// The plain pixel scroll-wheel events of the legacy units (no phases, not continuous).
#include <Platform/Display/SyntheticEvent.h>

#include <cstdint>

// A double as a 32-bit integer, truncated toward zero and saturated; NaN gives 0.
int32_t QVLegacyWheelSteps(double value);
// Wheel 1 (vertical) and wheel 2 in pixels, at the pointer, with the flags.
Platform::SyntheticEvent QVCreateLegacyScrollWheelEvent(int32_t wheel1, int32_t wheel2, uint64_t flags);
