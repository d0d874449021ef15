#pragma once
// File icons drawn at an exact pixel size and encoded as PNG. The production back end asks GIO
// which icon a file has (a .desktop file: its application's; a folder or document: its content
// type's; a missing file: the generic one), finds it in the icon theme with Qt (the theme that
// org.gnome.desktop.interface names where that schema exists, else hicolor; SVG icons through
// Qt's SVG icon engine) and draws it centred on a transparent square. Tests and fuzzing install
// a RecordingFileIconBackend.
//
// Threads: the production back end uses Qt's GUI classes, so it runs on the main thread of a
// process that has a QGuiApplication; elsewhere it gives nothing. The back end switch is
// thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Workspace {

class FileIconBackend {
public:
    FileIconBackend() = default;
    virtual ~FileIconBackend() = default;
    FileIconBackend(const FileIconBackend&) = delete;
    FileIconBackend& operator=(const FileIconBackend&) = delete;
    // PNG of the file's icon drawn into a width × height RGBA image (alpha kept); none when the
    // icon cannot be had or drawn.
    virtual std::optional<std::vector<uint8_t>> pngIconForFile(const std::string& path, int width, int height) = 0;
};

// Replaces the process's icon back end; null returns to the default one.
void setFileIconBackend(std::shared_ptr<FileIconBackend> backend);
std::shared_ptr<FileIconBackend> fileIconBackend();

// Shorthand for fileIconBackend()->pngIconForFile().
std::optional<std::vector<uint8_t>> pngIconForFile(const std::string& path, int width, int height);

// The production back end's two steps. The names of the file's icon, best first: theme icon
// names, or an absolute image path where a .desktop file names one. Any thread.
std::vector<std::string> iconNamesForFile(const std::string& path);
// The first of the names the theme has (or the image file), drawn centred into a transparent
// width × height image and encoded as PNG; none when no name is found, off the main thread or
// without a QGuiApplication.
std::optional<std::vector<uint8_t>> renderIconNamesPNG(const std::vector<std::string>& names, int width, int height);
// The icon theme's name: org.gnome.desktop.interface "icon-theme" where that schema is
// installed, else "hicolor".
std::string iconThemeName();

}  // namespace Platform::Workspace
