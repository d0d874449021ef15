#include "../FakeScreens.h"

#include <ScreenManagerUI/QVDebugEventWindow.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVWicketPlaceholder.h>

#include <Platform/Base/Bundle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"

namespace {

using Platform::makeRect;

struct PlaceholderTest : testing::Test {
    FakeScreens screens;
    void SetUp() override { Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE); }
};

struct RecordingPlaceholderDelegate : QVWicketPlaceholderDelegate {
    std::vector<std::shared_ptr<Platform::Screen>> chosen;
    void setSelectedScreen(const std::shared_ptr<Platform::Screen>& screen) override { chosen.push_back(screen); }
};

// Each test runs in a process of its own: these are the process's first three placeholders.
TEST_F(PlaceholderTest, TitlesBorderTrackingAndTheSelectButton) {
    const auto all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                                  FakeScreens::display("B", makeRect(1440, 0, 2560, 1600), 2)});
    QVWicketPlaceholder first, second, third;
    EXPECT_EQ(first.window()->title(), "Placeholder 0");
    EXPECT_EQ(second.window()->title(), "Placeholder 1");
    EXPECT_EQ(third.window()->title(), "Placeholder 2");
    EXPECT_EQ(first.window()->level(), 26);
    EXPECT_FALSE(first.window()->canBecomeKeyWindow());
    EXPECT_FALSE(first.window()->window().canHide());

    first.setScreen(all[1]);
    first.showWindow();
    EXPECT_EQ(first.window()->frame(), all[1]->frame());
    EXPECT_EQ(first.innerMessageView()->layer().borderWidth(), 0.5);
    EXPECT_EQ(first.exitCount(), 0);
    first.showWindow();
    EXPECT_EQ(first.exitCount(), 1);
    EXPECT_EQ(first.window()->contentView()->trackingRectCount(), 1u);
    second.setScreen(all[0]);
    second.showWindow();
    EXPECT_EQ(second.innerMessageView()->layer().borderWidth(), 1.0);

    RecordingPlaceholderDelegate delegate;
    first.selectDisplayButton()->performClick();  // no delegate: nothing
    first.setDelegate(&delegate);
    first.selectDisplayButton()->performClick();
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], all[1]);
}

TEST_F(PlaceholderTest, TheManagerLaysOutPlaceholdersAndTheButtonMovesTheSelection) {
    const auto all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                                  FakeScreens::display("B", makeRect(1440, 0, 1920, 1080))});
    QVScreenManager manager;
    manager.setIsNexelViewProvider([] { return false; });
    manager.setApplicationIsActiveProvider([] { return true; });
    manager.setMouseLocationProvider([] { return std::nullopt; });
    manager.setScreenSelection(QVScreenSelection::defaultSelectionForClientSizeScreen({1024, 768}, all[0]));
    manager.activate();
    ASSERT_EQ(manager.placeholders().size(), 3u);
    const auto& placeholder = manager.placeholders()[0];
    EXPECT_EQ(placeholder->screen(), all[1]);
    EXPECT_TRUE(placeholder->window()->isVisible());
    EXPECT_FALSE(manager.placeholders()[1]->screen());
    EXPECT_FALSE(manager.placeholders()[1]->window()->isVisible());
    placeholder->selectDisplayButton()->performClick();
    EXPECT_EQ(manager.screenSelection()->screen(), all[1]);
    // The frame moved over B; the placeholder now covers A.
    EXPECT_EQ(manager.wicket()->wicketWindow().frame(), all[1]->frame());
    EXPECT_EQ(placeholder->screen(), all[0]);
    manager.deactivate();
    for (const auto& p : manager.placeholders()) EXPECT_FALSE(p->window()->isVisible());
}

TEST_F(PlaceholderTest, Goldens) {
    screens.set({FakeScreens::display("A", makeRect(0, 0, 640, 400))});
    QVWicketPlaceholder placeholder;
    placeholder.setScreen(Platform::Screen::screens()[0]);
    placeholder.showWindow();
    QVDebugEventWindow debug;
    for (double scale : {1.0, 2.0}) {
        const std::string suffix = scale == 1 ? "@1x" : "@2x";
        placeholder.window()->setBackingScaleFactorOverride(scale);
        debug.setBackingScaleFactorOverride(scale);
        EXPECT_MATCHES_GOLDEN(placeholder.window()->renderContents(scale), "Placeholder" + suffix);
        EXPECT_MATCHES_GOLDEN(debug.renderContents(scale), "DebugCrosshair" + suffix);
    }
}

}  // namespace
