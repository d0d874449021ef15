// The launcher agent as a process of its own on a private X server, driven by jx-inject: a plug
// starts the launch program with "source" and the launch options, a switched-off launcher does
// nothing, a missing program says so, and a second agent ends the first.
#include "ProgramProcess.h"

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
#include <thread>

extern char** environ;

namespace {

int linesEndingWith(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file);
    int found = 0;
    for (std::string line; std::getline(in, line);) found += line.ends_with(text);
    return found;
}

// A launcher agent with its output in a file.
struct Agent {
    std::filesystem::path output;
    std::unique_ptr<ProgramProcess> process;
    int linesEndingWith(const std::string& text) const { return ::linesEndingWith(output, text); }
};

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
        for (auto& agent : agents) {
            agent->process->signal(SIGTERM);
            while (!agent->process->exited()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        agents.clear();
        unsetenv("DISPLAY");
    }
    Agent& startAgent() {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        auto agent = std::make_unique<Agent>();
        agent->output = dir.path() / ("agent" + std::to_string(agents.size()) + ".log");
        agent->process = std::make_unique<ProgramProcess>(std::vector<std::string>{CORVEX_LAUNCHER_PATH},
                                                          std::move(environment), agent->output);
        agents.push_back(std::move(agent));
        Agent& started = *agents.back();
        EXPECT_TRUE(runMainLoopUntil([&] { return started.linesEndingWith("Launcher agent watching the display device") == 1; },
                                     std::chrono::seconds(20)));
        return started;
    }
    int inject(std::vector<std::string> args) {
        args.insert(args.begin(), JX_INJECT_PATH);
        return runProgram(std::move(args));
    }

    TempFolder dir;
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::filesystem::path stub, launched;
    std::vector<std::unique_ptr<Agent>> agents;
};

TEST_F(JXLauncherAgentTest, APlugLaunchesTheProgramWithItsSourceAndOptions) {
    Agent& agent = startAgent();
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
    Agent& agent = startAgent();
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
    Agent& first = startAgent();
    Agent& second = startAgent();
    EXPECT_TRUE(runMainLoopUntil([&] { return first.process->exited(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(second.process->exited());
}

}  // namespace
