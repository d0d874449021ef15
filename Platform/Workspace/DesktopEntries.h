#pragma once
// Desktop entries (.desktop files under $XDG_DATA_HOME and $XDG_DATA_DIRS) through GIO: matching a
// window's process to its entry, reading an entry, launching one (GIO spawns the program or
// activates it over D-Bus; never a shell), the dock's pinned list and the file manager. Package
// versions come from dpkg-query, run directly with the path as one argument. Any thread.
#include <Platform/Base/QVError.h>
#include <Platform/Workspace/Applications.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Platform::Workspace {

// What a top-level window says about its program (each part may be missing).
struct WindowFacts {
    unsigned long window = 0;
    pid_t processIdentifier = 0;   // _NET_WM_PID
    std::string wmInstance;        // WM_CLASS, first string
    std::string wmClass;           // WM_CLASS, second string
    std::string gtkApplicationID;  // _GTK_APPLICATION_ID
    bool operator==(const WindowFacts&) const = default;
};

// The window's application: the desktop entry whose ID is the application id, else the one whose
// StartupWMClass is the window's class (or instance), else the one whose ID is the class (or
// instance), else the one whose Exec program is /proc/<pid>/exe; unmatched, a bare executable.
// Without a process identifier and without a match: none.
std::optional<Application> applicationForWindow(const WindowFacts& facts);
// The entry at path (a .desktop file); none when GIO cannot read it.
std::optional<Application> applicationForDesktopFile(const std::string& path);
// The entry of a desktop ID ("org.gnome.Nautilus.desktop"); none when unknown.
std::optional<Application> applicationForDesktopID(const std::string& desktopID);
bool launchDesktopFile(const std::string& path, QVError* error);
// GSettings org.gnome.shell favorite-apps as entry paths (unknown IDs skipped); none without the schema.
std::vector<std::string> favoriteApplicationPaths();
// The entry of the default handler of "inode/directory".
std::optional<std::string> fileManagerDesktopPath();
// The version of the Debian package that owns path; none without dpkg or an owner. Runs the
// package tool twice and may take seconds: callers on the main thread use applicationVersion().
std::optional<std::string> debianPackageVersionOfPath(const std::string& path);

}  // namespace Platform::Workspace
