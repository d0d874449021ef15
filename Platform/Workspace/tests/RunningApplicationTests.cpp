// Running programs by bundle identifier: copies of a program with a bundle beside them are found
// by identifier and ended through a pidfd; this process and a program replaced since it was
// found are never signalled.
#include <Platform/Workspace/RunningApplication.h>

#include <QVTestSupport/StartedProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using Platform::Workspace::RunningApplication;

namespace {

std::string infoPlist(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n";
}

// A copy of sleep(1) named `name` in its own folder, with "<name>.bundle" of that identifier.
std::filesystem::path installProgram(const TempFolder& folder, const std::string& name, const std::string& identifier) {
    const auto executable = folder.path() / name / name;
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file("/bin/sleep", executable);
    folder.write(std::filesystem::path(name) / (name + ".bundle") / "Info.plist", infoPlist(identifier));
    return executable;
}

struct Child {
    pid_t pid = -1;
    // Started with this process's environment, or with only `display` as DISPLAY (none when empty).
    explicit Child(const std::filesystem::path& executable, const std::optional<std::string>& display = std::nullopt) {
        const std::string entry = "DISPLAY=" + display.value_or("");
        char* environment[] = {const_cast<char*>(entry.c_str()), nullptr};
        pid = ::fork();
        if (pid == 0) {
            if (display) {
                if (display->empty()) environment[0] = nullptr;
                ::execle(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr), environment);
            } else {
                ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }
    // Whether it was still running; it is ended and reaped either way.
    bool wasRunning() {
        const bool running = ::waitpid(pid, nullptr, WNOHANG) == 0;
        if (running) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
        return running;
    }
    int waitForEnd() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Waits (by polling /proc, in real time: another process starts) until `count` are found.
std::vector<RunningApplication> waitForCount(const std::string& identifier, size_t count) {
    for (int i = 0; i < 2000; ++i) {
        auto found = RunningApplication::runningApplicationsWithBundleIdentifier(identifier);
        if (found.size() == count) return found;
        ::usleep(5000);
    }
    return RunningApplication::runningApplicationsWithBundleIdentifier(identifier);
}

}  // namespace

// Each test names its programs apart: CTest runs the tests of one program side by side, and the
// search covers every process of this user.
TEST(RunningApplication, FindsEveryCopyByIdentifierAndEndsItThroughAPidfd) {
    TempFolder folder;
    const auto first = installProgram(folder, "peer", "com.example.peer");
    const auto other = installProgram(folder, "other", "com.example.other");
    Child a(first), b(first), c(other);

    const auto found = waitForCount("com.example.peer", 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].processIdentifier(), std::min(a.pid, b.pid));
    EXPECT_EQ(found[1].processIdentifier(), std::max(a.pid, b.pid));
    EXPECT_EQ(found[0].executablePath(), first);
    EXPECT_EQ(found[0].bundleIdentifier(), "com.example.peer");
    EXPECT_TRUE(RunningApplication::runningApplicationsWithBundleIdentifier("").empty());

    for (const auto& app : found) EXPECT_TRUE(app.forceTerminate());
    EXPECT_EQ(a.waitForEnd(), SIGKILL);
    EXPECT_EQ(b.waitForEnd(), SIGKILL);
    // The other program was neither found nor touched.
    EXPECT_EQ(waitForCount("com.example.other", 1).size(), 1u);
    EXPECT_TRUE(c.wasRunning());
}

TEST(RunningApplication, NeverEndsThisProcessNorAProgramThatIsGoneOrReplaced) {
    const RunningApplication self(::getpid(), "/proc/self/exe", "com.example.self");
    EXPECT_FALSE(self.forceTerminate());

    TempFolder folder;
    const auto peer = installProgram(folder, "peer", "com.example.lone-peer");
    Child child(peer);
    ASSERT_EQ(waitForCount("com.example.lone-peer", 1).size(), 1u);
    // Found as another program: the process behind the identifier is not the one named.
    const RunningApplication replaced(child.pid, folder.path() / "elsewhere" / "peer", "com.example.lone-peer");
    EXPECT_FALSE(replaced.forceTerminate());
    const pid_t endedPid = child.pid;
    EXPECT_TRUE(child.wasRunning());
    // Ended and reaped.
    const RunningApplication gone(endedPid, peer, "com.example.lone-peer");
    EXPECT_FALSE(gone.forceTerminate());
}

// Only programs on this process's X display are this session's: the screen number and a "unix"
// host name the same display; another display, or none, is another session of the user.
TEST(RunningApplication, FindsOnlyTheCopiesOnThisSessionsDisplay) {
    const ScopedEnv display("DISPLAY", ":4242.0");

    TempFolder folder;
    const auto peer = installProgram(folder, "peer", "com.example.session-peer");
    const struct {
        const char* display;
        bool sameSession;
    } cases[] = {{":4242", true}, {":4242.0", true}, {"unix:4242.1", true},
                 {":4243", false}, {":42420", false}, {"other:4242", false}, {"", false}};
    std::vector<std::unique_ptr<Child>> children;
    std::vector<pid_t> expected;
    for (const auto& c : cases) {
        children.push_back(std::make_unique<Child>(peer, std::string(c.display)));
        if (c.sameSession) expected.push_back(children.back()->pid);
    }
    std::sort(expected.begin(), expected.end());
    // Once every child runs the program, one search sees them all.
    for (size_t i = 0; i < children.size(); ++i)
        ASSERT_TRUE(waitUntilRunning(children[i]->pid, peer, *cases[i].display != '\0'));
    const auto found = RunningApplication::runningApplicationsWithBundleIdentifier("com.example.session-peer");
    std::vector<pid_t> pids;
    for (const auto& app : found) pids.push_back(app.processIdentifier());
    EXPECT_EQ(pids, expected);
    for (auto& child : children) EXPECT_TRUE(child->wasRunning());
}
