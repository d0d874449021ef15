#pragma once
// A private icon theme ("hicolor" in a temporary folder, the only theme search path) with a
// 128-pixel PNG application icon "qvtest-app", a scalable SVG one "qvtest-vector", "folder" and
// the generic document icon, plus .desktop files naming the two application icons. Needs a
// QGuiApplication on the calling (main) thread.
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

// Qt's offscreen platform (set by the test's launcher) on the main thread, for every test of the
// program that includes this header.
class FileIconGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "icon_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};
inline const auto* gFileIconGuiEnvironment = ::testing::AddGlobalTestEnvironment(new FileIconGuiEnvironment);

class FileIconTestTheme {
public:
    FileIconTestTheme() {
        const auto theme = dir_.path() / "icons" / "hicolor";
        dir_.write("icons/hicolor/index.theme",
                   "[Icon Theme]\nName=hicolor\nDirectories=128x128/apps,128x128/places,128x128/mimetypes,scalable/apps\n\n"
                   "[128x128/apps]\nSize=128\nType=Fixed\n\n[128x128/places]\nSize=128\nType=Fixed\n\n"
                   "[128x128/mimetypes]\nSize=128\nType=Fixed\n\n"
                   "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        std::filesystem::create_directories(theme / "128x128" / "apps");
        std::filesystem::create_directories(theme / "128x128" / "places");
        std::filesystem::create_directories(theme / "128x128" / "mimetypes");
        appIcon_ = pattern(128, 0);
        folderIcon_ = pattern(128, 85);
        genericIcon_ = pattern(128, 170);
        appIcon_.save(QString::fromStdString((theme / "128x128/apps/qvtest-app.png").string()));
        folderIcon_.save(QString::fromStdString((theme / "128x128/places/folder.png").string()));
        genericIcon_.save(QString::fromStdString((theme / "128x128/mimetypes/application-x-generic.png").string()));
        dir_.write("icons/hicolor/scalable/apps/qvtest-vector.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>"
                   "<rect x='0' y='0' width='32' height='32' fill='#ff0000'/>"
                   "<circle cx='16' cy='16' r='8' fill='#0000ff'/></svg>");
        desktopApp_ = dir_.write("apps/qvtest-app.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Test\nExec=true\nIcon=qvtest-app\n");
        desktopVector_ = dir_.write("apps/qvtest-vector.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Vector\nExec=true\nIcon=qvtest-vector\n");
        std::filesystem::create_directories(dir_.path() / "folder");
        QIcon::setThemeSearchPaths({QString::fromStdString((dir_.path() / "icons").string())});
    }

    // A 128 × 128 image with a partly transparent pattern told apart by seed.
    static QImage pattern(int size, int seed) {
        QImage image(size, size, QImage::Format_ARGB32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                image.setPixelColor(x, y, x < 8 ? QColor(0, 0, 0, 0)
                                                : QColor((x * 2 + seed) % 256, (y * 2 + seed) % 256, (x + y) % 256));
        return image;
    }

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path desktopApp() const { return desktopApp_; }
    std::filesystem::path desktopVector() const { return desktopVector_; }
    std::filesystem::path plainFolder() const { return dir_.path() / "folder"; }
    const QImage& appIcon() const { return appIcon_; }
    const QImage& folderIcon() const { return folderIcon_; }
    const QImage& genericIcon() const { return genericIcon_; }

private:
    TempFolder dir_;
    std::filesystem::path desktopApp_, desktopVector_;
    QImage appIcon_, folderIcon_, genericIcon_;
};
