// Desktop entries through GIO, over a private set of data folders made before GIO first looks
// (see ApplicationsTestEnvironment.h).
#include "ApplicationsTestEnvironment.h"

#include <Platform/Workspace/DesktopEntries.h>
#include <Platform/Workspace/Workspace.h>

#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace Platform::Workspace;

TEST(DesktopEntries, WindowsMatchTheirEntries) {
    const pid_t self = getpid();
    struct Case {
        const char* name;
        WindowFacts facts;
        std::optional<std::string> identifier;  // none: no application; "": a bare executable
    } cases[] = {
        {"application id", {1, 0, "x", "y", "org.example.Paint"}, "org.example.Paint"},
        {"StartupWMClass", {1, 0, "sketchy", "SketchyWM", ""}, "org.example.Sketch"},
        {"desktop ID = WM_CLASS", {1, 0, "paint", "org.example.Paint", ""}, "org.example.Paint"},
        {"desktop ID = instance, lower-cased", {1, 0, "Legacy-Draw", "Nothing", ""}, "legacy-draw"},
        {"Exec = /proc/<pid>/exe", {1, self, "unknown", "Unknown", ""}, "org.example.SelfTest"},
        {"unknown application id falls through", {1, 0, "", "org.example.Paint", "org.example.Missing"}, "org.example.Paint"},
        {"path-like application id", {1, 0, "", "", "../applications/org.example.Paint"}, std::nullopt},
        {"nothing known, no pid", {1, 0, "", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = applicationForWindow(c.facts);
        ASSERT_EQ(app.has_value(), c.identifier.has_value());
        if (!app) continue;
        EXPECT_EQ(app->bundleIdentifier, *c.identifier);
        EXPECT_EQ(app->processIdentifier, c.facts.processIdentifier);
        EXPECT_EQ(app->path, (testDataDir() / "applications" / (*c.identifier + ".desktop")).string());
    }
}

TEST(DesktopEntries, AnUnmatchedProcessIsABareExecutable) {
    ChildProcess sleeper({"sleep", "30"});  // no entry runs sleep
    ASSERT_GT(sleeper.pid(), 0);
    const auto exe = std::filesystem::canonical("/proc/" + std::to_string(sleeper.pid()) + "/exe").string();
    const auto app = applicationForWindow({1, sleeper.pid(), "unknown", "Unknown", ""});
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->isBareExecutable());
    EXPECT_EQ(app->processIdentifier, sleeper.pid());
    EXPECT_EQ(app->path, exe);
    EXPECT_EQ(app->localizedName, std::filesystem::path(exe).filename().string());
}

TEST(DesktopEntries, EntryFieldsAndBackground) {
    const auto paint = applicationForDesktopFile((testDataDir() / "applications" / "org.example.Paint.desktop").string());
    ASSERT_TRUE(paint);
    EXPECT_EQ(paint->localizedName, "Example Paint");
    EXPECT_FALSE(paint->background);
    EXPECT_EQ(paint->processIdentifier, 0);
    const auto agent = applicationForDesktopID("org.example.Agent.desktop");
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->background);
    EXPECT_FALSE(applicationForDesktopFile("/nonexistent/x.desktop"));
    EXPECT_FALSE(applicationForDesktopID("../../etc/passwd"));
}

TEST(DesktopEntries, LaunchRunsTheEntryWithoutAShell) {
    const auto marker = testDataDir() / "launched";
    std::filesystem::remove(marker);
    QVError error;
    ASSERT_TRUE(launchDesktopFile((testDataDir() / "applications" / "org.example.Touch.desktop").string(), &error))
        << error.description;
    // GIO reaps the child from the main context; the file shows it ran.
    EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(marker); }));
    // The entry's argument holds shell syntax that a shell would have run.
    EXPECT_FALSE(std::filesystem::exists(testDataDir() / "injected"));
    EXPECT_FALSE(launchDesktopFile("/nonexistent/x.desktop", &error));
}

TEST(DesktopEntries, SettingsPaneLaunchesTheFirstInstalledEntry) {
    setBackend(nullptr);
    const auto marker = testDataDir() / "launched";
    std::filesystem::remove(marker);
    QVError error;
    ASSERT_TRUE(openSettingsPane({"org.example.NotInstalled.desktop", "org.example.Touch.desktop",
                                  "org.example.Paint.desktop"}, &error))
        << error.description;
    EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(marker); }));

    error = {};
    EXPECT_FALSE(openSettingsPane({"org.example.NotInstalled.desktop"}, &error));
    EXPECT_EQ(error.domain, "Workspace");
    EXPECT_FALSE(openSettingsPane({}, &error));
}

TEST(DesktopEntries, PackageVersions) {
    if (access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "no dpkg here";
    const auto version = debianPackageVersionOfPath("/usr/bin/dpkg-query");
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->empty());
    EXPECT_FALSE(debianPackageVersionOfPath((testDataDir() / "applications" / "org.example.Paint.desktop").string()));
    EXPECT_FALSE(debianPackageVersionOfPath("relative/path"));
    EXPECT_FALSE(debianPackageVersionOfPath("--help"));
}

}  // namespace
