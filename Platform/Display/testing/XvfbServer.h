#pragma once
// A private X server for tests: Xvfb on a display number of its own choosing (-displayfd), not
// reset when its last client leaves (-noreset), stopped and reaped when the object goes.
// Header-only so that any test target can use it. Not thread-safe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern char** environ;

namespace Platform::Testing {

class XvfbServer {
public:
    // Whether an Xvfb program is on PATH.
    static bool available() {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::filesystem::path dir(std::string(rest.substr(0, colon)));
            if (!dir.empty() && access((dir / "Xvfb").c_str(), X_OK) == 0) return true;
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        return false;
    }

    // Starts the server with one screen of the given geometry and waits (up to timeout) until it
    // accepts connections; displayName() stays empty when it could not be started.
    explicit XvfbServer(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                        const char* screenGeometry = "1024x768x24") {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Servers started at once in different network namespaces can choose the same display
        // number (each finds its own abstract socket free); the one that then loses the lock file
        // exits. Started again, it chooses another.
        for (int attempt = 0; attempt < 5 && displayName_.empty(); ++attempt)
            if (!startOnce(deadline, screenGeometry)) break;
    }

    ~XvfbServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // A server that takes the signal just before it goes back to waiting for clients sleeps
        // on (up to ten minutes): it is killed once it has had a while to end.
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_ || (ended < 0 && errno != EINTR)) return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // How long a stopped server has to end before it is killed.
    static constexpr std::chrono::seconds kStopGrace{5};

    // The server's process, -1 when it did not start.
    pid_t pid() const { return pid_; }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<n>", or empty when the server did not start.
    const std::string& displayName() const { return displayName_; }

    // For a server kept to the end of the process (Qt ends the process when its connection
    // breaks, so such a server is never destroyed): a child watches a pipe this process holds
    // open and stops the server once the process is gone, however it ends. A server left behind
    // would also hold every descriptor the process inherited, such as a lock's.
    void endWithThisProcess() {
        int fds[2];
        if (pid_ <= 0 || pipe2(fds, O_CLOEXEC) != 0) return;
        const pid_t server = pid_;
        const pid_t watcher = fork();
        if (watcher == 0) {
            close(fds[1]);
            char byte = 0;
            while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            kill(server, SIGTERM);
            _exit(0);
        }
        close(fds[0]);  // the write end stays open for the process's life
        if (watcher < 0) close(fds[1]);
    }

private:
    // One start; false when there is no point in another (no server program, out of time).
    bool startOnce(std::chrono::steady_clock::time_point deadline, const char* screenGeometry) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        // The child sees the pipe's write end at this number, without close-on-exec.
        constexpr int kChildFd = 200;
        const std::string childFd = std::to_string(kChildFd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", childFd.c_str(), "-noreset", "-nolisten", "tcp",
                              "-screen", "0", screenGeometry, nullptr};
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return false;
        }
        // The server writes its display number and a newline once it is ready.
        std::string number;
        bool ended = false;  // the server closed the pipe without a number: it exited
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            const ssize_t got = read(fds[0], &c, 1);
            if (got == 0) ended = true;
            if (got != 1) break;
            if (c == '\n') {
                if (!number.empty()) displayName_ = ":" + number;
                break;
            }
            if (c < '0' || c > '9' || number.size() > 9) break;
            number += c;
        }
        close(fds[0]);
        if (!displayName_.empty() || !ended) return false;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    std::string displayName_;
};

}  // namespace Platform::Testing
