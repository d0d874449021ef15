// Threads meeting in the framework: completions, device events and the set-up suite.
#include "../JXTestSupport.h"

#include <Platform/Device/JXDeviceSetupManager.h>
#include <Platform/Device/JXDisplay.h>

#include <thread>

namespace {

TEST_F(JXMemoryTest, CompletionsFromManyThreadsRunOnceEachOnTheFrameworkThread) {
    // With the driver attached, HiDPI enables wait for its offer on the framework thread.
    attachDriver();
    prepare();
    constexpr int kThreads = 4, kRounds = 20;
    std::atomic<int> completions{0}, wrongThread{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto check = [&](const JXResult&) {
                    if (Platform::currentThreadName() != "JXRuntime") wrongThread.fetch_add(1);
                    completions.fetch_add(1);
                };
                const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1024 + t, 768, i % 2 == 0);
                if (i % 3 == 2) {
                    JXRuntimeManager::disableDisplay(check);
                } else {
                    JXRuntimeManager::enableDisplayWithConfigCompletion(config, check);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(runMainLoopUntil([&] { return completions.load() == kThreads * kRounds; }));
    EXPECT_EQ(wrongThread.load(), 0);
    // Whatever the interleaving, the screens agree with the shared state at the end.
    EXPECT_EQ(JXDisplay::isDeviceDisplayEnabled(), JXDisplay::deviceDisplay()->screen() != nullptr);
}

// Observers come and go on several threads while others write: each hears the writes made
// while it watches, and none is called once its removal returned.
TEST_F(JXMemoryTest, StoreObserversComeAndGoWhileOthersWrite) {
    constexpr int kThreads = 3, kRounds = 50;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (uint32_t i = 0; writing.load(); ++i) store->setNumbers("TOUCH", {i});
    });
    std::atomic<int> lateCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto removed = std::make_shared<std::atomic<bool>>(false);
                auto heard = std::make_shared<std::atomic<int>>(0);
                const auto id = store->addChangeObserver([removed, heard, &lateCalls] {
                    if (removed->load()) lateCalls.fetch_add(1);
                    heard->fetch_add(1);
                });
                store->setText("OWN", "x");  // a write of its own is always heard
                EXPECT_GE(heard->load(), 1);
                store->removeChangeObserver(id);
                removed->store(true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    writing = false;
    writer.join();
    EXPECT_EQ(lateCalls.load(), 0);
    // The framework's own watch stayed through it all.
    auto observer = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    ASSERT_TRUE(device.plug(2));
    EXPECT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 1; }));
    JXManager::sharedManager().removeObserver(observer);
}

TEST_F(JXMemoryTest, AnUnplugRacingAnEnableLeavesNoDisplayBehind) {
    auto observer = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    for (int round = 0; round < 10; ++round) {
        prepare();
        std::atomic<bool> done{false};
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
        JXRuntimeManager::enableDisplayWithConfigCompletion(config, [&](const JXResult&) { done = true; });
        std::thread unplugger([&] { device.unplug(); });
        unplugger.join();
        ASSERT_TRUE(runMainLoopUntil([&] {
            return done.load() && std::count(observer->heard.begin(), observer->heard.end(), "unplug") == round + 1;
        }));
        // The watch's own look after the unplug takes down a display the enable put up late.
        JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
        EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
        EXPECT_FALSE(observer->displayOnAtUnplug);
    }
    EXPECT_FALSE(observer->offMainThread);
    JXManager::sharedManager().removeObserver(observer);
}

struct CountingDelegate : JXDeviceSetupManagerDelegate {
    std::atomic<int> calls{0};
    std::atomic<bool> started{false};
    void startingTestSuiteWithTestCount(unsigned) override {
        calls.fetch_add(1);
        started = true;
    }
    void testWithNameProgressedWithResultString(unsigned, const std::string&, const std::string&) override {
        calls.fetch_add(1);
    }
    void testWithNameFinishedWithResult(unsigned, const std::string&, unsigned) override { calls.fetch_add(1); }
    void finishedTestSuiteWithResult(unsigned) override { calls.fetch_add(1); }
    void deviceSetupManagerHadError(JXDeviceSetupManager&, const QVError&) override { calls.fetch_add(1); }
    void testSuiteCancelledWithReplugRequest() override { calls.fetch_add(1); }
};

TEST_F(JXMemoryTest, NoSuiteCallbackComesAfterStopServiceReturns) {
    device.plug(2);
    auto delegate = std::make_shared<CountingDelegate>();
    JXDeviceSetupManager manager(0);
    manager.setDelegate(delegate);
    manager.setCheckDuration(std::chrono::seconds(30));  // stopService wakes the check at once
    manager.runTestSuite();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->started.load(); }));
    std::thread stopper([&] { manager.stopService(); });
    stopper.join();
    const int atStop = delegate->calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->calls.load(), atStop);
    EXPECT_LT(atStop, 10);  // stopped before the suite's end
}

// Stops the service from its plug callback on the main thread, after the suite has had time to
// wait for its own next callback.
struct StoppingObserver : JXDeviceSetupManagerPlugObserver {
    std::atomic<int> plugs{0};
    std::atomic<bool> stopped{false};
    void deviceSetupManagerDidDetectNexelPlug(JXDeviceSetupManager& manager) override {
        plugs.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        manager.stopService();
        stopped = true;
    }
    void deviceSetupManagerDidDetectNexelUnPlug(JXDeviceSetupManager&) override {}
    void deviceSetupManagerHadError(JXDeviceSetupManager&, const QVError&) override {}
};

TEST_F(JXMemoryTest, StoppingFromAPlugCallbackWhileTheSuiteWaitsDoesNotDeadlock) {
    device.plug(2);
    auto delegate = std::make_shared<CountingDelegate>();
    auto observer = std::make_shared<StoppingObserver>();
    JXDeviceSetupManager manager(0);
    manager.setDelegate(delegate);
    manager.addPlugObserver(observer);
    // The first plug is heard by no one: observation starts after its delivery.
    JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    manager.startObservingNexelPlugState();
    manager.setCheckDuration(std::chrono::milliseconds(1));
    manager.runTestSuite();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->started.load(); }));
    device.plug(2);  // a replug
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->stopped.load(); }));
    EXPECT_EQ(observer->plugs.load(), 1);
    const int atStop = delegate->calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate->calls.load(), atStop);
}

}  // namespace
