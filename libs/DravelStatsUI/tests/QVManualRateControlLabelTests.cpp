// The preferences' manual-rate label.
#include <DravelStatsUI/QVManualRateControlLabel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(QVManualRateControlLabel, BytesAndBitsSaturatingInsteadOfOverflowing) {
    EXPECT_EQ(QVManualRateControlLabelText(3000), "3 MB/s\n24 Mbps");
    EXPECT_EQ(QVManualRateControlLabelText(0), "Zero KB/s\nZero Kbps");
    const std::string huge = QVManualRateControlLabelText(UINT64_MAX);
    EXPECT_EQ(huge, QVManualRateControlLabelText(UINT64_MAX / 1000 + 1));
    EXPECT_EQ(huge.find('-'), std::string::npos) << huge;
}

}  // namespace
