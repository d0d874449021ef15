#include "JXTestSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceSetupManager.h>
#include <Platform/Device/JXLauncherPreferences.h>

namespace {

// Records the suite's callbacks as lines, from whichever thread they come.
struct SuiteRecorder : JXDeviceSetupManagerDelegate, JXDeviceSetupManagerPlugObserver {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> ended{false};
    std::atomic<bool> onMainThread{false};
    std::function<void(unsigned index)> onProgress;

    void add(std::string line, bool end = false) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        if (end) ended = true;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    void startingTestSuiteWithTestCount(unsigned count) override {
        onMainThread = onMainThread || Platform::isMainThread();
        add("start " + std::to_string(count));
    }
    void testWithNameProgressedWithResultString(unsigned index, const std::string& name, const std::string&) override {
        add("progress " + std::to_string(index) + " " + name);
        if (onProgress) onProgress(index);
    }
    void testWithNameFinishedWithResult(unsigned index, const std::string&, unsigned result) override {
        add("finished " + std::to_string(index) + " " + JXDeviceSetupManager::descriptionForResultType(result));
    }
    void finishedTestSuiteWithResult(unsigned result) override { add("suite " + std::to_string(result), true); }
    void deviceSetupManagerHadError(JXDeviceSetupManager&, const QVError& error) override {
        // The plug observers' copy comes on the main thread, the suite's on its own.
        const bool main = Platform::isMainThread();
        add("error " + std::to_string(error.code) + " " + error.description + (main ? " main" : ""), !main);
    }
    void testSuiteCancelledWithReplugRequest() override { add("cancelled"); }
    void deviceSetupManagerDidDetectNexelPlug(JXDeviceSetupManager&) override {
        add(Platform::isMainThread() ? "plug main" : "plug");
    }
    void deviceSetupManagerDidDetectNexelUnPlug(JXDeviceSetupManager&) override {
        add(Platform::isMainThread() ? "unplug main" : "unplug");
    }
};

class JXDeviceSetupTest : public JXMemoryTest {
protected:
    std::vector<std::string> runSuite() {
        manager.setDelegate(recorder);
        manager.setCheckDuration(std::chrono::milliseconds(0));
        manager.runTestSuite();
        EXPECT_TRUE(runMainLoopUntil([&] { return recorder->ended.load(); }));
        return recorder->snapshot();
    }
    std::shared_ptr<SuiteRecorder> recorder = std::make_shared<SuiteRecorder>();
    JXDeviceSetupManager manager{0};
};

TEST_F(JXDeviceSetupTest, ASuiteOnAPluggedDeviceSucceeds) {
    device.plug(2);
    const auto lines = runSuite();
    EXPECT_EQ(lines, (std::vector<std::string>{"start 4", "progress 1 Device connection", "finished 1 Success",
                                               "progress 2 Firmware version", "finished 2 Success",
                                               "progress 3 Display link", "finished 3 Success",
                                               "progress 4 Screen flash", "finished 4 Success", "suite 4"}));
    EXPECT_FALSE(recorder->onMainThread.load());
}

TEST_F(JXDeviceSetupTest, UnsupportedFirmwareFailsTheSuiteAndAsksForAnUpdate) {
    JXLauncherPreferences::defaultPreferences().setNexelNeedsFirmwareUpdate(false);
    device.plug(2);
    device.setFirmwareSupported(false);
    const auto lines = runSuite();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "finished 2 Failure");
    EXPECT_EQ(lines.back(), "suite 3");
    EXPECT_TRUE(JXLauncherPreferences::defaultPreferences().nexelNeedsFirmwareUpdate());
    JXLauncherPreferences::defaultPreferences().setNexelNeedsFirmwareUpdate(false);
}

TEST_F(JXDeviceSetupTest, WithoutADeviceTheSuiteAsksForAReplug) {
    const auto lines = runSuite();
    EXPECT_EQ(lines, (std::vector<std::string>{"start 4", "progress 1 Device connection", "finished 1 Replug", "suite 2"}));
}

TEST_F(JXDeviceSetupTest, AnUnplugDuringTheSuiteCancelsItWithAReplugRequest) {
    device.plug(2);
    recorder->onProgress = [&](unsigned index) {
        if (index == 3) device.unplug();
    };
    const auto lines = runSuite();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"finished 3 Replug", "cancelled", "suite 2"}));
}

TEST_F(JXDeviceSetupTest, AnInjectedServiceErrorEndsTheSuiteAndReachesPlugObservers) {
    device.plug(2);
    manager.addPlugObserver(recorder);
    manager.startObservingNexelPlugState();
    EXPECT_TRUE(manager.isNexelPlugged());
    recorder->onProgress = [&](unsigned index) {
        if (index == 2) device.raiseSetupFault(JXDeviceSetupManagerErrorInvalidated, "Service went away");
    };
    auto lines = runSuite();
    std::erase(lines, "error 4099 Service went away main");
    std::erase(lines, "plug main");  // the plug may be delivered after observation began
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"finished 2 Success", "error 4099 Service went away"}));
    EXPECT_TRUE(runMainLoopUntil([&] {
        const auto all = recorder->snapshot();
        return std::find(all.begin(), all.end(), "error 4099 Service went away main") != all.end();
    }));
}

TEST_F(JXDeviceSetupTest, PlugObserversHearPlugsOnTheMainThreadUntilTheServiceStops) {
    manager.addPlugObserver(recorder);
    manager.startObservingNexelPlugState();
    device.plug(1);
    device.unplug();
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->snapshot().size() == 2; }));
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"plug main", "unplug main"}));
    manager.stopService();
    device.plug(1);
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->snapshot().size(), 2u);
    EXPECT_EQ(JXDeviceSetupManager::descriptionForResultType(9), "Unknown result 9");
}

TEST_F(JXDeviceSetupTest, StoppingFromASuiteCallbackEndsTheSuiteThere) {
    device.plug(2);
    recorder->onProgress = [&](unsigned index) {
        if (index == 2) manager.stopService();
    };
    manager.setDelegate(recorder);
    manager.setCheckDuration(std::chrono::milliseconds(0));
    manager.runTestSuite();
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->snapshot().size() >= 4; }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder->snapshot().back(), "progress 2 Firmware version");
}

}  // namespace
