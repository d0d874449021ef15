#pragma once
// What the UI benchmarks read of processes: a process's CPU seconds, this process's child of a
// given name (its Xvfb), and the exact CPU of a quiet window, from /proc.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>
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

// Time on CPU (ns) and slices run, summed over this process's threads other than the caller, from
// each thread's schedstat.
struct ThreadsRun {
    uint64_t ns = 0;
    uint64_t slices = 0;
};
inline ThreadsRun otherThreadsRun() {
    ThreadsRun run;
    const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0, waited = 0, slices = 0;
        if (in >> ns >> waited >> slices) {
            run.ns += ns;
            run.slices += slices;
        }
    }
    return run;
}

// The exact CPU the rest of the process uses in a window that opens lead from now and lasts
// window, read by a thread that wakes only at the two edges. The caller keeps waiting past the
// window's end, so the wake that ends its own wait, and what the kernel charges for it, fall
// outside. Threads that end inside the window take their time with them.
inline std::future<ThreadsRun> observeQuietWindow(std::chrono::milliseconds lead, std::chrono::milliseconds window) {
    return std::async(std::launch::async, [lead, window] {
        std::this_thread::sleep_for(lead);
        const ThreadsRun start = otherThreadsRun();
        std::this_thread::sleep_for(window);
        const ThreadsRun end = otherThreadsRun();
        return ThreadsRun{end.ns - std::min(end.ns, start.ns), end.slices - std::min(end.slices, start.slices)};
    });
}

// Exact CPU seconds of another process: the run time of each of its threads, from schedstat.
inline double processRunSeconds(pid_t pid) {
    uint64_t ns = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t run = 0;
        if (in >> run) ns += run;
    }
    return static_cast<double>(ns) / 1e9;
}

// This process's CPU time, exact (getrusage's times are tick samples rescaled at each read).
inline double thisProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
