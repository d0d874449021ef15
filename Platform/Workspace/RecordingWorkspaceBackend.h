#pragma once
// Test back end: records every URL it is asked to open, opens nothing, and succeeds unless told
// to fail. Thread-safe.
#include <Platform/Workspace/Workspace.h>

#include <mutex>
#include <string>
#include <vector>

namespace Platform::Workspace {

class RecordingWorkspaceBackend final : public WorkspaceBackend {
public:
    bool openURL(const std::string& url, QVError* error) override;

    // The URLs asked for so far, in order (failed ones included).
    std::vector<std::string> openedURLs() const;
    void clear();
    // Later calls fail with this error's domain "RecordingWorkspaceBackend", code 1.
    void setFails(bool fails);

private:
    mutable std::mutex lock_;
    std::vector<std::string> urls_;
    bool fails_ = false;
};

}  // namespace Platform::Workspace
