#include <Nexel/JXAdminTask.h>
#include <Nexel/JXKext.h>
#include <Nexel/JXKextCoordinator.h>
#include <Nexel/JXKextLoadWait.h>

#include <Platform/Base/Thread.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Plays the tools: records every call and answers from a script (exit code, output), 0 and ""
// when the script is empty.
struct ScriptedRunner {
    struct Answer {
        int exitCode = 0;
        std::string output;
        bool refused = false;  // did not run at all
    };
    std::vector<std::vector<std::string>> calls;
    std::deque<Answer> script;
    int mainThreadCalls = 0;
    JXAdminTaskRunner runner() {
        return [this](const std::string& path, const std::vector<std::string>& arguments, int* exitCode, QVError* error) {
            std::vector<std::string> call{path};
            call.insert(call.end(), arguments.begin(), arguments.end());
            calls.push_back(call);
            if (Platform::isMainThread()) ++mainThreadCalls;
            Answer answer;
            if (!script.empty()) {
                answer = script.front();
                script.pop_front();
            }
            if (answer.refused) {
                QVSetError(error, "com.apple.NSTask.Admin", -60005, "Process error: -60005");
                return JXAdminTaskResult{false, std::nullopt};
            }
            *exitCode = answer.exitCode;
            if (answer.exitCode != 0) QVSetError(error, "test", answer.exitCode, "exit");
            return JXAdminTaskResult{answer.exitCode == 0, answer.output};
        };
    }
};

class KextTest : public ::testing::Test {
protected:
    JXKextSettings settings() {
        JXKextSettings s;
        s.installPath = "/ext/NexelView.kext";
        s.driverResource = "/app/Resources/NexelView.kext";
        s.bundleIdentifier = "com.example.NexelView";
        s.teamIdentifier = "ABCDE12345";
        s.policyDatabase = "/policy/KextPolicy";
        s.isInstalled = [this] { return installed; };
        s.isLoaded = [this] { return loaded; };
        s.isRunning = [this] { return running; };
        return s;
    }
    JXKext kext() { return JXKext(settings(), tools.runner()); }

    ScriptedRunner tools;
    bool installed = false, loaded = false, running = false;
};

TEST_F(KextTest, ToolsAndTheirArguments) {
    auto k = kext();
    EXPECT_TRUE(k.acquireAdminAuthorization());
    EXPECT_TRUE(k.installKext());
    installed = true;
    EXPECT_TRUE(k.loadKext());
    loaded = true;
    EXPECT_TRUE(k.unloadKext());
    EXPECT_TRUE(k.uninstallKext());  // loaded: unloads first
    tools.script.push_back({0, "ABCDE12345|com.example.NexelView|1\n"});
    EXPECT_TRUE(k.hasUserUnblockedKext());
    const std::vector<std::vector<std::string>> expected{
        {"/bin/ls", "/"},
        {"/bin/cp", "-r", "/app/Resources/NexelView.kext", "/ext"},
        {"jx-kextutil", "/ext/NexelView.kext"},
        {"jx-kextunload", "/ext/NexelView.kext"},
        {"jx-kextunload", "/ext/NexelView.kext"},
        {"/bin/rm", "-rf", "/ext/NexelView.kext"},
        {"/usr/bin/sqlite3", "/policy/KextPolicy", "SELECT * FROM kext_policy WHERE team_id = 'ABCDE12345'"},
    };
    EXPECT_EQ(tools.calls, expected);
}

TEST_F(KextTest, RefusalsRunNothing) {
    auto k = kext();
    EXPECT_TRUE(k.uninstallKext());   // absent: YES
    EXPECT_FALSE(k.loadKext());       // absent
    EXPECT_FALSE(k.unloadKext());     // absent
    installed = true;
    EXPECT_FALSE(k.installKext());    // over an installed driver
    EXPECT_FALSE(k.unloadKext());     // not loaded
    EXPECT_TRUE(tools.calls.empty());
}

TEST_F(KextTest, ApprovalNeedsAWellFormedTeamAndAnExactRow) {
    struct Case {
        const char* team;
        std::string output;
        int exitCode;
        bool approved;
        bool runs;
    };
    const Case cases[] = {
        {"ABCDE12345", "ABCDE12345|com.example.NexelView|1\n", 0, true, true},
        {"ABCDE12345", "ABCDE12345|com.example.NexelView|0\n", 0, false, true},
        {"ABCDE12345", "ABCDE12345|com.example.Other|1\n", 0, false, true},
        {"ABCDE12345", "", 0, false, true},
        {"ABCDE12345", "ABCDE12345|com.example.NexelView|1\n", 1, false, true},
        {"abcde12345", "", 0, false, false},
        {"ABC' OR '1'='1", "", 0, false, false},
        {"ABCDE1234", "", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team);
        tools.calls.clear();
        auto s = settings();
        s.teamIdentifier = c.team;
        JXKext k(s, tools.runner());
        tools.script = {{c.exitCode, c.output}};
        EXPECT_EQ(k.hasUserUnblockedKext(), c.approved);
        EXPECT_EQ(tools.calls.size(), c.runs ? 1u : 0u);
        tools.script.clear();
    }
}

TEST_F(KextTest, CoordinatorCodes) {
    struct Case {
        const char* name;
        bool installed, loaded;
        std::deque<ScriptedRunner::Answer> script;
        bool success;
        long code;
        size_t calls;
    };
    const Case cases[] = {
        {"already running", true, true, {}, true, 0, 0},
        {"rights refused", false, false, {{0, "", true}}, false, 5, 1},
        {"copy fails", false, false, {{0, ""}, {1, ""}}, false, 5, 2},
        {"blocked", true, false, {{0, ""}, {27, ""}}, false, 2, 2},
        {"restart", true, false, {{0, ""}, {4, ""}}, false, 3, 2},
        {"other", true, false, {{0, ""}, {9, ""}}, false, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.calls.clear();
        tools.script = c.script;
        installed = c.installed;
        loaded = c.loaded;
        auto k = kext();
        std::atomic<bool> done{false};
        JXResult result;
        JXKextCoordinator::setKextEnabledWithKext(k, true, [&](const JXResult& r) {
            result = r;
            done = true;
        });
        ASSERT_TRUE(runMainLoopUntil([&] { return done.load(); }));
        EXPECT_EQ(result.isSuccess(), c.success);
        if (!c.success) {
            ASSERT_TRUE(result.error());
            EXPECT_EQ(result.error()->domain, "JXKextCoordinator");
            EXPECT_EQ(result.error()->code, c.code);
        }
        EXPECT_EQ(tools.calls.size(), c.calls);
        // The main thread never waits for a tool.
        EXPECT_EQ(tools.mainThreadCalls, 0);
    }
    // Disabling touches nothing.
    tools.calls.clear();
    installed = loaded = true;
    auto k = kext();
    bool disabled = false;
    JXKextCoordinator::setKextEnabledWithKext(k, false, [&](const JXResult& r) { disabled = r.isSuccess(); });
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(tools.calls.empty());
}

// The HiDPI switch's enable, asked while a menu's driver work runs, waits for it: their tools
// never run at the same time. The menu's first tool holds until the enable's first tool starts
// beside it (the fault) or for a while; every tool records how many ran at once.
TEST(JXKextQueueTest, AnEnableOverlappingMenuWorkRunsItsToolsAfterIt) {
    struct Case {
        const char* name;
        bool installed;
        std::function<void(JXKext&)> menuWork;  // what the menu item runs on the controller's queue
        std::vector<std::string> tools;          // in order: the menu's, then the enable's
    };
    const Case cases[] = {
        {"removal", true, [](JXKext& k) { k.uninstallKext(); }, {"/bin/rm", "/bin/ls", "/bin/cp", "load"}},
        {"install", false,
         [](JXKext& k) {
             if (k.installKext()) k.loadKext();
         },
         {"/bin/cp", "load", "/bin/ls", "load"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> installed{c.installed};
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0, mostAtOnce = 0;
        std::vector<std::string> tools;
        JXKextSettings s;
        s.installPath = "/ext/NexelView.kext";
        s.driverResource = "/app/Resources/NexelView.kext";
        s.loadTool = "load";
        s.isInstalled = [&] { return installed.load(); };
        s.isLoaded = [] { return false; };
        s.isRunning = [] { return false; };
        JXKext kext(std::move(s), [&](const std::string& path, const std::vector<std::string>&, int* exitCode, QVError*) {
            {
                std::unique_lock lock(mutex);
                const bool first = tools.empty();
                tools.push_back(path);
                mostAtOnce = std::max(mostAtOnce, ++running);
                changed.notify_all();
                if (first) changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return running > 1; });
                --running;
            }
            if (path == "/bin/rm") installed = false;
            if (path == "/bin/cp") installed = true;
            // The loads fail: the enable then ends without its wait for the driver.
            *exitCode = path == "load" ? 9 : 0;
            return JXAdminTaskResult{*exitCode == 0, ""};
        });
        std::atomic<bool> menuDone{false}, enabled{false};
        kext.performInBackground(c.menuWork, [&] { menuDone = true; });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !tools.empty(); }));
        }
        JXResult result;
        JXKextCoordinator::setKextEnabledWithKext(kext, true, [&](const JXResult& r) {
            result = r;
            enabled = true;
        });
        ASSERT_TRUE(runMainLoopUntil([&] { return menuDone && enabled; }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(mostAtOnce, 1);
        EXPECT_EQ(tools, c.tools);
        ASSERT_TRUE(result.error());
        EXPECT_EQ(result.error()->code, 1);
    }
}

TEST(JXKextLoadWaitTest, WaitsTenSecondsAtLeastAndSixtyAtMost) {
    struct Case {
        const char* name;
        double loadedAt, runningAt;  // seconds into the wait; negative: never
        JXKextLoadWait::Outcome outcome;
        double endsAt;
    };
    const Case cases[] = {
        {"never loaded", -1, -1, JXKextLoadWait::Outcome::NotLoaded, 60.0},
        {"loaded, never attached", 0, -1, JXKextLoadWait::Outcome::LoadedNotRunning, 60.0},
        {"attached after 3 s", 0, 3, JXKextLoadWait::Outcome::Running, 10.1},
        {"attached after 30 s", 0, 30, JXKextLoadWait::Outcome::Running, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JXKextLoadWait wait;
        std::optional<JXKextLoadWait::Outcome> outcome;
        int ticks = 0;
        while (!outcome && ticks < 1000) {
            const double now = ticks * 0.1;
            outcome = wait.step(c.loadedAt >= 0 && now >= c.loadedAt - 1e-9, c.runningAt >= 0 && now >= c.runningAt - 1e-9);
            if (!outcome) ++ticks;
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_NEAR(ticks * 0.1, c.endsAt, 0.15);
    }
}

TEST(JXAdminTaskTest, RunsToolsDirectly) {
    int exitCode = -1;
    QVError error;
    auto echoed = JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError("/bin/echo", {"a b", "$HOME"}, {},
                                                                                             &exitCode, &error);
    EXPECT_TRUE(echoed.success);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(echoed.outputString, "a b $HOME\n");  // no shell: nothing expanded

    exitCode = -1;
    auto failed = JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError("/bin/sh", {"-c", "exit 27"}, {},
                                                                                             &exitCode, &error);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(exitCode, 27);

    // Ended by a signal: a failure, and the exit code stays.
    exitCode = 99;
    auto killed = JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError("/bin/sh", {"-c", "kill -9 $$"}, {},
                                                                                             &exitCode, &error);
    EXPECT_FALSE(killed.success);
    EXPECT_EQ(exitCode, 99);

    // Output is capped; a tool writing more than the pipe holds still finishes.
    auto big = JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError(
        "/usr/bin/head", {"-c", "3000000", "/dev/zero"}, {}, &exitCode, &error);
    EXPECT_TRUE(big.success);
    EXPECT_EQ(big.outputString->size(), JXAdminTaskMaxOutputBytes);

    auto missing = JXAdminTask::runProcessAtLaunchPathWithArgumentsAuthorizationExitCodeError("/nonexistent/tool", {}, {},
                                                                                              &exitCode, &error);
    EXPECT_FALSE(missing.success);
    EXPECT_FALSE(missing.outputString);
    EXPECT_EQ(error.domain, "com.apple.NSTask.Admin");
}

}  // namespace
