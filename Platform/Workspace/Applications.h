#pragma once
// Running applications, the frontmost one, and launching: the desktop's applications as the Mac
// side of the system sees them. An application is a desktop entry (a .desktop file) matched to a
// window's process, or, unmatched, a bare executable.
//
// The production back end (DesktopApplicationsBackend) follows the EWMH window manager's active
// window over an X connection of its own and matches windows to desktop entries with GIO; tests
// install a RecordingApplicationsBackend. Activation, launch and termination are posted on
// notificationCenter() on the main thread, with the Application as the user information.
// Every function may be called from any thread.
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/QVError.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Workspace {

struct Application {
    pid_t processIdentifier = 0;  // 0: not running
    // The desktop ID without ".desktop" ("org.kde.krita"); empty for a bare executable.
    std::string bundleIdentifier;
    // The .desktop file, or for a bare executable the program behind /proc/<pid>/exe.
    std::string path;
    std::string localizedName;  // the entry's Name, or the executable's file name
    bool background = false;    // NoDisplay=true: not shown among the regular applications
    bool active = false;        // frontmost when the list was made
    bool isBareExecutable() const { return bundleIdentifier.empty(); }
    bool operator==(const Application&) const = default;
};

// Posted on notificationCenter(), on the main thread; userInfo holds an Application.
inline constexpr const char* kWorkspaceDidActivateApplicationNotification = "QVWorkspaceDidActivateApplicationNotification";
inline constexpr const char* kWorkspaceDidLaunchApplicationNotification = "QVWorkspaceDidLaunchApplicationNotification";
inline constexpr const char* kWorkspaceDidTerminateApplicationNotification = "QVWorkspaceDidTerminateApplicationNotification";

class ApplicationsBackend {
public:
    ApplicationsBackend() = default;
    virtual ~ApplicationsBackend() = default;
    ApplicationsBackend(const ApplicationsBackend&) = delete;
    ApplicationsBackend& operator=(const ApplicationsBackend&) = delete;

    // Running applications with windows, in the window manager's order; the frontmost one has
    // `active` set.
    virtual std::vector<Application> runningApplications() = 0;
    // The version of the software installed at path (the owning package's); none when unknown.
    // May take seconds (it runs the package tool): never called on the main thread, whose callers
    // go through applicationVersion() (ApplicationVersions.h).
    virtual std::optional<std::string> versionOfApplicationAtPath(const std::string& path) = 0;
    // The application described by the desktop entry at path (not running: pid 0); none when
    // path is no readable desktop entry.
    virtual std::optional<Application> applicationAtPath(const std::string& path) = 0;
    // Launches the desktop entry at path; false with an error when it cannot.
    virtual bool launchApplicationAtPath(const std::string& path, QVError* error) = 0;
    // The desktop's pinned applications (the dock's favourites), as desktop-entry paths in order.
    virtual std::vector<std::string> pinnedApplicationPaths() = 0;
    // The file manager: the desktop entry of the default handler of folders; none without one.
    virtual std::optional<std::string> fileManagerPath() = 0;
};

// Replaces the process's back end; null returns to the default one (made on next use). The
// versions known so far are forgotten.
void setApplicationsBackend(std::shared_ptr<ApplicationsBackend> backend);
std::shared_ptr<ApplicationsBackend> applicationsBackend();

// The workspace's own notification centre (never destroyed).
NotificationCenter& notificationCenter();
// Any thread: posts the notification on the main loop.
void postApplicationNotification(const std::string& name, const Application& application);

}  // namespace Platform::Workspace
