#pragma once
// Waiting for a child to run its program. /proc shows a process's new executable a moment before
// the arguments and environment it was started with: a test that reads those waits for both.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Whether the process runs executable (its real path) with a non-empty environment, or with none
// when withEnvironment is false; polled in real time for up to 10 s, since another process starts.
inline bool waitUntilRunning(pid_t pid, const std::filesystem::path& executable, bool withEnvironment = true) {
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid);
    const auto running = [&] {
        std::error_code error;
        if (std::filesystem::read_symlink(folder / "exe", error) != std::filesystem::canonical(executable, error)) return false;
        if (!withEnvironment) return true;
        std::ifstream in(folder / "environ", std::ios::binary);
        return in && in.peek() != std::ifstream::traits_type::eof();
    };
    for (int i = 0; i < 2000; ++i) {
        if (running()) return true;
        ::usleep(5000);
    }
    return running();
}
