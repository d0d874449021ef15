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

#include <ServerBoardingUI_v2/QVRadioSignalView.h>

namespace {

TEST(QVRadioSignalViewTest, TheRingAfter99TicksAndTheNext) {
    QVRadioSignalView view(Platform::makeRect(0, 0, 140, 140));
    view.startAnimation();
    view.startAnimation();
    EXPECT_FALSE(view.isStepping());  // no window shown: no timer
    view.windowVisibilityDidChange(true);
    EXPECT_TRUE(view.isStepping());
    for (int i = 0; i < 99; ++i) view.tick();
    EXPECT_EQ(view.radius(), 62);
    EXPECT_EQ(view.lineWidth(), 30);
    EXPECT_EQ(view.alpha(), 0);
    view.tick();
    EXPECT_EQ(view.radius(), 0);
    EXPECT_EQ(view.alpha(), 1);
    view.windowVisibilityDidChange(false);
    EXPECT_FALSE(view.isStepping());
    view.windowVisibilityDidChange(true);
    view.stopAnimation();
    EXPECT_FALSE(view.isStepping());
    EXPECT_TRUE(view.isHidden());
}

}  // namespace
