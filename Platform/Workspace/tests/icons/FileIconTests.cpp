#include <Platform/Workspace/FileIcon.h>
#include <Platform/Workspace/RecordingFileIconBackend.h>

#include "FileIconTestTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

namespace {

QImage decode(const std::optional<std::vector<uint8_t>>& png) {
    QImage image;
    if (png) image.loadFromData(png->data(), int(png->size()), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(FileIcon, GioNamesTheIcon) {
    FileIconTestTheme theme;
    const auto app = Platform::Workspace::iconNamesForFile(theme.desktopApp());
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(app.front(), "qvtest-app");
    EXPECT_TRUE(contains(Platform::Workspace::iconNamesForFile(theme.plainFolder()), "folder"));
    const auto missing = Platform::Workspace::iconNamesForFile((theme.folder() / "missing").string());
    EXPECT_TRUE(contains(missing, "application-x-generic"));
    EXPECT_EQ(Platform::Workspace::iconNamesForFile(""), missing);
}

// Each file's icon drawn at 128 × 128 is the theme's image, alpha kept.
TEST(FileIcon, DrawsTheThemeImage) {
    FileIconTestTheme theme;
    struct Case {
        std::string path;
        const QImage* expected;
    };
    const Case cases[] = {
        {theme.desktopApp().string(), &theme.appIcon()},
        {theme.plainFolder().string(), &theme.folderIcon()},
        {(theme.folder() / "missing").string(), &theme.genericIcon()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto png = Platform::Workspace::pngIconForFile(c.path, 128, 128);
        // Compressed: the 64 KiB of raw pixels would not fit one message.
        ASSERT_TRUE(png);
        EXPECT_LT(png->size(), 16u * 1024u);
        const QImage image = decode(png);
        ASSERT_EQ(image.size(), QSize(128, 128));
        EXPECT_EQ(image, *c.expected);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST(FileIcon, ScalableIconsFillTheSquare) {
    FileIconTestTheme theme;
    const QImage image = decode(Platform::Workspace::pngIconForFile(theme.desktopVector().string(), 128, 128));
    ASSERT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(image.pixel(2, 2), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(64, 64), qRgba(0, 0, 255, 255));
}

TEST(FileIcon, OnlyOnTheMainThreadAndAtSaneSizes) {
    FileIconTestTheme theme;
    const auto path = theme.desktopApp().string();
    auto offMain = std::async(std::launch::async, [&] { return Platform::Workspace::pngIconForFile(path, 128, 128); });
    EXPECT_FALSE(offMain.get());
    EXPECT_FALSE(Platform::Workspace::pngIconForFile(path, 0, 128));
    EXPECT_FALSE(Platform::Workspace::pngIconForFile(path, 128, 100'000));
    EXPECT_FALSE(Platform::Workspace::renderIconNamesPNG({"no-such-icon-anywhere"}, 128, 128));
}

TEST(FileIcon, RecordingBackendStandsIn) {
    auto recording = std::make_shared<Platform::Workspace::RecordingFileIconBackend>();
    Platform::Workspace::setFileIconBackend(recording);
    EXPECT_FALSE(Platform::Workspace::pngIconForFile("/a", 128, 128));
    recording->setAnswer([](const auto& request) { return std::vector<uint8_t>(request.path.begin(), request.path.end()); });
    EXPECT_EQ(Platform::Workspace::pngIconForFile("/b", 64, 32), (std::vector<uint8_t>{'/', 'b'}));
    ASSERT_EQ(recording->requests().size(), 2u);
    EXPECT_EQ(recording->requests()[1].width, 64);
    EXPECT_EQ(recording->requests()[1].height, 32);
    Platform::Workspace::setFileIconBackend(nullptr);
    EXPECT_NE(Platform::Workspace::fileIconBackend(), recording);
}
