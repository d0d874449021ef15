#pragma once
// The preferences' manual-rate label for a rate in kilobytes (of 1000 bytes) per second: the
// byte rate and the bit rate on two lines, "3 MB/s\n24 Mbps" for 3000. A rate too large to count
// in bytes saturates instead of overflowing. Pure; any thread.
#include <cstdint>
#include <string>

std::string QVManualRateControlLabelText(uint64_t kilobytesPerSecond);
