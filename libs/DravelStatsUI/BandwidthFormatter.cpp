#include "BandwidthFormatter.h"

#include <CorvexFoundation/QVFormat.h>
#include <Platform/Base/ByteCountFormatter.h>

#include <limits>

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

long long timesEight(long long n) {
    constexpr long long kMax = std::numeric_limits<long long>::max() / 8;
    if (n > kMax) return std::numeric_limits<long long>::max();
    if (n < -kMax) return std::numeric_limits<long long>::min();
    return n * 8;
}

}  // namespace

std::string bandwidthStringForBytecount(long long bytesPerSecond) {
    const std::string bytes = Platform::ByteCountFormatter::stringFromByteCount(bytesPerSecond) + "/s";
    std::string bits = Platform::ByteCountFormatter::stringFromByteCount(timesEight(bytesPerSecond));
    replaceAll(bits, "MB", "Mbps");
    replaceAll(bits, "KB", "Kbps");
    return QVStringWithFormat("%@\n%@", bytes, bits);
}
