// The run command's launch step on this build tree, as a user without a display meets it:
// scripts/launch.sh starts a private Xvfb, the program from the tree's own layout (its bundle, the
// launcher agent and the driver tools beside it; no PATH entry or override), and the program quits
// from its menu with status 0. Nothing is written outside the program's own folders.
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr auto kLimit = std::chrono::seconds(120);

// The user's own environment without a display; the program's folders under folders, and a home
// of its own (folders/home), which must stay empty.
std::vector<std::string> runCommandEnvironment(const std::filesystem::path& folders) {
    const auto home = folders / "home";
    std::filesystem::create_directories(home);
    auto environment = programEnvironment("", folders / "xdg");
    std::erase_if(environment, [](const std::string& entry) {
        return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("HOME=", 0) == 0;
    });
    environment.push_back("HOME=" + home.string());
    environment.push_back("QV_RUN_ADVERTISE=0");
    return environment;
}

// The run command's launch of the built tree, its output in log.
ProgramProcess startRunCommand(const std::filesystem::path& folders, const std::filesystem::path& log) {
    return ProgramProcess({"/bin/bash", std::string(QV_SOURCE_DIR) + "/scripts/launch.sh", QV_BUILD_TREE, "-logToStdout"},
                          runCommandEnvironment(folders), log);
}

// Waits for the run command to end, and expects the program's clean end and status; its output.
std::string expectCleanEnd(ProgramProcess& run, const std::filesystem::path& log) {
    EXPECT_TRUE(runMainLoopUntil([&] { return run.exited(); }, kLimit)) << fileText(log);
    const std::string text = fileText(log);
    const auto status = run.status();
    EXPECT_TRUE(status && WIFEXITED(*status)) << text;
    EXPECT_EQ(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0) << text;
    EXPECT_NE(text.find("Shut down. Bye!"), std::string::npos) << text;
    return text;
}

TEST(RunCommandEndToEnd, StartsTheBuiltProgramWithoutADisplayAndQuitsFromTheMenu) {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb or xdotool";
    TempFolder folders;
    const auto home = folders.path() / "home";
    const auto log = folders.path() / "run.log";
    ProgramProcess run = startRunCommand(folders.path(), log);
    ASSERT_TRUE(run.started());

    std::string display;
    const std::regex announced("running on a private Xvfb server at (:[0-9]+)");
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            std::smatch match;
            const std::string text = fileText(log);
            if (std::regex_search(text, match, announced)) display = match[1];
            return !display.empty() || run.exited();
        },
        kLimit))
        << fileText(log);
    ASSERT_FALSE(display.empty()) << fileText(log);
    // The server keeps the monitor it was given when that client leaves (a server that resets
    // then loses it, and refuses connections while it resets).
    {
        const auto backend = Platform::Display::X11DisplayBackend::open(display);
        ASSERT_TRUE(backend) << fileText(log);
        const auto displays = backend->displays();
        ASSERT_EQ(displays.size(), 1u) << fileText(log);
        EXPECT_EQ(displays[0].frame, Platform::makeRect(0, 0, 1920, 1080));
    }

    ASSERT_TRUE(chooseQuitFromMenuBarWindow(display, 0, waitOnMainLoop, kLimit)) << fileText(log);
    const std::string text = expectCleanEnd(run, log);
    EXPECT_EQ(text.find("JXLauncherInstallIfNeeded failed"), std::string::npos) << text;

    // Nobody follows the onboarding here: the terminal says how a tablet pairs, or why it cannot yet.
    EXPECT_TRUE(text.find("Pair a tablet with Nexel View:") != std::string::npos ||
                text.find("Nexel View: no pairing code") != std::string::npos)
        << text;
    // The launcher agent's login entry names the agent that lies beside the program.
    const auto entry = fileText(folders.path() / "xdg" / "config" / "autostart" / "com.nexelview.nexelkit.launcher.desktop");
    const std::string agent = std::string(QV_BUILD_TREE) + "/Wicket/App/CorvexLauncher";
    EXPECT_NE(entry.find("Exec=\"" + agent + "\""), std::string::npos) << entry;
    // The OpenCL runtime's kernel cache is the program's, not the user's.
    EXPECT_FALSE(std::filesystem::exists(folders.path() / "xdg" / "cache" / "pocl"));
    std::vector<std::string> written;
    for (const auto& item : std::filesystem::recursive_directory_iterator(home)) written.push_back(item.path().string());
    EXPECT_TRUE(written.empty()) << written.front();
}

// SIGTERM to the run command ends the program cleanly, and the command ends with the program's
// status, however fast the program was to end.
TEST(RunCommandEndToEnd, ASignalEndsTheProgramAndTheCommandWithItsStatus) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    TempFolder folders;
    const auto log = folders.path() / "run.log";
    ProgramProcess run = startRunCommand(folders.path(), log);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const std::string text = fileText(log);
            return text.find("Pair a tablet with Nexel View:") != std::string::npos ||
                   text.find("Nexel View: no pairing code") != std::string::npos || run.exited();
        },
        kLimit))
        << fileText(log);
    ASSERT_FALSE(run.exited()) << fileText(log);
    run.signal(SIGTERM);
    expectCleanEnd(run, log);
}

// The command with the source and build trees out of its reach: a private mount namespace (as
// root of a user namespace of its own) with an empty folder over each.
std::vector<std::string> withoutTheTrees(const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                       "mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && shift 2 && exec \"$@\"",
                                       "sh", QV_BUILD_TREE, QV_SOURCE_DIR};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

// Runs a command without the trees, with the environment given; its exit status (-1 when it did
// not end within the limit or by exit), its output in output.
int runWithoutTheTrees(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                       const std::filesystem::path& output) {
    ProgramProcess process(withoutTheTrees(command), environment, output);
    if (!process.started() || !runMainLoopUntil([&] { return process.exited(); }, kLimit)) return -1;
    const auto status = process.status();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool isElfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string(magic, 4) == "\x7f" "ELF";
}

// `cmake --install` of this tree into a prefix gives a program that runs from there with the build
// and source trees out of reach: its bundle, its libraries through $ORIGIN, the launcher agent
// its login entry names, and the display driver, copied where the HiDPI switch installs it and
// loaded with the installed system tool, as the switch does.
TEST(RunCommandEndToEnd, AnInstallGivesTheSameWorkingLayout) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace";
    TempFolder folders;
    const auto prefix = folders.path() / "prefix";
    const std::string install = "cmake --install '" + std::string(QV_BUILD_TREE) + "' --prefix '" + prefix.string() +
                                "' >'" + (folders.path() / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << fileText(folders.path() / "install.log");
    const auto folder = prefix / "lib" / "nexel-view";
    for (const char* name : {"Nexel View", "CorvexLauncher", "jx-kextutil", "jx-kextunload", "jx-inject"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
    const auto kext = folder / "Nexel View.bundle" / "Resources" / "NexelView.kext";
    EXPECT_TRUE(std::filesystem::is_regular_file(kext / "NexelView"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Nexel View.bundle" / "Resources" / "en.lproj" / "Localizable.strings"));
    // The libraries' own bundles, the foundation's table of computer models among them.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "CorvexFoundation.bundle" / "Resources" / "QVMacModelGraphicsInfo.plist"));
    ASSERT_EQ(std::filesystem::read_symlink(prefix / "bin" / "nexel-view"), "../lib/nexel-view/Nexel View");

    // No installed program or library keeps a path into the trees; its run paths are $ORIGIN's.
    int elfFiles = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(prefix)) {
        if (!item.is_regular_file() || item.is_symlink() || !isElfFile(item.path())) continue;
        ++elfFiles;
        const auto dump = folders.path() / "readelf.txt";
        ASSERT_EQ(runProgram({"/usr/bin/readelf", "-d", item.path().string()}, dump), 0) << item.path();
        const std::string text = fileText(dump);
        EXPECT_EQ(text.find(QV_SOURCE_DIR), std::string::npos) << item.path() << "\n" << text;
        EXPECT_EQ(text.find(QV_BUILD_TREE), std::string::npos) << item.path() << "\n" << text;
        const std::regex runPath(R"(\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[([^\]]*)\])");
        for (std::sregex_iterator it(text.begin(), text.end(), runPath), done; it != done; ++it) {
            std::stringstream entries((*it)[1].str());
            for (std::string entry; std::getline(entries, entry, ':');)
                EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << item.path() << ": " << entry;
        }
    }
    EXPECT_GE(elfFiles, 5);

    Platform::Testing::XvfbServer xvfb(std::chrono::seconds(20), "1280x800x24");
    ASSERT_FALSE(xvfb.displayName().empty());
    const auto xdg = folders.path() / "xdg";
    const auto environment = programEnvironment(xvfb.displayName(), xdg);
    // A later launch: it boots at once, which installs the launcher agent.
    recordEarlierLaunch(xdg, "com.nexelview.nexelview.mac");
    const auto log = folders.path() / "program.log";
    {
        ProgramProcess program(withoutTheTrees({(prefix / "bin" / "nexel-view").string(), "-logToStdout"}), environment, log);
        ASSERT_TRUE(program.started());
        // Its own table, from the installed bundle, its windows up and the launcher agent's login
        // entry written: then it ends cleanly.
        const std::string table = "activeL10nFile: " + (folder / "Nexel View.bundle").string();
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                const std::string text = fileText(log);
                return (text.find(table) != std::string::npos && text.find("Launcher agent installed at") != std::string::npos &&
                        !visibleWindows(xvfb.displayName()).empty()) ||
                       program.exited();
            },
            kLimit))
            << fileText(log);
        ASSERT_FALSE(program.exited()) << fileText(log);
        program.signal(SIGTERM);
        ASSERT_TRUE(runMainLoopUntil([&] { return program.exited(); }, kLimit)) << fileText(log);
        ASSERT_TRUE(program.status());
        EXPECT_TRUE(WIFEXITED(*program.status()) && WEXITSTATUS(*program.status()) == 0) << fileText(log);
    }

    // The launcher agent its login entry names, beside the installed program, runs and watches.
    const auto entry = fileText(xdg / "config" / "autostart" / "com.nexelview.nexelkit.launcher.desktop");
    const auto agentPath = folder / "CorvexLauncher";
    ASSERT_NE(entry.find("Exec=\"" + agentPath.string() + "\""), std::string::npos) << entry;
    {
        const auto agentLog = folders.path() / "agent.log";
        ProgramProcess agent(withoutTheTrees({agentPath.string()}), environment, agentLog);
        ASSERT_TRUE(agent.started());
        const auto watching = [&] {
            for (const auto& item : std::filesystem::recursive_directory_iterator(xdg / "state"))
                if (item.is_regular_file() && fileText(item.path()).find("Launcher agent watching the display device") != std::string::npos)
                    return true;
            return fileText(agentLog).find("Launcher agent watching the display device") != std::string::npos;
        };
        EXPECT_TRUE(runMainLoopUntil([&] { return watching() || agent.exited(); }, kLimit)) << fileText(agentLog);
        EXPECT_FALSE(agent.exited()) << fileText(agentLog);
        agent.signal(SIGTERM);
        EXPECT_TRUE(runMainLoopUntil([&] { return agent.exited(); }, kLimit));
    }

    // The driver, copied into the user's extensions folder as the HiDPI switch installs it, loads
    // with the installed tool and stops with the other.
    const auto extensions = xdg / "data" / "NexelKit" / "Extensions";
    std::filesystem::create_directories(extensions);
    std::filesystem::copy(kext, extensions / "NexelView.kext", std::filesystem::copy_options::recursive);
    // Both in one namespace: a tool tells the driver it started by its process, which another user
    // namespace may not look at.
    const auto tools = folders.path() / "tools.log";
    EXPECT_EQ(runWithoutTheTrees({"/bin/sh", "-c", "\"$0\" -display \"$2\" \"$3\" && echo loaded && \"$1\" -display \"$2\" \"$3\"",
                                  (folder / "jx-kextutil").string(), (folder / "jx-kextunload").string(), xvfb.displayName(),
                                  (extensions / "NexelView.kext").string()},
                                 environment, tools),
              0)
        << fileText(tools);
    EXPECT_NE(fileText(tools).find("loaded"), std::string::npos) << fileText(tools);

    // The program, the agent, the driver and the tools know their own names and versions.
    for (const auto& item : std::filesystem::recursive_directory_iterator(xdg / "state")) {
        if (!item.is_regular_file()) continue;
        const std::string text = fileText(item.path());
        EXPECT_EQ(text.find("kCFBundleNameKey is nil"), std::string::npos) << item.path() << "\n" << text;
        EXPECT_EQ(text.find("Version: (null)"), std::string::npos) << item.path() << "\n" << text;
    }
}

}  // namespace
