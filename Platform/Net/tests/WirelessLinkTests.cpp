#include <Platform/Net/WirelessLink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <linux/nl80211.h>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

TEST(WirelessLink, SystemRateIsAFiniteNonNegativeRateAndZeroWithoutWireless) {
    const double mbps = Platform::Net::WirelessLink::system()->transmitRateMbps();
    EXPECT_TRUE(std::isfinite(mbps));
    EXPECT_GE(mbps, 0.0);
    // Machines without a wireless interface (CI) have no transmit rate at all.
    if (!std::filesystem::exists("/sys/class/ieee80211") || std::filesystem::is_empty("/sys/class/ieee80211")) {
        EXPECT_EQ(mbps, 0.0);
    }
}

namespace {

// One netlink attribute: length, type, value, padding to four bytes unless told otherwise.
std::vector<uint8_t> nlAttribute(uint16_t type, const std::vector<uint8_t>& value, bool pad = true) {
    const auto length = static_cast<uint16_t>(4 + value.size());
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &length, 2);
    std::memcpy(out.data() + 2, &type, 2);
    out.insert(out.end(), value.begin(), value.end());
    while (pad && out.size() % 4) out.push_back(0);
    return out;
}

std::vector<uint8_t> nlU32(uint32_t v) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

std::vector<uint8_t> ssidBytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> nlJoin(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(WirelessLink, ParsesTheInterfaceTypeAndSsidOfAnInterfaceMessage) {
    const auto ifindex = nlAttribute(NL80211_ATTR_IFINDEX, nlU32(3));
    const auto station = nlAttribute(NL80211_ATTR_IFTYPE, nlU32(NL80211_IFTYPE_STATION));
    const std::string name33(33, 'x');
    struct Case {
        const char* name;
        std::vector<uint8_t> attributes;
        uint32_t mode;
        std::optional<std::string> ssid;
    };
    const Case cases[] = {
        {"station with an SSID", nlJoin({ifindex, station, nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home"))}), 1, "Home"},
        {"SSID before the type, unpadded at the end",
         nlJoin({nlAttribute(NL80211_ATTR_SSID, ssidBytes("Cafe")), nlAttribute(NL80211_ATTR_IFTYPE, nlU32(NL80211_IFTYPE_AP), false)}),
         3, "Cafe"},
        {"ad hoc", nlJoin({nlAttribute(NL80211_ATTR_IFTYPE, nlU32(NL80211_IFTYPE_ADHOC)), nlAttribute(NL80211_ATTR_SSID, ssidBytes("Mesh"))}),
         2, "Mesh"},
        {"station without an SSID", nlJoin({ifindex, station}), 0, std::nullopt},
        {"SSID without a type", nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home")), 0, std::nullopt},
        {"monitor interface", nlJoin({nlAttribute(NL80211_ATTR_IFTYPE, nlU32(NL80211_IFTYPE_MONITOR)), nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home"))}),
         0, std::nullopt},
        {"empty SSID", nlJoin({station, nlAttribute(NL80211_ATTR_SSID, {})}), 1, ""},
        {"33-byte SSID cut to 32", nlJoin({station, nlAttribute(NL80211_ATTR_SSID, ssidBytes(name33))}), 1, std::string(32, 'x')},
        {"raw bytes kept for the caller to decode", nlJoin({station, nlAttribute(NL80211_ATTR_SSID, {0xFF, 0x1B, 0xE2, 0x80, 0xAE, 0x00})}),
         1, std::string("\xFF\x1B\xE2\x80\xAE\x00", 6)},
        {"type attribute too short for its value",
         nlJoin({nlAttribute(NL80211_ATTR_IFTYPE, {2, 0}), nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home"))}), 0, std::nullopt},
        {"attribute running past the end", [&] {
             auto a = nlJoin({station, nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home"))});
             a.resize(a.size() - 2);
             return a;
         }(),
         0, std::nullopt},
        {"length shorter than the header", nlJoin({station, nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home")), {2, 0, 0, 0}}), 0,
         std::nullopt},
        {"header cut short", nlJoin({station, nlAttribute(NL80211_ATTR_SSID, ssidBytes("Home")), {8, 0}}), 0, std::nullopt},
        {"no attributes", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = Platform::Net::parseInterfaceNetwork(c.attributes);
        EXPECT_EQ(status.interfaceMode, c.mode);
        EXPECT_EQ(status.ssid, c.ssid);
    }
}

// Whether a machine has Wi-Fi at all: an interface folder with wireless extensions or a phy80211
// link, as /sys/class/net lists them. A wired machine has none; the system answer agrees with the
// system folder.
TEST(WirelessLink, AWiFiInterfaceIsOneWithWirelessExtensionsOrAPhy80211Link) {
    const auto root = std::filesystem::temp_directory_path() / ("qv-class-net-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const struct {
        const char* name;
        std::vector<std::string> interfaces;  // "name" or "name/marker"
        bool wireless;
    } cases[] = {
        {"wired only", {"lo", "eth0", "enp3s0"}, false},
        {"wireless extensions", {"lo", "eth0", "wlan0/wireless"}, true},
        {"a phy80211 link", {"lo", "wlp2s0/phy80211"}, true},
        {"no interfaces", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = root / c.name;
        std::filesystem::create_directories(folder);
        for (const auto& entry : c.interfaces) std::filesystem::create_directories(folder / entry);
        EXPECT_EQ(Platform::Net::hasWirelessInterface(folder), c.wireless);
    }
    EXPECT_FALSE(Platform::Net::hasWirelessInterface(root / "missing"));
    std::filesystem::remove_all(root);

    bool systemHas = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec))
        systemHas = systemHas || Platform::Net::isWirelessInterface(entry.path().filename().string());
    EXPECT_EQ(Platform::Net::hasWirelessInterface(), systemHas);
    EXPECT_EQ(Platform::Net::WirelessLink::system()->networkStatus().hasWirelessInterface, systemHas);
}
