#pragma once
// The driver programs a test left running: this user's processes running the driver's program
// from under folder with "-display <display>" on their command line, found in /proc.
// Header-only.
#include <Platform/Device/JXDriverProcess.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<pid_t> jxDriverProgramsOn(const std::string& display, const std::filesystem::path& folder) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
        if (!JXIsDriverProgram(pid)) continue;
        std::error_code unreadable;
        const std::string executable = std::filesystem::read_symlink(entry->path() / "exe", unreadable).string();
        if (unreadable || !executable.starts_with(folder.string() + "/")) continue;
        std::ifstream in(entry->path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(std::string("-display") + '\0' + display + '\0') != std::string::npos) found.push_back(pid);
    }
    return found;
}

// Kills a process when it goes, through a pidfd opened at once (so never another that took its
// pid over): a test that fails half-way leaves no driver program behind.
class JXProcessGuard {
public:
    explicit JXProcessGuard(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~JXProcessGuard() {
        if (fd_ < 0) return;
        ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
        ::close(fd_);
    }
    JXProcessGuard(const JXProcessGuard&) = delete;
    JXProcessGuard& operator=(const JXProcessGuard&) = delete;

private:
    int fd_;
};
