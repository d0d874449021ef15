#include "DesktopApplicationsBackend.h"

#include "DesktopEntries.h"

#include <algorithm>
#include <set>

namespace Platform::Workspace {

std::shared_ptr<DesktopApplicationsBackend> DesktopApplicationsBackend::make(const std::string& displayName) {
    auto backend = std::make_shared<DesktopApplicationsBackend>(Passkey{});
    // The watcher's thread calls back until the watcher is destroyed, which the backend's
    // destructor does first.
    auto watcher = X11WindowWatcher::start(displayName, [raw = backend.get()](const WindowList& list) {
        raw->windowsDidChange(list);
    });
    std::lock_guard guard(backend->lock_);
    backend->watcher_ = std::move(watcher);
    return backend;
}

DesktopApplicationsBackend::~DesktopApplicationsBackend() {
    std::unique_ptr<X11WindowWatcher> watcher;
    {
        std::lock_guard guard(lock_);
        watcher = std::move(watcher_);
    }
    watcher.reset();
}

void DesktopApplicationsBackend::windowsDidChange(const WindowList& list) {
    std::vector<Application> running;
    std::set<pid_t> seen;
    std::optional<Application> active;
    if (list.active) {
        active = applicationForWindow(*list.active);
        if (active) active->active = true;
    }
    for (const auto& window : list.clients) {
        // One entry per process: a program's windows are one application.
        if (window.processIdentifier > 0 && !seen.insert(window.processIdentifier).second) continue;
        auto app = applicationForWindow(window);
        if (!app) continue;
        app->active = active && app->processIdentifier == active->processIdentifier && app->path == active->path;
        running.push_back(std::move(*app));
    }
    std::vector<Application> launched, terminated;
    bool activated = false;
    {
        std::lock_guard guard(lock_);
        auto contains = [](const std::vector<Application>& apps, const Application& a) {
            return std::any_of(apps.begin(), apps.end(), [&](const Application& b) {
                return a.processIdentifier == b.processIdentifier && a.path == b.path;
            });
        };
        for (const auto& app : running)
            if (!contains(running_, app)) launched.push_back(app);
        for (const auto& app : running_)
            if (!contains(running, app)) terminated.push_back(app);
        const bool sameActive = active_.has_value() == active.has_value() &&
                                (!active || (active_->processIdentifier == active->processIdentifier &&
                                             active_->path == active->path));
        activated = active && !sameActive;
        running_ = std::move(running);
        active_ = active;
    }
    for (const auto& app : launched) postApplicationNotification(kWorkspaceDidLaunchApplicationNotification, app);
    for (const auto& app : terminated) postApplicationNotification(kWorkspaceDidTerminateApplicationNotification, app);
    if (activated) postApplicationNotification(kWorkspaceDidActivateApplicationNotification, *active);
}

std::vector<Application> DesktopApplicationsBackend::runningApplications() {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<std::string> DesktopApplicationsBackend::versionOfApplicationAtPath(const std::string& path) {
    return debianPackageVersionOfPath(path);
}

std::optional<Application> DesktopApplicationsBackend::applicationAtPath(const std::string& path) {
    return applicationForDesktopFile(path);
}

bool DesktopApplicationsBackend::launchApplicationAtPath(const std::string& path, QVError* error) {
    return launchDesktopFile(path, error);
}

std::vector<std::string> DesktopApplicationsBackend::pinnedApplicationPaths() {
    return favoriteApplicationPaths();
}

std::optional<std::string> DesktopApplicationsBackend::fileManagerPath() {
    return fileManagerDesktopPath();
}

}  // namespace Platform::Workspace
