#pragma once
// Test back end of the applications part: a scripted list of running applications and desktop
// entries, versions by path (each read counted), and recorded launches; nothing is started.
// activate(), launch notices and termination post the workspace's notifications as the desktop
// back end does. Thread-safe.
#include <Platform/Workspace/Applications.h>

#include <map>
#include <mutex>

namespace Platform::Workspace {

class RecordingApplicationsBackend final : public ApplicationsBackend {
public:
    std::vector<Application> runningApplications() override;
    std::optional<std::string> versionOfApplicationAtPath(const std::string& path) override;
    std::optional<Application> applicationAtPath(const std::string& path) override;
    bool launchApplicationAtPath(const std::string& path, QVError* error) override;
    std::vector<std::string> pinnedApplicationPaths() override;
    std::optional<std::string> fileManagerPath() override;

    void setRunningApplications(std::vector<Application> applications);
    // Marks the application active (others not), adds it to the running list when missing, and
    // posts the activation notice.
    void activate(const Application& application);
    // Adds to the running list and posts the launch notice; removes and posts the termination notice.
    void didLaunch(const Application& application);
    void didTerminate(pid_t processIdentifier);

    // Desktop entries known by path (pid and active ignored).
    void setDesktopEntries(std::vector<Application> entries);
    void setVersion(const std::string& path, std::optional<std::string> version);
    // How often the version of path was asked for.
    int versionReads(const std::string& path) const;
    void setPinnedApplicationPaths(std::vector<std::string> paths);
    void setFileManagerPath(std::optional<std::string> path);
    // Paths asked to launch, in order.
    std::vector<std::string> launchedPaths() const;

private:
    mutable std::mutex lock_;
    std::vector<Application> running_;
    std::map<std::string, Application> entries_;
    std::map<std::string, std::optional<std::string>> versions_;
    std::map<std::string, int> versionReads_;
    std::vector<std::string> pinned_;
    std::optional<std::string> fileManager_;
    std::vector<std::string> launched_;
};

}  // namespace Platform::Workspace
