#pragma once
// What the UI benchmarks read of processes: a process's CPU seconds and this process's child of a
// given name (its Xvfb), from /proc.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// CPU seconds of a process (utime + stime from /proc).
inline double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    const auto close = content.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoul(field);
        if (index == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's child named wanted; 0 when there is none.
inline pid_t childNamed(const std::string& wanted) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string content((std::istreambuf_iterator<char>(in)), {});
        const auto open = content.find('('), close = content.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (content.substr(open + 1, close - open - 1) != wanted) continue;
        std::istringstream rest(content.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == getpid()) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}
