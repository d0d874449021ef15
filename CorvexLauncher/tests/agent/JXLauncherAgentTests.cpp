// The launcher agent as a process of its own on a private X server, driven by jx-inject: a plug
// starts the real program hidden with "source" and the launch options, a program already running
// gets only the sound, a switched-off launcher does nothing, a missing program says so, and a
// second agent ends the first.
//
// Programs of the same name may run elsewhere on the machine: the program this test cares about
// is found by its executable (this build's) and its display (this test's server), never by name.
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;
constexpr const char* kProgramIdentifier = "com.nexelview.nexelview.mac";

int linesEndingWith(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file);
    int found = 0;
    for (std::string line; std::getline(in, line);) found += line.ends_with(text);
    return found;
}

// A process's environment, one "NAME=value" entry each; empty when it cannot be read.
std::vector<std::string> processEnvironment(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
    return entries;
}

bool hasEntry(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// The running (not ended) processes of this build's program on this display.
std::vector<pid_t> programsOnDisplay(const std::filesystem::path& program, const std::string& display) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        // An ended process (a zombie) has no executable link.
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) != program || linkError) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (hasEntry(processEnvironment(pid), "DISPLAY=" + display)) found.push_back(pid);
    }
    return found;
}

// A launcher agent with its output (and that of the program it starts) in a file.
struct Agent {
    std::filesystem::path output;
    std::unique_ptr<ProgramProcess> process;
    int linesEndingWith(const std::string& text) const { return ::linesEndingWith(output, text); }
    bool logged(const std::string& text) const { return fileText(output).find(text) != std::string::npos; }
};

class JXLauncherAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>();
        display = server->displayName();
        ASSERT_FALSE(display.empty());
        setenv("DISPLAY", display.c_str(), 1);
        // Agent and program share folders of their own; the program boots at once, as after an
        // earlier launch.
        environment = programEnvironment(display, home.path());
        recordEarlierLaunch(home.path(), kProgramIdentifier);
        // The program, however started, logs to its standard output too (the agent's file).
        Platform::UserDefaults programDefaults(home.path() / "config" / (std::string(kProgramIdentifier) + ".plist"), {});
        programDefaults.setObjectForKey(Platform::Plist::Value(true), "QVLogToStdout");
        programDefaults.synchronize();
        program = std::filesystem::canonical(QV_NEXEL_VIEW);
        preferences = std::make_unique<JXLauncherPreferences>(home.path() / "config" / JXLauncherPreferences::FileName);
        preferences->setLaunchProgram(program.string(), kProgramIdentifier);
        preferences->setServiceDisabled(false);
        preferences->setSoundEffectsDisabled(false);
    }
    void TearDown() override {
        // The programs first, while their agent still reaps what it started.
        if (!display.empty()) {
            for (const pid_t pid : programsOnDisplay(program, display)) ::kill(pid, SIGTERM);
            if (!runMainLoopUntil([&] { return programsOnDisplay(program, display).empty(); }, kLimit))
                for (const pid_t pid : programsOnDisplay(program, display)) ::kill(pid, SIGKILL);
        }
        for (auto& agent : agents) {
            agent->process->signal(SIGTERM);
            while (!agent->process->exited()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        agents.clear();
        unsetenv("DISPLAY");
    }
    Agent& startAgent() {
        auto agent = std::make_unique<Agent>();
        agent->output = home.path() / ("agent" + std::to_string(agents.size()) + ".log");
        agent->process = std::make_unique<ProgramProcess>(std::vector<std::string>{CORVEX_LAUNCHER_PATH, "-logToStdout"}, environment,
                                                          agent->output);
        agents.push_back(std::move(agent));
        Agent& started = *agents.back();
        EXPECT_TRUE(runMainLoopUntil([&] { return started.linesEndingWith("Launcher agent watching the display device") == 1; },
                                     kLimit))
            << fileText(started.output);
        return started;
    }
    int inject(std::vector<std::string> args) {
        args.insert(args.begin(), JX_INJECT_PATH);
        return runProgram(std::move(args));
    }
    // The display's mapped windows, each as its identifier and name.
    std::vector<std::string> shownWindows() {
        std::vector<std::string> windows;
        std::istringstream ids(xdotool(display, {"search", "--onlyvisible", "--name", "."}).value_or(""));
        for (std::string id; std::getline(ids, id);)
            windows.push_back(id + " " + xdotool(display, {"getwindowname", id}).value_or("?") + " " + xdotool(display, {"getwindowgeometry", id}).value_or("?"));
        return windows;
    }

    TempFolder home;
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::string display;
    std::vector<std::string> environment;
    std::filesystem::path program;
    std::unique_ptr<JXLauncherPreferences> preferences;
    std::vector<std::unique_ptr<Agent>> agents;
};

TEST_F(JXLauncherAgentTest, APlugStartsTheProgramHiddenWithItsSourceAndOptions) {
    Agent& agent = startAgent();
    ASSERT_EQ(inject({"plug", "2"}), 0);
    std::vector<pid_t> started;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            started = programsOnDisplay(program, display);
            return !started.empty() || agent.logged("Nothing to launch");
        },
        kLimit))
        << fileText(agent.output);
    if (started.empty()) GTEST_SKIP() << "another of the maker's programs runs on this machine:\n" << fileText(agent.output);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(agent.linesEndingWith("LaunchPath: " + program.string()), 1);

    const auto variables = processEnvironment(started.front());
    EXPECT_TRUE(hasEntry(variables, "source=JXLauncherRuntime"));
    EXPECT_TRUE(hasEntry(variables, "QV_LAUNCH_OPTIONS=0x110200"));
    // Launched, hidden: once it has finished launching, and its onboarding has gone on to discovery
    // (which orders its window front), no window of it shows.
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return agent.logged("_sizeMainMenuItem: ") && agent.logged("Already booted, nothing to do"); }, kLimit))
        << fileText(agent.output);
    EXPECT_TRUE(agent.logged("Launched hidden and inactive by the launch options"));
    EXPECT_EQ(shownWindows(), std::vector<std::string>{});
    EXPECT_FALSE(agent.logged("applicationDidBecomeActive")) << fileText(agent.output);

    // The plug's and the unplug's sounds, silent without a sound server, are still asked for.
    ASSERT_EQ(inject({"unplug"}), 0);
    EXPECT_TRUE(runMainLoopUntil([&] { return agent.logged("device-added") && agent.logged("device-removed"); }, kLimit))
        << fileText(agent.output);
}

TEST_F(JXLauncherAgentTest, WithTheProgramRunningAPlugOnlySounds) {
    ProgramProcess running({program.string()}, environment, home.path() / "program.log");
    ASSERT_TRUE(running.started());
    // Past its start (which ends peer programs) before the agent comes.
    ASSERT_TRUE(runMainLoopUntil([&] { return fileText(home.path() / "program.log").find("_sizeMainMenuItem: ") != std::string::npos; },
                                 kLimit))
        << fileText(home.path() / "program.log");
    Agent& agent = startAgent();
    ASSERT_EQ(inject({"plug", "2"}), 0);
    const std::string named = "Nexel View (" + std::to_string(running.pid()) + ")";
    ASSERT_TRUE(runMainLoopUntil([&] { return agent.logged("Nothing to launch, Corvex app is already running: ") && agent.logged(named); },
                                 kLimit))
        << fileText(agent.output);
    EXPECT_TRUE(runMainLoopUntil([&] { return agent.logged("device-added"); }, kLimit)) << fileText(agent.output);
    EXPECT_EQ(agent.linesEndingWith("LaunchPath: " + program.string()), 0);
    EXPECT_EQ(programsOnDisplay(program, display), std::vector<pid_t>{running.pid()});
    EXPECT_FALSE(running.exited());
}

TEST_F(JXLauncherAgentTest, SwitchedOffOrWithoutAProgramNothingStarts) {
    struct Case {
        const char* name;
        bool disabled;
        bool program;
        const char* line;
    };
    const Case cases[] = {
        {"disabled", true, true, "Launcher service is disabled by choice. Will do nothing"},
        {"no program", false, false, "no app to launch"},
    };
    Agent& agent = startAgent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->setServiceDisabled(c.disabled);
        if (!c.program) preferences->setLaunchProgram(std::nullopt, std::nullopt);
        const int before = agent.linesEndingWith(c.line);
        ASSERT_EQ(inject({"plug", "2"}), 0);
        ASSERT_TRUE(runMainLoopUntil([&] { return agent.linesEndingWith(c.line) > before; }, kLimit)) << fileText(agent.output);
        ASSERT_EQ(inject({"unplug"}), 0);
        EXPECT_TRUE(programsOnDisplay(program, display).empty());
    }
}

TEST_F(JXLauncherAgentTest, ASecondAgentEndsTheFirst) {
    Agent& first = startAgent();
    Agent& second = startAgent();
    EXPECT_TRUE(runMainLoopUntil([&] { return first.process->exited(); }, kLimit));
    EXPECT_FALSE(second.process->exited());
}

}  // namespace
