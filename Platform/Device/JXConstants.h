#pragma once
// Constants of the display-device framework that other libraries compare against.
#include <cstdint>

// The EDID manufacturer number of the device's virtual display.
inline constexpr uint32_t JXDisplayCorvexCoVendorID = 0x6958;
