#pragma once
// Production back end of the applications part: the X window manager's windows (X11WindowWatcher)
// matched to desktop entries (DesktopEntries). The watcher's thread resolves each change and keeps
// the running list; a new frontmost application, and applications appearing in or leaving the
// client list, are posted as the workspace's notifications on the main loop. Without a display
// there are no running applications. Thread-safe.
#include <Platform/Workspace/Applications.h>
#include <Platform/Workspace/X11WindowWatcher.h>

#include <map>
#include <mutex>

namespace Platform::Workspace {

class DesktopApplicationsBackend final : public ApplicationsBackend {
public:
    // Watches displayName ($DISPLAY when empty).
    static std::shared_ptr<DesktopApplicationsBackend> make(const std::string& displayName = {});
    ~DesktopApplicationsBackend() override;

    std::vector<Application> runningApplications() override;
    std::optional<std::string> versionOfApplicationAtPath(const std::string& path) override;
    std::optional<Application> applicationAtPath(const std::string& path) override;
    bool launchApplicationAtPath(const std::string& path, QVError* error) override;
    std::vector<std::string> pinnedApplicationPaths() override;
    std::optional<std::string> fileManagerPath() override;

private:
    struct Passkey {};

public:
    explicit DesktopApplicationsBackend(Passkey) {}

private:
    void windowsDidChange(const WindowList& list);

    std::mutex lock_;
    std::vector<Application> running_;
    std::optional<Application> active_;
    std::unique_ptr<X11WindowWatcher> watcher_;
};

}  // namespace Platform::Workspace
