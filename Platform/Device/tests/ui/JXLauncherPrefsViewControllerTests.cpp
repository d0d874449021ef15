// The launcher preferences' view over a preferences file of its own: the switches show the
// settings inverted, write them when flipped, and follow what another process writes.
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Device/JXLauncherPrefsViewController.h>

#include <QCheckBox>
#include <QWidget>
#include <gtest/gtest.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include "KitTestSupport.h"

namespace {

TEST(JXLauncherPrefsViewControllerTest, SwitchesShowWriteAndFollowTheLauncherPreferences) {
    TempFolder folder;
    const auto file = folder.path() / JXLauncherPreferences::FileName;
    JXLauncherPreferences preferences(file);
    preferences.setSoundEffectsDisabled(true);
    auto controller = JXLauncherPrefsViewController::create(&preferences);
    ASSERT_TRUE(controller);
    QWidget& view = *controller->view();
    auto* launch = view.findChild<QCheckBox*>("_launchCheckBox");
    auto* sound = view.findChild<QCheckBox*>("_soundCheckBox");
    ASSERT_TRUE(launch && sound);
    EXPECT_TRUE(launch->isChecked());
    EXPECT_FALSE(sound->isChecked());
    EXPECT_MATCHES_GOLDEN(renderedWidget(view), "JXLauncherPrefsView");

    // The user's choice reaches the file (read by a second reader of it, as the agent would).
    launch->click();
    sound->click();
    JXLauncherPreferences agent(file);
    EXPECT_TRUE(agent.serviceDisabled());
    EXPECT_FALSE(agent.soundEffectsDisabled());

    // Another process's change shows without anyone asking.
    agent.setServiceDisabled(false);
    EXPECT_TRUE(runMainLoopUntil([&] { return launch->isChecked(); }));
    agent.setSoundEffectsDisabled(true);
    EXPECT_TRUE(runMainLoopUntil([&] { return !sound->isChecked(); }));
    // Showing them wrote nothing back.
    EXPECT_FALSE(preferences.serviceDisabled());
    EXPECT_TRUE(preferences.soundEffectsDisabled());
}

TEST(JXLauncherPrefsViewControllerTest, AViewPutIntoAnotherWidgetLivesAndDiesWithIt) {
    TempFolder folder;
    JXLauncherPreferences preferences(folder.path() / JXLauncherPreferences::FileName);
    auto holder = std::make_unique<QWidget>();
    auto controller = JXLauncherPrefsViewController::create(&preferences);
    ASSERT_TRUE(controller);
    controller->view()->setParent(holder.get());
    auto* launch = controller->view()->findChild<QCheckBox*>("_launchCheckBox");
    // The controller goes first: the view stays with its holder and flipping it writes nothing.
    controller.reset();
    ASSERT_EQ(holder->findChildren<QCheckBox*>().size(), 2u);
    launch->click();
    EXPECT_FALSE(preferences.serviceDisabled());
    // The holder goes first: the controller lets the view go.
    controller = JXLauncherPrefsViewController::create(&preferences);
    controller->view()->setParent(holder.get());
    holder.reset();
    EXPECT_EQ(controller->view(), nullptr);
}

}  // namespace
