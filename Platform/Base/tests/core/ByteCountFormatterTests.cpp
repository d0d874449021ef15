#include <Platform/Base/ByteCountFormatter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(ByteCountFormatter, FileStyleTable) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},  // half rounds up
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // rounds to 1000 KB, so the next unit
        {1'000'000, "1 MB"},
        {1'049'999, "1 MB"},
        {1'050'000, "1.1 MB"},
        {1'500'000, "1.5 MB"},
        {12'000'000, "12 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'500'000'000, "1.5 GB"},  // trailing zero dropped
        {2'000'000'000, "2 GB"},
        {1'005'000'000, "1.01 GB"},
        {3'210'000'000'000, "3.21 TB"},
        {7'000'000'000'000'000, "7 PB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {-1'500'000, "-1.5 MB"},
        {-1, "-1 byte"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::ByteCountFormatter::stringFromByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
