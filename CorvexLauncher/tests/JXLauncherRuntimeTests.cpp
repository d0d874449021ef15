#include "JXTestSupport.h"

#include <JXLauncherRuntime.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Device/JXConstants.h>
#include <QVTestSupport/LogLines.h>
#include <QVTestSupport/TempFolder.h>

#include <fstream>
#include <sys/stat.h>

namespace {


class LauncherTest : public JXMemoryTest {
public:
    void SetUp() override {
        JXMemoryTest::SetUp();
        QVCrashReporterLogClear();
        prefs = std::make_unique<JXLauncherPreferences>(dir.path() / "launcher.plist");
        prefs->setLaunchProgram("/opt/Nexel View/Nexel View", "com.nexelview.nexelview.mac");
        prefs->setServiceDisabled(false);
        prefs->setSoundEffectsDisabled(false);
        JXLauncherEnvironment e;
        e.corvexAppsRunning = [this] { return corvexApps; };
        e.appsWithBundleIdentifier = [this](const std::string&) { return sameApps; };
        e.launch = [this](const std::string& path, const std::vector<std::pair<std::string, std::string>>& env) {
            launches.emplace_back(path, env);
            return true;
        };
        e.playSound = [this](const std::string& name) { sounds.push_back(name); };
        e.preferences = [this]() -> JXLauncherPreferences& { return *prefs; };
        runtime = JXLauncherRuntime::runtimeWithEnvironment(e);
        // Heard after the runtime: observers hear in the order they were added.
        JXManagerRemote::sharedRemote().addObserver(recorder);
    }
    void TearDown() override {
        JXManagerRemote::sharedRemote().removeObserver(runtime);
        JXManagerRemote::sharedRemote().removeObserver(recorder);
        JXMemoryTest::TearDown();
    }
    void plugAndUnplug() {
        ASSERT_TRUE(device.plug(2));
        ASSERT_TRUE(runMainLoopUntil([&] { return recorder->heard.size() == 1; }));
        ASSERT_TRUE(device.unplug());
        ASSERT_TRUE(runMainLoopUntil([&] { return recorder->heard.size() == 2; }));
    }

    TempFolder dir;
    std::unique_ptr<JXLauncherPreferences> prefs;
    std::shared_ptr<JXLauncherRuntime> runtime;
    std::shared_ptr<JXRecordingObserver> recorder = std::make_shared<JXRecordingObserver>();
    std::vector<std::string> corvexApps, sameApps, sounds;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> launches;
};

TEST_F(LauncherTest, PlugLaunchesHiddenWithItsSource) {
    plugAndUnplug();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].first, "/opt/Nexel View/Nexel View");
    EXPECT_EQ(launches[0].second, (std::vector<std::pair<std::string, std::string>>{{"source", "JXLauncherRuntime"},
                                                                                   {"QV_LAUNCH_OPTIONS", "0x110200"}}));
    EXPECT_EQ(sounds, (std::vector<std::string>{"Blow", "Pop"}));
}

TEST_F(LauncherTest, WhatStopsALaunch) {
    struct Case {
        const char* name;
        std::function<void(LauncherTest&)> setUp;
        std::vector<std::string> sounds;
        const char* line;
    };
    const Case cases[] = {
        {"already running", [](LauncherTest& t) { t.corvexApps = {"Nexel View (42)"}; }, {"Blow", "Pop"},
         "Nothing to launch, Corvex app is already running: Nexel View (42)"},
        {"disabled", [](LauncherTest& t) { t.prefs->setServiceDisabled(true); }, {}, "Launcher service is disabled by choice. Will do nothing"},
        {"no launch path", [](LauncherTest& t) { t.prefs->setLaunchProgram(std::nullopt, std::nullopt); }, {"Blow", "Pop"},
         "no app to launch"},
        {"same identifier runs", [](LauncherTest& t) { t.sameApps = {"/x (7)"}; }, {"Blow", "Pop"}, "Nexel app already running /x (7)"},
        {"sounds off", [](LauncherTest& t) {
             t.prefs->setSoundEffectsDisabled(true);
             t.corvexApps = {"a"};
         }, {}, "Nothing to launch, Corvex app is already running: a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        recorder = std::make_shared<JXRecordingObserver>();
        corvexApps.clear();
        sameApps.clear();
        sounds.clear();
        launches.clear();
        SetUp();
        c.setUp(*this);
        plugAndUnplug();
        EXPECT_TRUE(launches.empty());
        EXPECT_EQ(sounds, c.sounds);
        EXPECT_GE(qv_test::logLinesEndingWith(c.line), 1);
    }
}

TEST(JXLauncherSpawnTest, OnlyRegularExecutables) {
    TempFolder dir;
    const auto out = dir.path() / "env.txt";
    const auto script = dir.path() / "tool.sh";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s %s' \"$source\" \"$QV_LAUNCH_OPTIONS\" > '" << out.string() << "'\n";
    }
    chmod(script.c_str(), 0755);
    EXPECT_FALSE(JXLauncherSpawnDetached(dir.path().string(), {}));               // a folder
    EXPECT_FALSE(JXLauncherSpawnDetached((dir.path() / "none").string(), {}));    // missing
    const auto plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    EXPECT_FALSE(JXLauncherSpawnDetached(plain.string(), {}));                    // not executable
    ASSERT_TRUE(JXLauncherSpawnDetached(script.string(), {{"source", "JXLauncherRuntime"}, {"QV_LAUNCH_OPTIONS", "0x110200"}}));
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::ifstream in(out);
        std::string text;
        std::getline(in, text);
        return text == "JXLauncherRuntime 0x110200";
    }));
}

}  // namespace
