#include "RunningApplication.h"

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Session.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Workspace {

namespace {

namespace fs = std::filesystem;

// The executable of a process of this user; none for another user's process, a kernel thread,
// an executable that was deleted or replaced, or a process that is gone.
std::optional<fs::path> executableOfOwnProcess(pid_t pid) {
    const fs::path folder = fs::path("/proc") / std::to_string(pid);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
    std::error_code error;
    fs::path executable = fs::read_symlink(folder / "exe", error);
    if (error || executable.empty() || !executable.is_absolute()) return std::nullopt;
    const std::string text = executable.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() >= kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return std::nullopt;
    return executable;
}

std::string bundleIdentifierBeside(const fs::path& executable) {
    const fs::path bundlePath = executable.parent_path() / (executable.filename().string() + ".bundle");
    std::error_code error;
    if (!fs::is_directory(bundlePath, error)) return {};
    const auto bundle = Platform::Bundle::bundleWithPath(bundlePath);
    return bundle ? bundle->bundleIdentifier() : std::string();
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

std::vector<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
    std::vector<RunningApplication> found;
    if (bundleIdentifier.empty()) return found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        pid_t pid = 0;
        const auto [rest, status] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (status != std::errc() || rest != name.data() + name.size() || pid <= 0) continue;
        const auto executable = executableOfOwnProcess(pid);
        if (!executable) continue;
        std::string identifier = bundleIdentifierBeside(*executable);
        if (identifier != bundleIdentifier) continue;
        if (!Platform::processIsInThisSession(pid)) continue;
        found.emplace_back(pid, *executable, std::move(identifier));
    }
    std::sort(found.begin(), found.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.processIdentifier_ < b.processIdentifier_; });
    return found;
}

bool RunningApplication::forceTerminate() const {
    if (processIdentifier_ <= 0 || processIdentifier_ == ::getpid()) return false;
    const int pidfd = pidfdOpen(processIdentifier_);
    if (pidfd < 0) return false;
    // The pidfd pins the process it was opened on: when /proc still shows the program found, the
    // pidfd's process is that program, not one that took over a reused identifier.
    const auto executable = executableOfOwnProcess(processIdentifier_);
    const bool same = executable && *executable == executablePath_;
    const bool sent = same && pidfdSendSignal(pidfd, SIGKILL) == 0;
    ::close(pidfd);
    return sent;
}

}  // namespace Platform::Workspace
