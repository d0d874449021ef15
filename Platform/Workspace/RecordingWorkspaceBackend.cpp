#include "RecordingWorkspaceBackend.h"

namespace Platform::Workspace {

bool RecordingWorkspaceBackend::result(QVError* error) const {
    if (fails_) QVSetError(error, "RecordingWorkspaceBackend", 1, "Opening is switched off");
    return !fails_;
}

bool RecordingWorkspaceBackend::openURL(const std::string& url, QVError* error) {
    std::lock_guard guard(lock_);
    urls_.push_back(url);
    return result(error);
}

bool RecordingWorkspaceBackend::openSettingsPane(const std::vector<std::string>& desktopIDs,
                                                 QVError* error) {
    std::lock_guard guard(lock_);
    panes_.push_back(desktopIDs);
    return result(error);
}

bool RecordingWorkspaceBackend::requestRestart(QVError* error) {
    std::lock_guard guard(lock_);
    ++restarts_;
    return result(error);
}

void RecordingWorkspaceBackend::setBadgeLabel(const std::optional<std::string>& label) {
    std::lock_guard guard(lock_);
    badges_.push_back(label);
}

std::optional<std::string> RecordingWorkspaceBackend::badgeLabel() const {
    std::lock_guard guard(lock_);
    return badges_.empty() ? std::nullopt : badges_.back();
}

std::vector<std::string> RecordingWorkspaceBackend::openedURLs() const {
    std::lock_guard guard(lock_);
    return urls_;
}

std::vector<std::vector<std::string>> RecordingWorkspaceBackend::openedSettingsPanes() const {
    std::lock_guard guard(lock_);
    return panes_;
}

int RecordingWorkspaceBackend::restartRequests() const {
    std::lock_guard guard(lock_);
    return restarts_;
}

std::vector<std::optional<std::string>> RecordingWorkspaceBackend::badgeHistory() const {
    std::lock_guard guard(lock_);
    return badges_;
}

void RecordingWorkspaceBackend::clear() {
    std::lock_guard guard(lock_);
    urls_.clear();
    panes_.clear();
    restarts_ = 0;
    badges_.clear();
}

void RecordingWorkspaceBackend::setFails(bool fails) {
    std::lock_guard guard(lock_);
    fails_ = fails;
}

}  // namespace Platform::Workspace
