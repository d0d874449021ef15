#include <DravelStatsUI/BandwidthFormatter.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(BandwidthFormatter, BytesPerSecondAndBitsPerSecondOnTwoLines) {
    const struct {
        long long bytesPerSecond;
        const char* text;
    } cases[] = {
        {1'500'000, "1.5 MB/s\n12 Mbps"},
        {0, "Zero KB/s\nZero Kbps"},
        {100, "100 bytes/s\n800 bytes"},  // bytes stay as the formatter writes them
        {125, "125 bytes/s\n1 Kbps"},
        {716'800, "717 KB/s\n5.7 Mbps"},
        {250'000'000, "250 MB/s\n2 GB"},  // so does GB
        {std::numeric_limits<long long>::max(), "9.22 EB/s\n9.22 EB"},  // × 8 saturates
    };
    for (const auto& c : cases) EXPECT_EQ(bandwidthStringForBytecount(c.bytesPerSecond), c.text) << c.bytesPerSecond;
}

}  // namespace
