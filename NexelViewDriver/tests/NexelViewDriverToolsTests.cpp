// The driver program with the real load and unload tools and jx-inject's policy commands, on a
// private X server.
#include <NexelViewDriver/NexelViewDriverHost.h>

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDriverProcess.h>
#include <Platform/Device/JXX11StateStore.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include "JXDriverPrograms.h"
#include "ProgramProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

std::vector<std::string> environment() {
    std::vector<std::string> e;
    for (char** entry = environ; *entry; ++entry) e.emplace_back(*entry);
    return e;
}

using Platform::Plist::Dictionary;
using Platform::Plist::Value;


class NexelViewDriverToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "6400x2400x24");
        ASSERT_FALSE(server->displayName().empty());
        store = JXX11StateStore::open(server->displayName());
        ASSERT_TRUE(store);
        const char* base = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(base) << "CTest gives every test its own data folder";
        policy = std::filesystem::path(base) / "driver-tools-policy" / "KextPolicy";
        std::filesystem::create_directories(policy.parent_path());
        std::filesystem::remove(policy);
        toolLog = policy.parent_path() / "tool.log";
        setenv("JX_KEXT_POLICY_DATABASE", policy.c_str(), 1);
    }
    void TearDown() override {
        if (store && !store->numbers(JXRecords::DriverMarker).empty()) unload();
        unsetenv("JX_KEXT_POLICY_DATABASE");
    }
    std::unique_ptr<ProgramProcess> startDriver() {
        return std::make_unique<ProgramProcess>(
            std::vector<std::string>{std::string(NEXEL_KEXT_PATH) + "/" + JXDriverProgramName, "-display", server->displayName()},
            environment());
    }
    // The tools' output goes to toolLog; toolOutput() reads the last one's.
    int load(const std::string& bundle = NEXEL_KEXT_PATH) {
        return runProgram({JX_KEXTUTIL_PATH, "-display", server->displayName(), bundle}, toolLog);
    }
    int unload() { return runProgram({JX_KEXTUNLOAD_PATH, "-display", server->displayName(), NEXEL_KEXT_PATH}, toolLog); }
    std::string toolOutput() const {
        std::ifstream in(toolLog);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int inject(std::vector<std::string> args) {
        args.insert(args.begin(), JX_INJECT_PATH);
        return runProgram(std::move(args));
    }
    bool flag() const {
        const auto values = store->numbers(JXRecords::Driver);
        return !values.empty() && values[0] == 1;
    }
    std::optional<Value> attributes() const {
        const auto bytes = store->bytes(NexelViewDriverHost::attributesKey(JXDeviceDisplayMonitorName));
        return bytes.empty() ? std::nullopt : Platform::Plist::readBinary(bytes);
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<JXX11StateStore> store;
    std::filesystem::path policy;
    std::filesystem::path toolLog;
};

TEST_F(NexelViewDriverToolsTest, LoadPublishesOnTheDevicesDisplayAndUnloadTakesItDown) {
    ASSERT_TRUE(store->setMonitor(JXDeviceDisplayMonitorName, Platform::makeRect(0, 0, 2732, 2048),
                                  JXDeviceDisplayEDID(2732, 2048), 2));
    // A descriptor the loader inherits (a test runner's output pipe, say) must not be held by the
    // driver, which outlives the loader.
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);
    ASSERT_EQ(load(), 0) << toolOutput();
    EXPECT_FALSE(store->numbers(JXRecords::DriverMarker).empty());
    const pid_t driver = JXMarkedDriverProgram(*store);
    ASSERT_GT(driver, 0);
    const std::string pipeName = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(inherited[1])).string();
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(driver) + "/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
        std::error_code unreadable;
        EXPECT_NE(std::filesystem::read_symlink(fd->path(), unreadable).string(), pipeName);
    }
    close(inherited[0]);
    close(inherited[1]);
    ASSERT_TRUE(runMainLoopUntil([&] { return flag() && attributes(); }));
    const auto published = attributes();
    ASSERT_TRUE(published->dictionary());
    EXPECT_EQ(published->dictionary()->at("IOGFlags"), Value(uint32_t(6)));
    // Loading again while it runs: nothing new, success.
    EXPECT_EQ(load(), 0);

    // Another client replaces the attributes: the driver's keys come back beside the other's.
    store->setBytes(NexelViewDriverHost::attributesKey(JXDeviceDisplayMonitorName),
                    *Platform::Plist::writeBinary(Value(Dictionary{{"other", Value(1)}})));
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto a = attributes();
        return a && a->dictionary() && a->dictionary()->count("other") && a->dictionary()->count("scale-resolutions");
    }));

    ASSERT_EQ(unload(), 0);
    EXPECT_TRUE(store->numbers(JXRecords::DriverMarker).empty());
    EXPECT_FALSE(flag());
    EXPECT_FALSE(attributes());
    EXPECT_EQ(unload(), 1);  // not running
}

TEST_F(NexelViewDriverToolsTest, OneDriverRunsOnAServer) {
    const auto exitCode = [](ProgramProcess& p) { return p.status() && WIFEXITED(*p.status()) ? WEXITSTATUS(*p.status()) : -1; };
    // Started beside a running driver, as a load that raced another would: it refuses and
    // touches nothing.
    ASSERT_EQ(load(), 0) << toolOutput();
    const pid_t loaded = JXMarkedDriverProgram(*store);
    ASSERT_GT(loaded, 0);
    const JXProcessGuard guard(loaded);
    auto second = startDriver();
    ASSERT_TRUE(runMainLoopUntil([&] { return second->exited(); }));
    EXPECT_EQ(exitCode(*second), 3);
    EXPECT_EQ(JXMarkedDriverProgram(*store), loaded);
    EXPECT_EQ(jxDriverProgramsOn(server->displayName(), NEXEL_KEXT_PATH), std::vector<pid_t>{loaded});
    ASSERT_EQ(unload(), 0);

    // Two started at once: one runs and holds the marker, the other ends.
    auto a = startDriver();
    auto b = startDriver();
    ASSERT_TRUE(runMainLoopUntil([&] { return a->exited() || b->exited(); }));
    auto& ended = a->exited() ? *a : *b;
    auto& running = a->exited() ? *b : *a;
    EXPECT_EQ(exitCode(ended), 3);
    ASSERT_TRUE(runMainLoopUntil([&] { return JXMarkedDriverProgram(*store) == running.pid(); }));
    EXPECT_FALSE(running.exited());
    EXPECT_EQ(jxDriverProgramsOn(server->displayName(), NEXEL_KEXT_PATH), std::vector<pid_t>{running.pid()});
    ASSERT_EQ(unload(), 0);
    EXPECT_TRUE(runMainLoopUntil([&] { return running.exited(); }));

    // A marker naming a process that is no driver (this test) is not taken for one: the load
    // starts the driver, which takes the marker over.
    ASSERT_TRUE(store->setNumbers(JXRecords::DriverMarker, {static_cast<uint32_t>(getpid())}));
    EXPECT_EQ(unload(), 1);
    ASSERT_EQ(load(), 0);
    const pid_t started = JXMarkedDriverProgram(*store);
    ASSERT_GT(started, 0);
    const JXProcessGuard startedGuard(started);
    EXPECT_EQ(jxDriverProgramsOn(server->displayName(), NEXEL_KEXT_PATH), std::vector<pid_t>{started});
    EXPECT_EQ(unload(), 0);
}

TEST_F(NexelViewDriverToolsTest, TheDriverEndsWithItsServer) {
    ASSERT_EQ(load(), 0) << toolOutput();
    const pid_t pid = JXMarkedDriverProgram(*store);
    ASSERT_GT(pid, 0);
    const JXProcessGuard guard(pid);
    store.reset();
    server.reset();
    EXPECT_TRUE(runMainLoopUntil([&] { return !JXIsDriverProgram(pid); }));
}

TEST_F(NexelViewDriverToolsTest, ADriverThatEndsBeforeItComesUpFailsTheLoadAtOnce) {
    // A bundle whose program ends at once: the load says so rather than waiting out its limit.
    const auto bundle = policy.parent_path() / "Ending.kext";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.nexelview.driver.NexelView</string></dict></plist>
)";
    const auto program = bundle / JXDriverProgramName;
    std::ofstream(program) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_EQ(load(bundle.string()), 1);
    EXPECT_NE(toolOutput().find("the driver ended before it came up"), std::string::npos) << toolOutput();
    EXPECT_TRUE(store->numbers(JXRecords::DriverMarker).empty());
}

TEST_F(NexelViewDriverToolsTest, ThePolicyBlocksOrWaitsForARestart) {
    const std::string bundle = "com.nexelview.driver.NexelView";
    struct Step {
        std::vector<std::string> inject;
        int load;
    };
    const Step steps[] = {
        {{"policy", "block", "NX4V7EW2D9", bundle}, 27},
        {{"policy", "approve", "NX4V7EW2D9", bundle}, 0},
        {{"policy", "restart"}, 4},
        {{"policy", "restarted"}, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.inject[1]);
        ASSERT_EQ(inject(step.inject), 0);
        EXPECT_EQ(load(), step.load) << toolOutput();
        EXPECT_EQ(store->numbers(JXRecords::DriverMarker).empty(), step.load != 0);
        if (step.load == 0) {
            ASSERT_EQ(unload(), 0);
        }
    }
    // A team that is not ten characters of A-Z and 0-9 never reaches the database.
    EXPECT_EQ(inject({"policy", "block", "x' OR '1'='1", bundle}), 2);
    EXPECT_EQ(inject({"policy", "block", "NX4V7EW2D9", "a'b"}), 2);
}

}  // namespace
