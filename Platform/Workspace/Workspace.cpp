#include "Workspace.h"

#include "internal/GioWorkspaceBackend.h"

#include <mutex>
#include <utility>

namespace Platform::Workspace {

namespace {

std::mutex gLock;
std::shared_ptr<WorkspaceBackend> gBackend;

}  // namespace

void setBackend(std::shared_ptr<WorkspaceBackend> backend) {
    std::lock_guard guard(gLock);
    gBackend = std::move(backend);
}

std::shared_ptr<WorkspaceBackend> backend() {
    std::lock_guard guard(gLock);
    if (!gBackend) gBackend = std::make_shared<GioWorkspaceBackend>();
    return gBackend;
}

bool openURL(std::string_view url, QVError* error) {
    return backend()->openURL(std::string(url), error);
}

bool openSettingsPane(const std::vector<std::string>& desktopIDs, QVError* error) {
    return backend()->openSettingsPane(desktopIDs, error);
}

bool requestRestart(QVError* error) {
    return backend()->requestRestart(error);
}

void setBadgeLabel(const std::optional<std::string>& label) {
    backend()->setBadgeLabel(label);
}

std::optional<std::string> badgeLabel() {
    return backend()->badgeLabel();
}

}  // namespace Platform::Workspace
