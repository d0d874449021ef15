// The launcher agent as a process of its own on a private X server, driven by jx-inject: a plug
// starts the launch program with "source" and the launch options, a switched-off launcher does
// nothing, a missing program says so, and a second agent ends the first.
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// A program started with its output in a file.
struct Process {
    pid_t pid = -1;
    std::filesystem::path output;
    Process(std::vector<std::string> args, std::filesystem::path out) : output(std::move(out)) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool exited() {
        if (pid <= 0) return true;
        if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }
    int linesEndingWith(const std::string& text) const {
        std::ifstream in(output);
        int found = 0;
        for (std::string line; std::getline(in, line);) found += line.ends_with(text);
        return found;
    }
};

int runTool(std::vector<std::string> args) {
    Process tool(std::move(args), "/dev/null");
    int status = 0;
    if (tool.pid <= 0 || waitpid(tool.pid, &status, 0) != tool.pid) return -1;
    tool.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class JXLauncherAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>();
        ASSERT_FALSE(server->displayName().empty());
        setenv("DISPLAY", server->displayName().c_str(), 1);
        // The program to launch: records what it was started with.
        launched = dir.path() / "launched.txt";
        stub = dir.path() / "stub.sh";
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s %s' \"$source\" \"$QV_LAUNCH_OPTIONS\" > '" << launched.string() << "'\n";
        chmod(stub.c_str(), 0755);
        auto& prefs = JXLauncherPreferences::defaultPreferences();
        prefs.setLaunchProgram(stub.string(), "com.nexelview.tests.stub");
        prefs.setServiceDisabled(false);
        prefs.setSoundEffectsDisabled(false);
    }
    void TearDown() override {
        agents.clear();
        unsetenv("DISPLAY");
    }
    Process& startAgent() {
        const auto log = dir.path() / ("agent" + std::to_string(agents.size()) + ".log");
        agents.push_back(std::make_unique<Process>(std::vector<std::string>{CORVEX_LAUNCHER_PATH}, log));
        Process& agent = *agents.back();
        EXPECT_TRUE(runMainLoopUntil([&] { return agent.linesEndingWith("Launcher agent watching the display device") == 1; },
                                     std::chrono::seconds(20)));
        return agent;
    }
    int inject(std::vector<std::string> args) {
        args.insert(args.begin(), JX_INJECT_PATH);
        return runTool(std::move(args));
    }

    TempFolder dir;
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::filesystem::path stub, launched;
    std::vector<std::unique_ptr<Process>> agents;
};

TEST_F(JXLauncherAgentTest, APlugLaunchesTheProgramWithItsSourceAndOptions) {
    Process& agent = startAgent();
    ASSERT_EQ(inject({"plug", "2"}), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return readAll(launched) == "JXLauncherRuntime 0x110200"; }, std::chrono::seconds(20)))
        << readAll(agent.output);
    EXPECT_EQ(agent.linesEndingWith("LaunchPath: " + stub.string()), 1);
    // The plug's sound, silent without a sound server, is still asked for.
    ASSERT_EQ(inject({"unplug"}), 0);
    ASSERT_TRUE(runMainLoopUntil([&] {
        const std::string log = readAll(agent.output);
        return log.find("device-added") != std::string::npos && log.find("device-removed") != std::string::npos;
    }, std::chrono::seconds(20))) << readAll(agent.output);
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
    Process& agent = startAgent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& prefs = JXLauncherPreferences::defaultPreferences();
        prefs.setServiceDisabled(c.disabled);
        if (!c.program) prefs.setLaunchProgram(std::nullopt, std::nullopt);
        const int before = agent.linesEndingWith(c.line);
        ASSERT_EQ(inject({"plug", "2"}), 0);
        ASSERT_TRUE(runMainLoopUntil([&] { return agent.linesEndingWith(c.line) > before; }, std::chrono::seconds(20)))
            << readAll(agent.output);
        ASSERT_EQ(inject({"unplug"}), 0);
        EXPECT_FALSE(std::filesystem::exists(launched));
    }
}

TEST_F(JXLauncherAgentTest, ASecondAgentEndsTheFirst) {
    Process& first = startAgent();
    Process& second = startAgent();
    EXPECT_TRUE(runMainLoopUntil([&] { return first.exited(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(second.exited());
}

}  // namespace
