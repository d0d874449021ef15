// The program's badge on the shell's menu: the menu-bar window (no tray host here) carries it in
// its title and on its icon, from whichever thread sets it.
#include <WicketApp/QVAppShell.h>

#include <QVTestSupport/MainLoopWait.h>

#include <Platform/Kit/Window.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

TEST(AppShellBadgeTest, TheBadgeShowsOnTheMenusWindowAsItChanges) {
    Platform::Workspace::setBackend(std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>());
    Platform::Workspace::setBadgeLabel(std::string("Krita"));  // set before the shell: shown from the start
    {
        auto shell = std::make_shared<QVAppShell>();
        EXPECT_EQ(shell->mainMenu().badgeLabel(), std::optional<std::string>("Krita"));
        ASSERT_EQ(shell->installMainMenu("Nexel View"), Platform::Kit::MainMenu::Presentation::MenuBarWindow);
        Platform::Kit::Window* window = shell->mainMenu().menuBarWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->title(), "Nexel View \u2014 Krita");
        const qint64 badgedIcon = window->widget()->windowIcon().cacheKey();

        Platform::Workspace::setBadgeLabel(std::string("GIMP"));
        EXPECT_EQ(window->title(), "Nexel View \u2014 GIMP");
        EXPECT_NE(window->widget()->windowIcon().cacheKey(), badgedIcon);

        std::thread([] { Platform::Workspace::setBadgeLabel(std::nullopt); }).join();
        EXPECT_TRUE(runMainLoopUntil([&] { return window->title() == "Nexel View"; }));
        EXPECT_EQ(shell->mainMenu().badgeLabel(), std::nullopt);
    }
    // The shell is gone: its observer with it.
    Platform::Workspace::setBadgeLabel(std::string("after"));
    Platform::Workspace::setBadgeLabel(std::nullopt);
    Platform::Workspace::setBackend(nullptr);
}

}  // namespace
