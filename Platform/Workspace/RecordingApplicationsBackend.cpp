#include "RecordingApplicationsBackend.h"

#include <algorithm>

namespace Platform::Workspace {

std::vector<Application> RecordingApplicationsBackend::runningApplications() {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<std::string> RecordingApplicationsBackend::versionOfApplicationAtPath(const std::string& path) {
    std::lock_guard guard(lock_);
    ++versionReads_[path];
    const auto it = versions_.find(path);
    return it == versions_.end() ? std::nullopt : it->second;
}

std::optional<Application> RecordingApplicationsBackend::applicationAtPath(const std::string& path) {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

bool RecordingApplicationsBackend::launchApplicationAtPath(const std::string& path, QVError*) {
    std::lock_guard guard(lock_);
    launched_.push_back(path);
    return true;
}

std::vector<std::string> RecordingApplicationsBackend::pinnedApplicationPaths() {
    std::lock_guard guard(lock_);
    return pinned_;
}

std::optional<std::string> RecordingApplicationsBackend::fileManagerPath() {
    std::lock_guard guard(lock_);
    return fileManager_;
}

void RecordingApplicationsBackend::setRunningApplications(std::vector<Application> applications) {
    std::lock_guard guard(lock_);
    running_ = std::move(applications);
}

void RecordingApplicationsBackend::activate(const Application& application) {
    Application active = application;
    active.active = true;
    {
        std::lock_guard guard(lock_);
        bool found = false;
        for (auto& app : running_) {
            app.active = app.processIdentifier == application.processIdentifier;
            if (app.active) app = active, found = true;
        }
        if (!found) running_.push_back(active);
    }
    postApplicationNotification(kWorkspaceDidActivateApplicationNotification, active);
}

void RecordingApplicationsBackend::didLaunch(const Application& application) {
    {
        std::lock_guard guard(lock_);
        running_.push_back(application);
    }
    postApplicationNotification(kWorkspaceDidLaunchApplicationNotification, application);
}

void RecordingApplicationsBackend::didTerminate(pid_t processIdentifier) {
    Application gone;
    {
        std::lock_guard guard(lock_);
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [&](const Application& a) { return a.processIdentifier == processIdentifier; });
        if (it == running_.end()) return;
        gone = *it;
        running_.erase(it);
    }
    postApplicationNotification(kWorkspaceDidTerminateApplicationNotification, gone);
}

void RecordingApplicationsBackend::setDesktopEntries(std::vector<Application> entries) {
    std::lock_guard guard(lock_);
    entries_.clear();
    for (auto& entry : entries) {
        entry.processIdentifier = 0;
        entry.active = false;
        entries_[entry.path] = std::move(entry);
    }
}

void RecordingApplicationsBackend::setVersion(const std::string& path, std::optional<std::string> version) {
    std::lock_guard guard(lock_);
    versions_[path] = std::move(version);
}

int RecordingApplicationsBackend::versionReads(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto it = versionReads_.find(path);
    return it == versionReads_.end() ? 0 : it->second;
}

void RecordingApplicationsBackend::setPinnedApplicationPaths(std::vector<std::string> paths) {
    std::lock_guard guard(lock_);
    pinned_ = std::move(paths);
}

void RecordingApplicationsBackend::setFileManagerPath(std::optional<std::string> path) {
    std::lock_guard guard(lock_);
    fileManager_ = std::move(path);
}

std::vector<std::string> RecordingApplicationsBackend::launchedPaths() const {
    std::lock_guard guard(lock_);
    return launched_;
}

}  // namespace Platform::Workspace
