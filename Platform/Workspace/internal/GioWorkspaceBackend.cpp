#include "GioWorkspaceBackend.h"

#include <gio/gio.h>

namespace Platform::Workspace {

bool GioWorkspaceBackend::openURL(const std::string& url, QVError* error) {
    GError* failure = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure);
    if (!opened) {
        QVSetError(error, "GIO", failure ? failure->code : 0,
                   failure && failure->message ? failure->message : "No handler for the URL");
    }
    if (failure) g_error_free(failure);
    return opened;
}

}  // namespace Platform::Workspace
