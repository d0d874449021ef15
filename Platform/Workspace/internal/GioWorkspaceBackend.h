#pragma once
// Production back end: GIO's default application for the URL's scheme, launched by GIO itself
// (a process spawned with the URL as one argument, or D-Bus activation), never through a shell.
#include "../Workspace.h"

namespace Platform::Workspace {

class GioWorkspaceBackend final : public WorkspaceBackend {
public:
    bool openURL(const std::string& url, QVError* error) override;
};

}  // namespace Platform::Workspace
