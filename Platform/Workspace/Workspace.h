#pragma once
// Opening URLs with the desktop's handlers. The production back end asks GIO for the default
// handler of the URL's scheme and launches it directly (never through a shell); tests install a
// RecordingWorkspaceBackend. Every function may be called from any thread.
#include <Platform/Base/QVError.h>

#include <memory>
#include <string>
#include <string_view>

namespace Platform::Workspace {

class WorkspaceBackend {
public:
    WorkspaceBackend() = default;
    virtual ~WorkspaceBackend() = default;
    WorkspaceBackend(const WorkspaceBackend&) = delete;
    WorkspaceBackend& operator=(const WorkspaceBackend&) = delete;
    // Hands the URL to its default handler; false with an error when there is none or it fails.
    virtual bool openURL(const std::string& url, QVError* error) = 0;
};

// Replaces the process's back end; null returns to the default (GIO) one.
void setBackend(std::shared_ptr<WorkspaceBackend> backend);
// The back end in use; the default is made on first use.
std::shared_ptr<WorkspaceBackend> backend();

// Shorthand for backend()->openURL().
bool openURL(std::string_view url, QVError* error = nullptr);

}  // namespace Platform::Workspace
