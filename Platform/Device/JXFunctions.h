#pragma once
// The framework's free functions: driver presence, run-loop sleeping, the launcher agent's
// installation, where the product is installed, the connector of the host, and the maker's
// programs that are running. Thread-safe unless noted.
#include <Platform/Base/QVError.h>

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// Whether the display driver runs (a flag of the shared device state, set by the driver side).
bool JXKextIsDriverLoaded();
// Runs the calling thread's run loop for the given seconds (on the shared clock).
void JXRunLoopSleepFor(double seconds);

// The launcher agent's identifier; its autostart entry is "<identifier>.desktop".
inline constexpr const char* JXLauncherAgentIdentifier = "com.nexelview.nexelkit.launcher";
// The agent's program, found beside the running program.
inline constexpr const char* JXLauncherAgentProgramName = "CorvexLauncher";

// Makes the launcher agent start at login: writes its XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) atomically when it is missing or differs,
// and records the running program's path and bundle identifier in the launcher preferences for
// the agent to launch. The agent is the program JXLauncherAgentProgramName beside the running
// program. False with *error when the agent is missing (an entry of ours left for it is removed)
// or the entry cannot be written.
bool JXLauncherInstallIfNeeded(QVError* error);
// The same for the program at programPath, its entry under configFolder/autostart.
bool JXLauncherInstall(const std::filesystem::path& programPath, const std::string& bundleIdentifier,
                       const std::filesystem::path& configFolder, QVError* error);
// The autostart entry's text for the agent at agentPath launching programPath; empty when a
// path cannot be written into an entry (it holds a control character).
std::string JXLauncherAutostartEntry(const std::filesystem::path& agentPath, const std::string& programPath,
                                     const std::string& bundleIdentifier);

// Whether the product's desktop entry (<bundle identifier>.desktop) lies in an XDG applications
// folder: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications.
bool JXIsNexelAppInApplicationFolder();

// How the host connects the device natively: 2 USB-C (the default), 1 mini DisplayPort; a
// setting of the launcher preferences.
int JXHostNativeIdentity();

// A running program of the maker's.
struct JXRunningApp {
    pid_t pid = 0;
    std::string name;
    std::string description() const { return name + " (" + std::to_string(pid) + ")"; }
};
// The maker's programs running now in this session (by process name; Platform/Base/Session.h),
// this process excepted. options: 0.
std::vector<JXRunningApp> JXCorvexAppsRunning(int options);
