#pragma once
// Test back end: records every URL and settings pane it is asked to open, every restart asked for
// and every badge set; opens nothing, restarts nothing, and succeeds unless told to fail.
// Thread-safe.
#include <Platform/Workspace/Workspace.h>

#include <mutex>
#include <string>
#include <vector>

namespace Platform::Workspace {

class RecordingWorkspaceBackend final : public WorkspaceBackend {
public:
    bool openURL(const std::string& url, QVError* error) override;
    bool openSettingsPane(const std::vector<std::string>& desktopIDs, QVError* error) override;
    bool requestRestart(QVError* error) override;
    void setBadgeLabel(const std::optional<std::string>& label) override;
    std::optional<std::string> badgeLabel() const override;

    // The URLs asked for so far, in order (failed ones included).
    std::vector<std::string> openedURLs() const;
    // Each settings-pane request's list of desktop IDs, in order (failed ones included).
    std::vector<std::vector<std::string>> openedSettingsPanes() const;
    // How many restarts were asked for (failed ones included).
    int restartRequests() const;
    // Every label set, in order; none for a clear.
    std::vector<std::optional<std::string>> badgeHistory() const;
    void clear();
    // Later opening and restart calls fail with domain "RecordingWorkspaceBackend", code 1.
    void setFails(bool fails);

private:
    bool result(QVError* error) const;

    mutable std::mutex lock_;
    std::vector<std::string> urls_;
    std::vector<std::vector<std::string>> panes_;
    int restarts_ = 0;
    std::vector<std::optional<std::string>> badges_;
    bool fails_ = false;
};

}  // namespace Platform::Workspace
