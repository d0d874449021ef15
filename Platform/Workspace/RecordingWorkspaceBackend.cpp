#include "RecordingWorkspaceBackend.h"

namespace Platform::Workspace {

bool RecordingWorkspaceBackend::openURL(const std::string& url, QVError* error) {
    std::lock_guard guard(lock_);
    urls_.push_back(url);
    if (fails_) QVSetError(error, "RecordingWorkspaceBackend", 1, "Opening is switched off");
    return !fails_;
}

std::vector<std::string> RecordingWorkspaceBackend::openedURLs() const {
    std::lock_guard guard(lock_);
    return urls_;
}

void RecordingWorkspaceBackend::clear() {
    std::lock_guard guard(lock_);
    urls_.clear();
}

void RecordingWorkspaceBackend::setFails(bool fails) {
    std::lock_guard guard(lock_);
    fails_ = fails;
}

}  // namespace Platform::Workspace
