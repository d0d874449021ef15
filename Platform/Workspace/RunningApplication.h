#pragma once
// Running programs found by bundle identifier, and their forced termination.
//
// A running program is a process of this user's session (Platform/Base/Session.h: this user, this
// X display) whose executable has a "<name>.bundle" folder beside it (name: the executable's file
// name) with that identifier in its Info.plist: the same rule that finds the main bundle. A copy
// on another display, another session of the user, is neither found nor ended from this one.
// Found by reading /proc; a process that ends while being read is passed over. Termination goes
// through a pidfd opened on the process and checked against what was found, so a process
// identifier reused in between is never signalled; this process is never terminated. Any thread.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Workspace {

class RunningApplication {
public:
    RunningApplication(pid_t processIdentifier, std::filesystem::path executablePath, std::string bundleIdentifier)
        : processIdentifier_(processIdentifier),
          executablePath_(std::move(executablePath)),
          bundleIdentifier_(std::move(bundleIdentifier)) {}

    // This session's running programs with that bundle identifier (this process included when it
    // matches), in process-identifier order. Empty for an empty identifier.
    static std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier);

    pid_t processIdentifier() const { return processIdentifier_; }
    const std::filesystem::path& executablePath() const { return executablePath_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    // Sends SIGKILL through a pidfd once the process behind it is still the one found (same
    // executable, same user). False, and nothing sent, for this process, a process that has
    // ended, or one that is no longer the program found.
    bool forceTerminate() const;

private:
    pid_t processIdentifier_;
    std::filesystem::path executablePath_;
    std::string bundleIdentifier_;
};

}  // namespace Platform::Workspace
