#pragma once
// Production back end: GIO's default application for the URL's scheme and the desktop entries of
// settings panes, launched by GIO itself (a process spawned with the URL as one argument, or D-Bus
// activation), never through a shell; restarts through logind's Reboot on the system bus.
#include "../Workspace.h"

#include <mutex>

namespace Platform::Workspace {

class GioWorkspaceBackend final : public WorkspaceBackend {
public:
    bool openURL(const std::string& url, QVError* error) override;
    bool openSettingsPane(const std::vector<std::string>& desktopIDs, QVError* error) override;
    bool requestRestart(QVError* error) override;
    // Kept and logged until a window layer shows it.
    void setBadgeLabel(const std::optional<std::string>& label) override;
    std::optional<std::string> badgeLabel() const override;

private:
    mutable std::mutex lock_;
    std::optional<std::string> badge_;
};

}  // namespace Platform::Workspace
