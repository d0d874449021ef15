// The network name as the discovery pane shows it: the nl80211 interface message's SSID, cut to
// 32 bytes, decoded leniently, with control and bidirectional-formatting characters escaped.
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>

#include <gtest/gtest.h>

#include <linux/nl80211.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> interfaceMessage(const std::string& ssid) {
    std::vector<uint8_t> out;
    auto put = [&](uint16_t type, const void* value, size_t size) {
        const auto length = static_cast<uint16_t>(4 + size);
        const size_t at = out.size();
        out.resize(at + ((length + 3u) & ~3u));
        std::memcpy(out.data() + at, &length, 2);
        std::memcpy(out.data() + at + 2, &type, 2);
        std::memcpy(out.data() + at + 4, value, size);
    };
    const uint32_t station = NL80211_IFTYPE_STATION;
    put(NL80211_ATTR_IFTYPE, &station, sizeof station);
    put(NL80211_ATTR_SSID, ssid.data(), ssid.size());
    return out;
}

}  // namespace

TEST(EscapedNetworkName, ShowsTheSsidOfAnInterfaceMessageSafely) {
    struct Case {
        const char* name;
        std::string ssid;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Home", "Home"},
        {"UTF-8 kept", "Caf\xC3\xA9 \xF0\x9F\x93\xB6", "Caf\xC3\xA9 \xF0\x9F\x93\xB6"},
        {"controls escaped", std::string("a\x00" "b\x1B[2J\x7F\xC2\x85", 10), "a\\u{0000}b\\u{001B}[2J\\u{007F}\\u{0085}"},
        {"bidi overrides, isolates and marks escaped",
         "\xE2\x80\xAE" "txt.exe\xE2\x81\xA6" "x\xE2\x80\x8F\xD8\x9C",
         "\\u{202E}txt.exe\\u{2066}x\\u{200F}\\u{061C}"},
        {"invalid bytes replaced", "a\xFF" "b\xC0\x80" "c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c"},
        {"surrogate and overlong three-byte forms replaced", "\xED\xA0\x80" "\xE0\x80\xAF",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF replaced", "\xF4\x90\x80\x80", "\xEF\xBF\xBD"},
        {"33 bytes cut to 32", std::string(33, 'n'), std::string(32, 'n')},
        {"a character cut at byte 32 replaced", std::string(31, 'n').append("\xC3\xA9"), std::string(31, 'n').append("\xEF\xBF\xBD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = Platform::Net::parseInterfaceNetwork(interfaceMessage(c.ssid));
        ASSERT_EQ(status.interfaceMode, 1u);
        ASSERT_TRUE(status.ssid);
        EXPECT_EQ(QVEscapedNetworkName(*status.ssid), c.shown);
    }
}
