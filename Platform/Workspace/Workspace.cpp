#include "Workspace.h"

#include "internal/GioWorkspaceBackend.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform::Workspace {

namespace {

std::mutex gLock;
std::shared_ptr<WorkspaceBackend> gBackend;
std::map<int, BadgeObserver>& gBadgeObservers = *new std::map<int, BadgeObserver>;
int gNextBadgeObserver = 1;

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
    const auto workspace = backend();
    const bool changed = workspace->badgeLabel() != label;
    workspace->setBadgeLabel(label);
    if (!changed) return;
    // Called outside the lock: an observer may set the badge or remove itself.
    std::vector<BadgeObserver> observers;
    {
        std::lock_guard guard(gLock);
        for (const auto& [token, observer] : gBadgeObservers) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(label);
}

std::optional<std::string> badgeLabel() {
    return backend()->badgeLabel();
}

int addBadgeObserver(BadgeObserver observer) {
    std::lock_guard guard(gLock);
    const int token = gNextBadgeObserver++;
    gBadgeObservers.emplace(token, std::move(observer));
    return token;
}

void removeBadgeObserver(int token) {
    std::lock_guard guard(gLock);
    gBadgeObservers.erase(token);
}

}  // namespace Platform::Workspace
