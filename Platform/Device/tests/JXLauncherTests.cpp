#include <Platform/Base/Folders.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <QVTestSupport/StartedProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

extern char** environ;

namespace {

// Runs a program and returns its standard output and exit status.
std::pair<std::string, int> runProgram(const std::vector<std::string>& args) {
    std::string command;
    for (const auto& a : args) command += "'" + a + "' ";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string output;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(JXLauncherPreferencesTest, RetinaChoicesAreKeptPerScreenSizeAndSharedAcrossProcesses) {
    TempFolder folder;
    const auto file = folder.path() / "prefs.plist";
    JXLauncherPreferences one(file), two(file);
    EXPECT_FALSE(one.retinaEnabledForClientScreenSize({1366, 1024}));
    one.setRetinaEnabledForClientScreenSize(true, {1366, 1024});
    one.setRetinaEnabledForClientScreenSize(false, {1024, 768});
    // Another instance on the file reads what was stored, without waiting.
    EXPECT_TRUE(two.retinaEnabledForClientScreenSize({1366, 1024}));
    EXPECT_FALSE(two.retinaEnabledForClientScreenSize({1024, 768}));
    EXPECT_FALSE(two.retinaEnabledForClientScreenSize({1024, 1366}));
    two.disableRetinaForAllClientScreenSizes();
    EXPECT_FALSE(one.retinaEnabledForClientScreenSize({1366, 1024}));

    EXPECT_EQ(one.launchPath(), JXLauncherNoLaunchPath);
    EXPECT_FALSE(one.launchBundleIdentifier());
    EXPECT_EQ(one.hostNativeIdentity(), 2);
    two.setLaunchProgram("/opt/nexel/Nexel View", "com.nexelview.nexelview.mac");
    two.setHostNativeIdentity(1);
    two.setHasSetupNexel(true);
    EXPECT_EQ(one.launchPath(), "/opt/nexel/Nexel View");
    EXPECT_EQ(one.launchBundleIdentifier(), "com.nexelview.nexelview.mac");
    EXPECT_EQ(one.hostNativeIdentity(), 1);
    EXPECT_TRUE(one.hasSetupNexel());
}

TEST(JXLauncherPreferencesTest, TheDefaultPreferencesAreSharedWithAnotherProcess) {
    auto& preferences = JXLauncherPreferences::defaultPreferences();
    EXPECT_EQ(preferences.filePath(),
              Platform::userLibraryPath(Platform::LibraryFolder::Preferences) / JXLauncherPreferences::FileName);
    preferences.setRetinaEnabledForClientScreenSize(false, {1112, 834});
    ASSERT_EQ(runProgram({JX_PREFS_HELPER_PATH, "set-retina", "1112", "834", "1"}).second, 0);
    EXPECT_TRUE(preferences.retinaEnabledForClientScreenSize({1112, 834}));
    preferences.setRetinaEnabledForClientScreenSize(false, {1112, 834});
    // The answer is the last line (the logger's banner comes first).
    const std::string answer = runProgram({JX_PREFS_HELPER_PATH, "retina", "1112", "834"}).first;
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer.substr(answer.size() - 2), "0\n");
    ASSERT_EQ(runProgram({JX_PREFS_HELPER_PATH, "set-sounds-disabled", "1"}).second, 0);
    EXPECT_TRUE(preferences.soundEffectsDisabled());
    preferences.setSoundEffectsDisabled(false);
}

// A program folder with the agent beside the program (an executable file of that name).
struct ProgramFolder {
    TempFolder folder;
    std::filesystem::path program = folder.path() / "Nexel View";
    std::filesystem::path agent = folder.path() / JXLauncherAgentProgramName;
    ProgramFolder() {
        folder.write("Nexel View", "#!/bin/sh\n");
        folder.write(JXLauncherAgentProgramName, "#!/bin/sh\n");
        std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
    }
};

TEST(JXLauncherInstallTest, WritesTheAutostartEntryOnceAndRecordsTheProgram) {
    TempFolder config;
    ProgramFolder installed;
    const auto entryPath = config.path() / "autostart" / (std::string(JXLauncherAgentIdentifier) + ".desktop");
    QVError error;
    ASSERT_TRUE(JXLauncherInstall(installed.program, "com.example.id", config.path(), &error)) << error.description;
    const std::string entry = readFile(entryPath);
    EXPECT_NE(entry.find("Exec=\"" + installed.agent.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-NexelKit-LaunchPath=" + installed.program.string() + "\n"), std::string::npos) << entry;
    EXPECT_EQ(JXLauncherPreferences::defaultPreferences().launchPath(), installed.program.string());

    // Unchanged: the file is left alone; changed by someone: written anew.
    struct stat before {};
    ASSERT_EQ(stat(entryPath.c_str(), &before), 0);
    ASSERT_TRUE(JXLauncherInstall(installed.program, "com.example.id", config.path(), nullptr));
    struct stat after {};
    ASSERT_EQ(stat(entryPath.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    config.write(entryPath.lexically_relative(config.path()), "[Desktop Entry]\nExec=/bin/false\n");
    ASSERT_TRUE(JXLauncherInstall(installed.program, "com.example.id", config.path(), nullptr));
    EXPECT_EQ(readFile(entryPath), entry);
}

TEST(JXLauncherInstallTest, AMissingAgentFailsAndItsEntryIsRemoved) {
    TempFolder config;
    ProgramFolder installed;
    const auto entryPath = config.path() / "autostart" / (std::string(JXLauncherAgentIdentifier) + ".desktop");
    ASSERT_TRUE(JXLauncherInstall(installed.program, "com.example.id", config.path(), nullptr));
    ASSERT_TRUE(std::filesystem::exists(entryPath));

    // The agent removed: no success reported, and no entry left pointing at nothing.
    std::filesystem::remove(installed.agent);
    QVError error;
    EXPECT_FALSE(JXLauncherInstall(installed.program, "com.example.id", config.path(), &error));
    EXPECT_EQ(error.domain, "JXLauncher");
    EXPECT_NE(error.description.find(installed.agent.string()), std::string::npos) << error.description;
    EXPECT_FALSE(std::filesystem::exists(entryPath));

    // A file that cannot run is no agent either; another program's entry under our name stays.
    installed.folder.write(JXLauncherAgentProgramName, "not a program");
    std::filesystem::permissions(installed.agent, std::filesystem::perms::owner_read);
    config.write(entryPath.lexically_relative(config.path()), "[Desktop Entry]\nExec=/usr/bin/other\n");
    EXPECT_FALSE(JXLauncherInstall(installed.program, "com.example.id", config.path(), nullptr));
    EXPECT_TRUE(std::filesystem::exists(entryPath));

    // The test program has no agent beside it: the running program's install says so.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    EXPECT_FALSE(JXLauncherInstallIfNeeded(&error));
}

TEST(JXLauncherInstallTest, FailsWhenTheFolderCannotBeWritten) {
    TempFolder config;
    ProgramFolder installed;
    config.write("autostart", "a file where the folder should be");
    QVError error;
    EXPECT_FALSE(JXLauncherInstall(installed.program, "com.example.id", config.path(), &error));
    EXPECT_EQ(error.domain, "JXLauncher");
    EXPECT_FALSE(error.description.empty());
}

TEST(JXLauncherInstallTest, PathsAreQuotedForTheExecLine) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/Nexel View/CorvexLauncher", "Exec=\"/opt/Nexel View/CorvexLauncher\""},
        {"/opt/a\"b/$HOME/`x`", "Exec=\"/opt/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/back\\slash/100%", "Exec=\"/opt/back\\\\\\\\slash/100%%\""},
    };
    for (const auto& c : cases) {
        const std::string entry = JXLauncherAutostartEntry(c.path, "/p", "id");
        EXPECT_NE(entry.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << entry;
    }
    // A line break would start a key of its own: refused.
    EXPECT_EQ(JXLauncherAutostartEntry("/opt/x\nExec=/bin/sh", "/p", "id"), "");
    EXPECT_EQ(JXLauncherAutostartEntry("/opt/x", "/p\nTerminal=true", "id"), "");
}

TEST(JXLauncherFolderTest, FindsTheProductInAnApplicationsFolder) {
    TempFolder home, shared;
    ScopedEnv dataHome("XDG_DATA_HOME", home.path().c_str());
    const std::string dirs = "relative/share:" + shared.path().string();
    ScopedEnv dataDirs("XDG_DATA_DIRS", dirs.c_str());
    EXPECT_FALSE(JXIsNexelAppInApplicationFolder());
    shared.write("applications/com.nexelview.nexelview.mac.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(JXIsNexelAppInApplicationFolder());
    std::filesystem::remove(shared.path() / "applications/com.nexelview.nexelview.mac.desktop");
    home.write("applications/com.nexelview.nexelview.mac.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(JXIsNexelAppInApplicationFolder());
}

TEST(JXRunningAppsTest, FindsTheMakersProgramsButNotItself) {
    TempFolder folder;
    const auto program = folder.path() / "Nexel View";
    std::filesystem::copy_file("/bin/sleep", program);
    const char* argv[] = {"Nexel View", "30", nullptr};
    const ScopedEnv display("DISPLAY", ":4242");
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // The same program in another session of this user (another display) is not this session's.
    const char* elsewhere[] = {"DISPLAY=:4243", nullptr};
    pid_t otherSession = 0;
    ASSERT_EQ(posix_spawn(&otherSession, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                          const_cast<char* const*>(elsewhere)), 0);
    ASSERT_TRUE(waitUntilRunning(otherSession, program));
    // This process under a maker's name is not listed.
    char oldName[16] = {};
    prctl(PR_GET_NAME, oldName);
    prctl(PR_SET_NAME, "Quillon");
    // Other programs of the maker may run on the machine (another user session, another build's
    // tests): the list must hold the child, and never this process.
    const auto find = [](const std::vector<JXRunningApp>& apps, pid_t pid) {
        return std::find_if(apps.begin(), apps.end(), [pid](const JXRunningApp& app) { return app.pid == pid; });
    };
    std::vector<JXRunningApp> running;
    for (int i = 0; i < 200 && find(running, child) == running.end(); ++i) {
        running = JXCorvexAppsRunning(0);
        if (find(running, child) == running.end()) usleep(10000);
    }
    prctl(PR_SET_NAME, oldName);
    kill(otherSession, SIGKILL);
    waitpid(otherSession, nullptr, 0);
    kill(child, SIGTERM);
    // Ended but not yet reaped, the program keeps its name and is no longer listed.
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    const auto afterEnd = JXCorvexAppsRunning(0);
    waitpid(child, nullptr, 0);
    const auto found = find(running, child);
    ASSERT_NE(found, running.end());
    EXPECT_EQ(found->name, "Nexel View");
    EXPECT_EQ(find(running, getpid()), running.end());
    EXPECT_EQ(find(running, otherSession), running.end());
    EXPECT_EQ(find(afterEnd, child), afterEnd.end());
}

}  // namespace

namespace {

TEST(JXFunctionsTest, SleepingRunsTheCallersRunLoop) {
    bool ran = false;
    Platform::RunLoop::main().post([&] { ran = true; });
    JXRunLoopSleepFor(0.01);
    EXPECT_TRUE(ran);
}

TEST(JXFunctionsTest, TheHostIsUSBCUnlessSetOtherwise) {
    TempFolder folder;
    JXLauncherPreferences preferences(folder.path() / "prefs.plist");
    EXPECT_EQ(preferences.hostNativeIdentity(), 2);
    preferences.setHostNativeIdentity(1);
    EXPECT_EQ(preferences.hostNativeIdentity(), 1);
    // The shared preferences of the test folders never set it.
    EXPECT_EQ(JXHostNativeIdentity(), 2);
}

}  // namespace
