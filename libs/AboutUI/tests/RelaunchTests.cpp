#include <AboutUI/NSApplication+Relaunch.h>

#include <gtest/gtest.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/Thread.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(RelaunchTest, ADetachedWaiterStartsAProgramWhosePathHoldsShellSyntax) {
    TempFolder folder;
    // Every character here would mean something to a shell.
    const std::filesystem::path dir = folder.path() / "my \"app\" 'copy'; $(touch injected) `touch injected2` &";
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "Nexel View";
    std::filesystem::copy_file(QV_RELAUNCH_PROBE, program);
    const std::filesystem::path marker = folder.path() / "ran";
    setenv("QV_RELAUNCH_MARKER", marker.c_str(), 1);

    QVError error;
    ASSERT_TRUE(QVStartDetachedAfterDelay(program, 0.1f, &error)) << error.descriptionText();
    EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(20)));
    unsetenv("QV_RELAUNCH_MARKER");
    std::ifstream in(marker);
    int parent = 0;
    in >> parent;
    EXPECT_NE(parent, static_cast<int>(getpid()));  // detached: not our child
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "injected"));
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
}

TEST(RelaunchTest, TheDetachingRunsOffTheMainThreadAndReportsOnTheMainLoop) {
    TempFolder folder;
    const std::filesystem::path program = folder.path() / "Nexel View";
    std::filesystem::copy_file(QV_RELAUNCH_PROBE, program);
    const std::filesystem::path marker = folder.path() / "ran";
    setenv("QV_RELAUNCH_MARKER", marker.c_str(), 1);

    std::optional<bool> started;
    bool onMainThread = false;
    QVStartDetachedAfterDelayInBackground(program, 0.1f, [&](bool ok, const QVError&) {
        started = ok;
        onMainThread = Platform::isMainThread();
    });
    // Nothing is waited for here: the outcome comes later, through the main loop.
    EXPECT_FALSE(started);
    ASSERT_TRUE(runMainLoopUntil([&] { return started.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(*started);
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(20)));
    unsetenv("QV_RELAUNCH_MARKER");
}

}  // namespace
