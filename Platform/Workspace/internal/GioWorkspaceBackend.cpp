#include "GioWorkspaceBackend.h"

#include "../DesktopEntries.h"

#include <CorvexFoundation/QVLog.h>

#include <gio/gio.h>

namespace Platform::Workspace {

namespace {

void setGioError(QVError* error, GError* failure, const char* fallback) {
    QVSetError(error, "GIO", failure ? failure->code : 0,
               failure && failure->message ? failure->message : fallback);
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

}  // namespace

bool GioWorkspaceBackend::openURL(const std::string& url, QVError* error) {
    GError* failure = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure);
    if (!opened) setGioError(error, failure, "No handler for the URL");
    if (failure) g_error_free(failure);
    return opened;
}

bool GioWorkspaceBackend::openSettingsPane(const std::vector<std::string>& desktopIDs,
                                           QVError* error) {
    for (const auto& desktopID : desktopIDs) {
        const auto application = applicationForDesktopID(desktopID);
        if (!application) continue;
        return launchDesktopFile(application->path, error);
    }
    QVLogError("No settings application installed of: %s", joined(desktopIDs));
    QVSetError(error, "Workspace", 1, "No settings application installed");
    return false;
}

bool GioWorkspaceBackend::requestRestart(QVError* error) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
    if (!bus) {
        setGioError(error, failure, "No system bus");
        if (failure) g_error_free(failure);
        return false;
    }
    // Interactive: the login manager may ask the user for authorisation.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Reboot", g_variant_new("(b)", TRUE), nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
        -1, nullptr, &failure);
    g_object_unref(bus);
    if (!reply) {
        setGioError(error, failure, "The login manager refused the restart");
        if (failure) g_error_free(failure);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void GioWorkspaceBackend::setBadgeLabel(const std::optional<std::string>& label) {
    {
        std::lock_guard guard(lock_);
        if (badge_ == label) return;
        badge_ = label;
    }
    if (label)
        QVLogInfo("Badge: %s", *label);
    else
        QVLogInfo("Badge cleared");
}

std::optional<std::string> GioWorkspaceBackend::badgeLabel() const {
    std::lock_guard guard(lock_);
    return badge_;
}

}  // namespace Platform::Workspace
