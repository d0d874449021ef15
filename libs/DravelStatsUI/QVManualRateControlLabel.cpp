#include "QVManualRateControlLabel.h"

#include "BandwidthFormatter.h"

#include <limits>

std::string QVManualRateControlLabelText(uint64_t kilobytesPerSecond) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<long long>::max());
    const long long bytes = kilobytesPerSecond > kMax / 1000 ? std::numeric_limits<long long>::max()
                                                             : static_cast<long long>(kilobytesPerSecond * 1000);
    return bandwidthStringForBytecount(bytes);
}
