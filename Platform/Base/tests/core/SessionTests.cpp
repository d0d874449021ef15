// Sessions: a process belongs to this one when it is this user's and was started on the same X
// display, whatever screen of it.
#include <Platform/Base/Session.h>

#include <QVTestSupport/StartedProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Session, DisplayNamesWithoutTheirScreen) {
    const struct {
        const char* name;
        const char* display;
    } cases[] = {{":1", ":1"},           {":1.0", ":1"},         {"unix:1.2", ":1"},
                 {"host:10.0", "host:10"}, {"host:10", "host:10"}, {":12", ":12"},
                 {"", ""},               {"nocolon", "nocolon"}, {"[::1]:3.1", "[::1]:3"}};
    for (const auto& c : cases) EXPECT_EQ(Platform::displayWithoutScreen(c.name), c.display) << c.name;
}

// sleep(1) started with only DISPLAY=display in its environment (nothing when none), once it runs.
pid_t startSleep(const std::optional<std::string>& display) {
    const std::string entry = "DISPLAY=" + display.value_or("");
    char* environment[] = {display ? const_cast<char*>(entry.c_str()) : nullptr, nullptr};
    const char* argv[] = {"sleep", "60", nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char* const*>(argv), environment) != 0) return -1;
    return waitUntilRunning(pid, "/bin/sleep", display.has_value()) ? pid : -1;
}

TEST(Session, AProcessIsThisSessionsWhenStartedOnThisDisplay) {
    const ScopedEnv display("DISPLAY", ":4242.0");
    EXPECT_TRUE(Platform::processIsInThisSession(::getpid()));

    const struct {
        std::optional<std::string> display;
        bool same;
    } cases[] = {{":4242", true}, {"unix:4242.1", true}, {":4243", false}, {"", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        const pid_t pid = startSleep(c.display);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Platform::processIsInThisSession(pid), c.same) << c.display.value_or("(none)");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Gone: no session's.
        EXPECT_FALSE(Platform::processIsInThisSession(pid));
    }
}

// The same display name in another network namespace names another X server (a container's or a
// sandbox's own): that process is another session's.
TEST(Session, AProcessInAnotherNetworkNamespaceIsAnotherSessions) {
    const ScopedEnv display("DISPLAY", ":4242");
    std::string entry = "DISPLAY=:4242";
    char* environment[] = {entry.data(), nullptr};
    const char* argv[] = {"unshare", "--map-root-user", "--net", "/bin/sleep", "60", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environment), 0);
    if (!waitUntilRunning(pid, "/bin/sleep", true)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "no new network namespace here";
    }
    EXPECT_FALSE(Platform::processIsInThisSession(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
