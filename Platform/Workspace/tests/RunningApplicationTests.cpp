// Running programs by bundle identifier: copies of a program with a bundle beside them are found
// by identifier and ended through a pidfd; this process and a program replaced since it was
// found are never signalled.
#include <Platform/Workspace/RunningApplication.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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
    explicit Child(const std::filesystem::path& executable) {
        pid = ::fork();
        if (pid == 0) {
            ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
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
