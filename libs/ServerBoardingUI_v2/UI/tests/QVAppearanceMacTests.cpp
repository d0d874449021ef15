#include <ServerBoardingUI_v2/QVAppearanceMac.h>

#include <gtest/gtest.h>

namespace {

TEST(QVAppearanceMacTest, HexColours) {
    struct Case {
        const char* hex;
        bool valid;
        double r, g, b;
    } cases[] = {
        {"EB0048", true, 235 / 255.0, 0, 72 / 255.0},
        {"eb0048", true, 235 / 255.0, 0, 72 / 255.0},
        {"FFFFFF", true, 1.0, 1.0, 1.0},
        {"353331", true, 0x35 / 255.0, 0x33 / 255.0, 0x31 / 255.0},
        {"EB004", false, 0, 0, 0},
        {"EB004800", false, 0, 0, 0},
        {"EB00G8", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto colour = colorWithHexStringAlpha(c.hex, 0.5);
        ASSERT_EQ(colour.has_value(), c.valid) << c.hex;
        if (!colour) continue;
        EXPECT_EQ(colour->red, c.r) << c.hex;
        EXPECT_EQ(colour->green, c.g) << c.hex;
        EXPECT_EQ(colour->blue, c.b) << c.hex;
        EXPECT_EQ(colour->alpha, 0.5);
    }
    EXPECT_EQ(colorWithHexString("282624")->alpha, 1.0);
    EXPECT_EQ(QVAppearanceMac::defaultDarkGrayColor(), *colorWithHexString("282624"));
}

}  // namespace
