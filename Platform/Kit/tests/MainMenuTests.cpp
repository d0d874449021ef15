#include <Platform/Kit/MainMenu.h>
#include <Platform/Kit/Window.h>

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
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

// A plain blue square, the icon the badge is drawn on.
QIcon blueIcon() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 255));
    return QIcon(QPixmap::fromImage(image));
}

// Pixels of the icon at that size, counted by kind.
struct IconPixels {
    int red = 0, white = 0, blue = 0;
};
IconPixels pixelsOf(const QIcon& icon, int side, QRect area = {}) {
    const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    if (area.isNull()) area = image.rect();
    IconPixels pixels;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++pixels.red;
            // The text, blended into the pill at the smallest sizes.
            else if (c.red() > 150 && c.green() > 110 && c.blue() > 110) ++pixels.white;
            else if (c.blue() > 200 && c.red() < 80 && c.green() < 80) ++pixels.blue;
        }
    }
    return pixels;
}

TEST(MainMenuTest, TheBadgeIsDrawnInTheIconsTopRightCorner) {
    const QIcon plain = blueIcon();
    EXPECT_EQ(MainMenu::badgedIcon(plain, std::nullopt).cacheKey(), plain.cacheKey());
    EXPECT_EQ(MainMenu::badgedIcon(plain, std::string()).cacheKey(), plain.cacheKey());
    const struct {
        const char* label;
        int side;
    } cases[] = {{"1", 64}, {"1", 22}, {"Krita, pen and pinch", 64}, {"!", 16}};
    for (const auto& c : cases) {
        const QIcon badged = MainMenu::badgedIcon(plain, std::string(c.label));
        const int half = c.side / 2;
        const IconPixels corner = pixelsOf(badged, c.side, QRect(half, 0, half, half));
        EXPECT_GT(corner.red, 0) << c.label << " at " << c.side;
        EXPECT_GT(corner.white, 0) << c.label << " at " << c.side << ": the text";
        const IconPixels below = pixelsOf(badged, c.side, QRect(0, half + 1, c.side, c.side - half - 1));
        EXPECT_EQ(below.red, 0) << c.label << " at " << c.side;
        EXPECT_EQ(below.blue, c.side * (c.side - half - 1)) << "the icon stays below the badge";
    }
    // A long label spans the width (elided); a single character stays a circle in the corner.
    EXPECT_GT(pixelsOf(MainMenu::badgedIcon(plain, std::string("Krita, pen and pinch")), 64, QRect(0, 0, 16, 32)).red, 0);
    EXPECT_EQ(pixelsOf(MainMenu::badgedIcon(plain, std::string("1")), 64, QRect(0, 0, 16, 32)).red, 0);
}

TEST(MainMenuTest, TheMenuBarWindowShowsTheBadgeInItsTitleAndIcon) {
    MainMenu menu(sampleTree());
    menu.setBadgeLabel(std::string("GIMP"));  // before the window exists
    ASSERT_EQ(menu.install(blueIcon(), "Nexel View"), MainMenu::Presentation::MenuBarWindow);
    Window* window = menu.menuBarWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Nexel View \u2014 GIMP");
    EXPECT_GT(pixelsOf(window->widget()->windowIcon(), 32).red, 0);

    menu.setBadgeLabel(std::string("Krita"));
    EXPECT_EQ(window->title(), "Nexel View \u2014 Krita");
    EXPECT_EQ(menu.currentTitle(), window->title());
    menu.setBadgeLabel(std::string());
    EXPECT_EQ(menu.badgeLabel(), std::nullopt);
    EXPECT_EQ(window->title(), "Nexel View");
    const IconPixels cleared = pixelsOf(window->widget()->windowIcon(), 32);
    EXPECT_EQ(cleared.red, 0);
    EXPECT_EQ(cleared.blue, 32 * 32);
}

}  // namespace
