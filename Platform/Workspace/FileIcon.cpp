#include "FileIcon.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <sys/stat.h>

#include <mutex>

namespace Platform::Workspace {

namespace {

constexpr const char* kGenericContentType = "application/octet-stream";
// Qt's PNG quality for the icons: 80 is zlib's fastest level. An icon of flat colours and
// gradients compresses nearly as well as at the default level, in a fraction of the time.
constexpr int kIconPngQuality = 80;

class QtFileIconBackend final : public FileIconBackend {
public:
    std::optional<std::vector<uint8_t>> pngIconForFile(const std::string& path, int width, int height) override {
        return renderIconNamesPNG(iconNamesForFile(path), width, height);
    }
};

std::mutex gLock;
std::shared_ptr<FileIconBackend> gBackend;

void appendNames(GIcon* icon, std::vector<std::string>& names) {
    if (!icon) return;
    if (G_IS_THEMED_ICON(icon)) {
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
            names.emplace_back(*name);
    } else if (G_IS_FILE_ICON(icon)) {
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            names.emplace_back(path);
            g_free(path);
        }
    }
}

void appendContentTypeNames(const char* contentType, std::vector<std::string>& names) {
    GIcon* icon = g_content_type_get_icon(contentType);
    appendNames(icon, names);
    if (icon) g_object_unref(icon);
}

}  // namespace

void setFileIconBackend(std::shared_ptr<FileIconBackend> backend) {
    std::lock_guard guard(gLock);
    gBackend = std::move(backend);
}

std::shared_ptr<FileIconBackend> fileIconBackend() {
    std::lock_guard guard(gLock);
    if (!gBackend) gBackend = std::make_shared<QtFileIconBackend>();
    return gBackend;
}

std::optional<std::vector<uint8_t>> pngIconForFile(const std::string& path, int width, int height) {
    return fileIconBackend()->pngIconForFile(path, width, height);
}

std::vector<std::string> iconNamesForFile(const std::string& path) {
    std::vector<std::string> names;
    struct stat info {};
    const bool exists = !path.empty() && ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISREG(info.st_mode) && path.size() > 8 && path.ends_with(".desktop")) {
        if (GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(path.c_str())) {
            appendNames(g_app_info_get_icon(G_APP_INFO(app)), names);
            g_object_unref(app);
        }
    }
    if (exists) {
        GFile* file = g_file_new_for_path(path.c_str());
        if (GFileInfo* fileInfo = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                    G_FILE_QUERY_INFO_NONE, nullptr, nullptr)) {
            if (const char* contentType = g_file_info_get_content_type(fileInfo))
                appendContentTypeNames(contentType, names);
            g_object_unref(fileInfo);
        }
        g_object_unref(file);
    }
    // The generic document icon comes last for every file, first for a missing one.
    appendContentTypeNames(kGenericContentType, names);
    if (gchar* generic = g_content_type_get_generic_icon_name(kGenericContentType)) {
        names.emplace_back(generic);
        g_free(generic);
    }
    return names;
}

std::string iconThemeName() {
    std::string name = "hicolor";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema) {
        if (g_settings_schema_has_key(schema, "icon-theme")) {
            GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
            if (gchar* theme = g_settings_get_string(settings, "icon-theme")) {
                if (*theme) name = theme;
                g_free(theme);
            }
            g_object_unref(settings);
        }
        g_settings_schema_unref(schema);
    }
    return name;
}

std::optional<std::vector<uint8_t>> renderIconNamesPNG(const std::vector<std::string>& names, int width, int height) {
    auto* app = QGuiApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || width <= 0 || height <= 0 || width > 4096 ||
        height > 4096)
        return std::nullopt;
    static const bool themeSet = [] {
        QIcon::setThemeName(QString::fromStdString(iconThemeName()));
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        return true;
    }();
    (void)themeSet;
    QIcon icon;
    for (const auto& name : names) {
        const QString qname = QString::fromStdString(name);
        if (name.starts_with('/')) {
            if (QFileInfo(qname).isFile()) icon = QIcon(qname);
        } else {
            icon = QIcon::fromTheme(qname);
        }
        if (!icon.isNull()) break;
    }
    if (icon.isNull()) return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        icon.paint(&painter, QRect(0, 0, width, height), Qt::AlignCenter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG", kIconPngQuality)) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace Platform::Workspace
