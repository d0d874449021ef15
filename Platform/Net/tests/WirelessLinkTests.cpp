#include <Platform/Net/WirelessLink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

TEST(WirelessLink, SystemRateIsAFiniteNonNegativeRateAndZeroWithoutWireless) {
    const double mbps = Platform::Net::WirelessLink::system()->transmitRateMbps();
    EXPECT_TRUE(std::isfinite(mbps));
    EXPECT_GE(mbps, 0.0);
    // Machines without a wireless interface (CI) have no transmit rate at all.
    if (!std::filesystem::exists("/sys/class/ieee80211") || std::filesystem::is_empty("/sys/class/ieee80211")) {
        EXPECT_EQ(mbps, 0.0);
    }
}
