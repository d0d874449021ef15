// jx-kextutil: loads the display driver of the simulated system. Starts "<path>/NexelView"
// detached on the X server and waits until its marker is up.
//
//   jx-kextutil [-display :N] <path to NexelView.kext>
//
// Exits 0 once the driver runs (at once when it already does), 27 while the policy blocks the
// driver, 4 while a restart is pending, 1 on any other failure.
#include <Platform/Device/JXDriverProcess.h>
#include <Platform/Device/JXKextPolicy.h>
#include "JXToolSupport.h"
#include <Platform/PropertyList/PlistValue.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A slow start on a loaded machine is still a start; a driver that ends is seen at once.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);

bool markerAlive(const JXStateStore& store) { return JXMarkedDriverProgram(store) != 0; }

// Starts program detached (its own session, reparented away from us, holding none of our
// descriptors but the standard ones on /dev/null); its pid, or -1 when it could not start. Two
// loads at once may both start one: the driver itself refuses to run beside a live one.
pid_t startDetached(const std::string& program, const std::string& displayName) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (child == 0) {
        setsid();
        const pid_t started = fork();
        if (started != 0) {
            // The middle process tells the program's pid and ends.
            const bool told = write(report[1], &started, sizeof started) == ssize_t(sizeof started);
            _exit(started > 0 && told ? 0 : 1);
        }
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        closefrom(STDERR_FILENO + 1);
        execl(program.c_str(), program.c_str(), "-display", displayName.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    ssize_t got = 0;
    do got = read(report[0], &started, sizeof started);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == ssize_t(sizeof started) ? started : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string displayName = jxTakeDisplayArgument(args);
    if (args.size() != 1) {
        std::fputs("usage: jx-kextutil [-display :N] <path to NexelView.kext>\n", stderr);
        return 1;
    }
    const std::filesystem::path bundle(args[0]);
    const auto info = Platform::Plist::readFile(bundle / "Info.plist");
    const auto* dictionary = info ? info->dictionary() : nullptr;
    const auto identifier = dictionary && dictionary->count("CFBundleIdentifier") ? dictionary->at("CFBundleIdentifier").string()
                                                                                  : nullptr;
    if (!identifier) {
        std::fprintf(stderr, "jx-kextutil: %s has no readable Info.plist with a bundle identifier\n", bundle.c_str());
        return 1;
    }
    switch (JXKextPolicyCheck(JXKextPolicyDatabasePath(), *identifier)) {
    case JXKextPolicyVerdict::Blocked:
        std::fprintf(stderr, "jx-kextutil: the system policy blocks %s\n", identifier->c_str());
        return 27;
    case JXKextPolicyVerdict::RestartPending:
        std::fputs("jx-kextutil: the system must restart before the driver can load\n", stderr);
        return 4;
    case JXKextPolicyVerdict::Unreadable:
        std::fputs("jx-kextutil: the system policy could not be read\n", stderr);
        return 1;
    case JXKextPolicyVerdict::Allowed:
        break;
    }
    const std::filesystem::path program = bundle / "NexelView";
    struct stat st {};
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "jx-kextutil: %s is not an executable file\n", program.c_str());
        return 1;
    }
    auto store = jxOpenStore("jx-kextutil", displayName);
    if (!store) return 1;
    if (markerAlive(*store)) return 0;
    const pid_t started = startDetached(program.string(), store->displayName());
    if (started <= 0) {
        std::fprintf(stderr, "jx-kextutil: could not start %s\n", program.c_str());
        return 1;
    }
    // Pinned at once: the program is not our child, so its pid is not held for us. Without a
    // pidfd (an old kernel) the wait below only sleeps.
    const JXPinnedProcess driver(started);
    bool ended = driver.gone();
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // A driver that found another one running ends at once, with that one's marker up.
    while (!markerAlive(*store)) {
        if (ended) {
            std::fputs("jx-kextutil: the driver ended before it came up\n", stderr);
            return 1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fputs("jx-kextutil: the driver did not come up\n", stderr);
            return 1;
        }
        ended = driver.waitEnded(kPoll);
    }
    return 0;
}
