#include "NSApplication+Relaunch.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Kit/Application.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <Platform/Base/ErrnoText.h>

extern char** environ;

bool QVStartDetachedAfterDelay(const std::filesystem::path& program, float delaySeconds, QVError* error) {
    // Everything the children need is prepared here: after fork only async-signal-safe calls.
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    double delay = std::isfinite(delaySeconds) && delaySeconds > 0 ? delaySeconds : 0;
    if (delay > 3600) delay = 3600;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(delay);
    wait.tv_nsec = static_cast<long>((delay - static_cast<double>(wait.tv_sec)) * 1e9);

    const pid_t child = fork();
    if (child < 0) {
        QVSetError(error, "QVRelaunch", errno, QVErrnoText(errno));
        return false;
    }
    if (child == 0) {
        // The middle process starts the waiter in a session of its own and leaves at once, so
        // the waiter is nobody's child here and outlives this process.
        setsid();
        const pid_t waiter = fork();
        if (waiter != 0) _exit(waiter < 0 ? 1 : 0);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        execve(argv[0], argv, environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QVSetError(error, "QVRelaunch", 1, "could not start the waiting process");
        return false;
    }
    return true;
}

void QVStartDetachedAfterDelayInBackground(const std::filesystem::path& program, float delaySeconds,
                                           std::function<void(bool started, const QVError& error)> completion) {
    // Kept for the process's life: a relaunch may be under way while the program ends.
    static auto* queue = new std::shared_ptr<Platform::SerialQueue>(Platform::SerialQueue::create("QVRelaunch"));
    (*queue)->async([program, delaySeconds, completion = std::move(completion)] {
        QVError error;
        const bool started = QVStartDetachedAfterDelay(program, delaySeconds, &error);
        Platform::RunLoop::main().post([completion, started, error] { completion(started, error); });
    });
}

void relaunchAfterDelay(float delaySeconds) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        QVLogError("Relaunch failed: %@", ec.message());
        return;
    }
    QVStartDetachedAfterDelayInBackground(program, delaySeconds, [](bool started, const QVError& error) {
        if (!started) {
            QVLogError("Relaunch failed: %@", error.description);
            return;
        }
        if (auto* application = Platform::Kit::Application::shared()) application->terminate();
    });
}
