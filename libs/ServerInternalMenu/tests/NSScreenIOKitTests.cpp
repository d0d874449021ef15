#include "../../ScreenManagerUI/tests/FakeScreens.h"
#include "../../ScreenManagerUI/tests/LogLines.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <ServerInternalMenu/NSScreen+IOKit.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

using Platform::makeRect;

namespace {

// A 128-byte base block: header, manufacturer "NXL", the given 13-byte descriptor texts (tag,
// text) in descriptor slots 1 to 3 (slot 0 holds a timing), and a correct checksum.
std::vector<uint8_t> edidWith(const std::vector<std::pair<uint8_t, std::string>>& descriptors) {
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = 0x3B;  // "NXL"
    edid[9] = 0x0C;
    edid[54] = 0x01;  // a detailed timing: non-zero pixel clock
    edid[55] = 0x1D;
    size_t slot = 72;
    for (const auto& [tag, text] : descriptors) {
        edid[slot + 3] = tag;
        for (size_t i = 0; i < 13; ++i) edid[slot + 5 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0x20;
        slot += 18;
    }
    edid[127] = static_cast<uint8_t>(256 - std::accumulate(edid.begin(), edid.end() - 1, 0u) % 256);
    return edid;
}


}  // namespace

TEST(NSScreenIOKit, ProductNameDescriptor) {
    auto badChecksum = edidWith({{0xFC, "Nexel\n"}});
    badChecksum[127] ^= 1;
    auto badHeader = edidWith({{0xFC, "Nexel\n"}});
    badHeader[0] = 1;
    badHeader[127] = static_cast<uint8_t>(badHeader[127] - 1);
    auto longer = edidWith({{0xFC, "Nexel\n"}});
    longer.resize(256, 0xAB);  // an extension block follows
    auto truncated = edidWith({{0xFC, "Nexel\n"}});
    truncated.pop_back();
    struct Case {
        std::vector<uint8_t> edid;
        QVEDIDNameStatus status;
        std::string name;
    };
    const Case cases[] = {
        {edidWith({{0xFC, "Nexel View\n"}}), QVEDIDNameStatus::Found, "Nexel View"},
        {edidWith({{0xFF, "SERIAL123\n"}, {0xFC, "DELL U2720Q\n"}}), QVEDIDNameStatus::Found, "DELL U2720Q"},
        {edidWith({{0xFC, "ThirteenChars"}}), QVEDIDNameStatus::Found, "ThirteenChars"},
        {edidWith({{0xFC, "Pad   \n"}}), QVEDIDNameStatus::Found, "Pad"},
        {edidWith({{0xFC, "A\x01\x7F\xC3\xA9Z\n"}}), QVEDIDNameStatus::Found, "AZ"},
        {edidWith({{0xFC, "First\n"}, {0xFC, "Second\n"}}), QVEDIDNameStatus::Found, "First"},
        {longer, QVEDIDNameStatus::Found, "Nexel"},
        {edidWith({{0xFE, "Text only\n"}}), QVEDIDNameStatus::NoName, ""},
        {edidWith({}), QVEDIDNameStatus::NoName, ""},
        {edidWith({{0xFC, "\n"}}), QVEDIDNameStatus::NoName, ""},
        {edidWith({{0xFC, "\x01\x02\n"}}), QVEDIDNameStatus::NoName, ""},
        {badChecksum, QVEDIDNameStatus::Malformed, ""},
        {badHeader, QVEDIDNameStatus::Malformed, ""},
        {truncated, QVEDIDNameStatus::Malformed, ""},
        {{}, QVEDIDNameStatus::Malformed, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(QVEDIDDisplayProductName(c.edid, &name), c.status) << c.name;
        EXPECT_EQ(name, c.name);
    }
}

TEST(NSScreenIOKit, LocalizedNameOfScreens) {
    FakeScreens fake;
    auto named = FakeScreens::display("NAMED", makeRect(0, 0, 1440, 900));
    named.edid = edidWith({{0xFC, "Nexel View\n"}});
    auto bare = FakeScreens::display("BARE", makeRect(1440, 0, 800, 600));
    auto broken = FakeScreens::display("BROKEN", makeRect(2240, 0, 800, 600));
    broken.edid = std::vector<uint8_t>(100, 0);
    auto nameless = FakeScreens::display("NAMELESS", makeRect(3040, 0, 800, 600));
    nameless.edid = edidWith({{0xFE, "Text only\n"}});
    const auto screens = fake.set({named, bare, broken, nameless});
    ASSERT_EQ(screens.size(), 4u);

    struct Case {
        std::shared_ptr<Platform::Screen> screen;
        std::optional<std::string> name;
        const char* logLine;
    };
    const Case cases[] = {
        {screens[0], "Nexel View", nullptr},
        {screens[1], std::nullopt, " __IOServicePortFromCGDisplayID failed"},
        {screens[2], std::nullopt, " IODisplayCreateInfoDictionary failed"},
        {screens[3], std::nullopt, " Cannot get display names"},
    };
    for (const auto& c : cases) {
        QVCrashReporterLogClear();
        EXPECT_EQ(localizedName(c.screen), c.name);
        if (c.logLine)
            EXPECT_EQ(logLinesEndingWith(c.logLine), 1) << c.logLine;
        else
            EXPECT_TRUE(QVCrashReporterLogLines().empty());
    }

    QVCrashReporterLogClear();
    EXPECT_EQ(QVDisplayLocalizedName(12345), std::nullopt);
    EXPECT_EQ(logLinesEndingWith(" __IOServicePortFromCGDisplayID failed"), 1);
    EXPECT_EQ(localizedName(nullptr), std::nullopt);

    // A detached display serves no name.
    const auto first = screens[0];
    fake.set({bare});
    QVCrashReporterLogClear();
    EXPECT_EQ(localizedName(first), std::nullopt);
    EXPECT_EQ(logLinesEndingWith(" __IOServicePortFromCGDisplayID failed"), 1);
}
