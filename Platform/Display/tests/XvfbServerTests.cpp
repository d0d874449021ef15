// The tests' private X server: a server that exits before it chose a display (as one that lost its
// display number to a server in another network namespace does) is started again, and one that
// does not end when asked is killed.
#include <Platform/Display/XvfbServer.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>

TEST(XvfbServer, AServerThatExitsBeforeChoosingADisplayIsStartedAgain) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    TempFolder folder;
    const auto marker = folder.path() / "first-start";
    // An "Xvfb" ahead on PATH that exits at its first start and runs the real server after.
    const auto wrapper = folder.path() / "Xvfb";
    std::ofstream(wrapper) << "#!/bin/sh\nif [ ! -e '" << marker.string() << "' ]; then : > '" << marker.string()
                           << "'; exit 1; fi\n"
                           << "PATH='" << std::getenv("PATH") << "' exec Xvfb \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string path = folder.path().string() + ":" + std::getenv("PATH");
    ScopedEnv env("PATH", path.c_str());

    Platform::Testing::XvfbServer server;
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(server.displayName().empty());
}

// A server that does not act on the stop signal (here: stopped, so the signal stays pending) is
// killed after the grace time instead of holding the test forever.
TEST(XvfbServer, AServerThatDoesNotEndWhenAskedIsKilled) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    {
        Platform::Testing::XvfbServer server;
        ASSERT_FALSE(server.displayName().empty());
        pid = server.pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, Platform::Testing::XvfbServer::kStopGrace + std::chrono::seconds(20));
    // Reaped: no such child is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
