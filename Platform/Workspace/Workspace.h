#pragma once
// The desktop's services: opening URLs with their handlers, opening a settings pane, asking for a
// restart of the computer, and the program's badge label. The production back end asks GIO for
// the handlers and launches them directly (never through a shell) and asks logind for a restart;
// tests install a RecordingWorkspaceBackend. Every function may be called from any thread.
#include <Platform/Base/QVError.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Workspace {

class WorkspaceBackend {
public:
    WorkspaceBackend() = default;
    virtual ~WorkspaceBackend() = default;
    WorkspaceBackend(const WorkspaceBackend&) = delete;
    WorkspaceBackend& operator=(const WorkspaceBackend&) = delete;
    // Hands the URL to its default handler; false with an error when there is none or it fails.
    virtual bool openURL(const std::string& url, QVError* error) = 0;
    // Launches the first installed of the desktop entries (IDs such as
    // "gnome-display-panel.desktop"); false with an error, and a log line, when none is installed.
    virtual bool openSettingsPane(const std::vector<std::string>& desktopIDs, QVError* error) = 0;
    // Asks the login manager to restart the computer, letting it ask the user for authorisation;
    // false with an error when it refuses or cannot be reached.
    virtual bool requestRestart(QVError* error) = 0;
    // The program's badge ("1", "!"), or none to clear it.
    virtual void setBadgeLabel(const std::optional<std::string>& label) = 0;
    virtual std::optional<std::string> badgeLabel() const = 0;
};

// Replaces the process's back end; null returns to the default (GIO) one.
void setBackend(std::shared_ptr<WorkspaceBackend> backend);
// The back end in use; the default is made on first use.
std::shared_ptr<WorkspaceBackend> backend();

// Shorthand for backend()->openURL().
bool openURL(std::string_view url, QVError* error = nullptr);
// Shorthands for the back end's other services.
bool openSettingsPane(const std::vector<std::string>& desktopIDs, QVError* error = nullptr);
bool requestRestart(QVError* error = nullptr);
void setBadgeLabel(const std::optional<std::string>& label);
std::optional<std::string> badgeLabel();

// Whoever shows the badge (the program's tray icon) hears of each change made through
// setBadgeLabel(), on the thread that made it, after the back end has it. Returns a token for
// removeBadgeObserver(); an observer removed from another thread may still run once.
using BadgeObserver = std::function<void(const std::optional<std::string>& label)>;
int addBadgeObserver(BadgeObserver observer);
void removeBadgeObserver(int token);

}  // namespace Platform::Workspace
