#include <CorvexFoundation/QVStringUtils.h>

#include <gtest/gtest.h>

using namespace CorvexFoundation;

namespace {

TEST(QVStringUtils, Digests) {
    EXPECT_EQ(hexString(sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(sha1("").size(), 20u);
    EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    // Text ends at its first NUL.
    EXPECT_EQ(md5(std::string_view("abc\0def", 7)), md5("abc"));
    EXPECT_EQ(sha1(std::string_view("abc\0def", 7)), sha1("abc"));
}

TEST(QVStringUtils, HexString) {
    const uint8_t bytes[] = {0x0a, 0xff};
    EXPECT_EQ(hexString(bytes), "0AFF");
    EXPECT_EQ(hexString({}), "");
}

TEST(QVStringUtils, SafeContainsString) {
    struct {
        const char* text;
        const char* other;
        bool expected;
    } cases[] = {
        {"Nexel View", "View", true}, {"Nexel View", "view", false}, {"Nexel View", "", false},
        {"", "", false},              {"ab", "abc", false},          {"abc", "abc", true},
    };
    for (const auto& c : cases) EXPECT_EQ(safeContainsString(c.text, c.other), c.expected) << c.text << "|" << c.other;
}

}  // namespace

TEST(QVStringUtils, RgbFromHexString) {
    using Rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(CorvexFoundation::rgbFromHexString("00FF00"), (Rgb{0, 255, 0}));
    EXPECT_EQ(CorvexFoundation::rgbFromHexString("a0b1C2"), (Rgb{0xA0, 0xB1, 0xC2}));
    for (const char* bad : {"", "00FF0", "00FF000", "00FG00", "#00FF0", " 00FF0"}) {
        EXPECT_FALSE(CorvexFoundation::rgbFromHexString(bad)) << bad;
    }
}
