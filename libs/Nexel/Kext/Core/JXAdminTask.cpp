#include "JXAdminTask.h"

#include <Platform/Device/JXFunctions.h>

#include <CorvexFoundation/QVFormat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Reads what the pipe has now, keeping at most the cap.
void drain(int fd, std::string& output) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        const size_t room = JXAdminTaskMaxOutputBytes - std::min(output.size(), JXAdminTaskMaxOutputBytes);
        output.append(buffer, std::min(size_t(n), room));
    }
}

}  // namespace

JXAdminTaskResult JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError(
    const std::string& launchPath, const std::vector<std::string>& arguments, const JXAuthorization&, int* exitCode,
    QVError* error) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launchPath.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QVSetError(error, "com.apple.NSTask.Admin", errno, QVStringWithFormat("Process error: %d", errno));
        return JXAdminTaskResult::resultWithSuccessOutputString(false, std::nullopt);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int status = posix_spawn(&pid, launchPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (status != 0) {
        close(fds[0]);
        const int code = int(int16_t(status & 0xFFFF));
        QVSetError(error, "com.apple.NSTask.Admin", code, QVStringWithFormat("Process error: %d", code));
        return JXAdminTaskResult::resultWithSuccessOutputString(false, std::nullopt);
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    int waitStatus = 0;
    for (;;) {
        drain(fds[0], output);  // keeps a chatty tool from blocking on a full pipe
        const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        JXRunLoopSleepFor(1.0 / 30);
    }
    // Non-blocking still: a detached grandchild may keep the pipe open.
    drain(fds[0], output);
    close(fds[0]);
    if (WIFEXITED(waitStatus)) {
        if (exitCode) *exitCode = WEXITSTATUS(waitStatus);
        return JXAdminTaskResult::resultWithSuccessOutputString(WEXITSTATUS(waitStatus) == 0, std::move(output));
    }
    QVSetError(error, "com.apple.NSTask.Admin", -1, "Process ended by a signal");
    return JXAdminTaskResult::resultWithSuccessOutputString(false, std::move(output));
}

JXAdminTaskRunner JXAdminTask::processRunner() {
    return [](const std::string& path, const std::vector<std::string>& arguments, int* exitCode, QVError* error) {
        return runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError(path, arguments, JXAuthorization{}, exitCode, error);
    };
}
