#include <Platform/Kit/MainMenu.h>
#include <Platform/Kit/Window.h>

#include <QAction>
#include <QMenuBar>
#include <QWidget>
#include <gtest/gtest.h>

#include "KitTestSupport.h"

namespace {

using namespace Platform::Kit;

std::unique_ptr<QMenu> sampleTree() {
    auto root = std::make_unique<QMenu>();
    QMenu* app = root->addMenu("Nexel View");
    app->addAction("About Nexel View")->setObjectName("aboutItem");
    app->addAction("Preferences…")->setObjectName("preferencesItem");
    app->addSeparator();
    app->addAction("Quit")->setObjectName("quitItem");
    QMenu* size = root->addMenu("Size");
    size->addAction("Fit to Screen")->setObjectName("fitItem");
    return root;
}

TEST(MainMenuTest, WithoutATrayHostTheTreeBecomesAMenuBarWindow) {
    MainMenu menu(sampleTree());
    ASSERT_EQ(menu.install(QIcon(), "Nexel View"), MainMenu::Presentation::MenuBarWindow);
    EXPECT_EQ(menu.install(QIcon(), "again"), MainMenu::Presentation::MenuBarWindow);
    Window* window = menu.menuBarWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "Nexel View");
    auto* bar = window->widget()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[1]->menu(), menu.menu()->actions()[1]->menu());  // the same tree
    QAction* quit = menu.itemWithName("quitItem");
    ASSERT_TRUE(quit);
    int triggered = 0;
    QObject::connect(quit, &QAction::triggered, [&] { ++triggered; });
    quit->trigger();
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(menu.itemWithName("noSuchItem"), nullptr);
    EXPECT_MATCHES_GOLDEN(renderedWidget(*window->widget()), "MainMenuBarWindow");
}

}  // namespace
