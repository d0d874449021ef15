#include "NexelTestSupport.h"

#include <Nexel/QVNexelSessionManager.h>

#include <CorvexKit/QVHost.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Kit/Application.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <thread>

namespace {

struct StateDelegate : QVNexelSesssionManagerDelegate {
    std::vector<QVNexelState> states;
    bool offMain = false;
    void nexelStateDidChange(QVNexelState state) override {
        offMain |= !Platform::isMainThread();
        states.push_back(state);
    }
};

std::shared_ptr<XRNexelSystem> nexel() { return XRGlobal::globalSystem()->nexel(); }

class NexelSessionManagerTest : public NexelFrameworkTest {
protected:
    void SetUp() override {
        NexelFrameworkTest::SetUp();
        nexel()->testMode()->setValue(false);
        QVNexelSessionManagerEnvironment e;
        e.session = environment();
        e.setKextEnabled = [this](bool enabled, std::function<void(const JXResult&)> completion) {
            kextRequests.push_back(enabled);
            completion(kextResult);
        };
        manager = QVNexelSessionManager::managerWithDelegateNexelService(delegate, service, e);
    }
    void TearDown() override {
        if (JXDisplay::isDeviceDisplayEnabled()) jxRun(JXRuntimeManager::disableDisplay);
        device.unplug();
        runMainLoopUntil([&] { return manager->session() == nullptr; });
        manager.reset();
        NexelFrameworkTest::TearDown();
    }
    void waitForState(QVNexelState state) {
        ASSERT_TRUE(runMainLoopUntil([&] { return manager->state() == state; })) << "state " << manager->state();
    }
    // Plug and wait for the display to come up (the tablet is connected and initialised).
    void plugAndEnable() {
        ASSERT_TRUE(device.plug(2));
        waitForState(QVNexelStateDisplayEnabled);
        ASSERT_TRUE(JXDisplay::isDeviceDisplayEnabled());
    }

    std::shared_ptr<StateDelegate> delegate = std::make_shared<StateDelegate>();
    std::shared_ptr<QVNexelSessionManager> manager;
    std::vector<bool> kextRequests;
    JXResult kextResult = JXResult::success();
};

TEST_F(NexelSessionManagerTest, PlugEnablesAndPublishes) {
    plugAndEnable();
    EXPECT_EQ(delegate->states, (std::vector<QVNexelState>{QVNexelStateDevicePlugged, QVNexelStateBusy, QVNexelStateDisplayEnabled}));
    EXPECT_FALSE(delegate->offMain);
    EXPECT_TRUE(manager->devicePlugged());
    EXPECT_TRUE(manager->displayStreamable());
    EXPECT_TRUE(nexel()->devicePlugged()->value());
    EXPECT_TRUE(nexel()->displayStreamable()->value());
    EXPECT_TRUE(XRGlobal::globalSystem()->workspace()->nexelSettingsEnabled()->value());

    ASSERT_TRUE(device.unplug());
    waitForState(QVNexelStateNoDevice);
    EXPECT_EQ(manager->session(), nullptr);
    EXPECT_FALSE(nexel()->devicePlugged()->value());
    EXPECT_FALSE(nexel()->displayStreamable()->value());
}

TEST_F(NexelSessionManagerTest, RuntimeFlagsAreBoundBothWays) {
    // A write from the runtime side (the tablet, another program) reaches the manager's keys,
    // from the main thread at once and from another thread through the main loop.
    struct Case {
        std::shared_ptr<QVBooleanProperty> property;
        std::function<bool()> read;
    };
    for (const Case& c : {Case{nexel()->devicePlugged(), [&] { return manager->devicePlugged(); }},
                          Case{nexel()->displayStreamable(), [&] { return manager->displayStreamable(); }}}) {
        ASSERT_FALSE(c.read());
        c.property->setValue(true);
        ASSERT_TRUE(runMainLoopUntil(c.read));
        std::thread([&] { c.property->setValue(false); }).join();
        ASSERT_TRUE(runMainLoopUntil([&] { return !c.read(); }));
    }
    // And the manager's own changes reach the runtime tree.
    plugAndEnable();
    EXPECT_TRUE(nexel()->devicePlugged()->value());
    EXPECT_TRUE(nexel()->displayStreamable()->value());
}

TEST_F(NexelSessionManagerTest, DisconnectDisablesAfterFourSecondsUnlessTheTabletComesBack) {
    plugAndEnable();
    // Back within 4 s: the reconnection's enable drops the pending disable.
    manager->hostDidDisconnect();
    manager->hostDidConnect();
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->session()->queuedTasks().empty(); }));
    Platform::RunLoop::main().runFor(std::chrono::seconds(10));
    EXPECT_TRUE(JXDisplay::isDeviceDisplayEnabled());
    EXPECT_EQ(manager->state(), QVNexelStateDisplayEnabled);

    // Gone for good: off after 4 s on the clock.
    const auto start = clock->now();
    Platform::NotificationCenter::defaultCenter().post(QVHostDidDisconnectNotification);
    waitForState(QVNexelStateDevicePlugged);
    EXPECT_GE(clock->now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
    EXPECT_FALSE(manager->displayStreamable());
}

TEST_F(NexelSessionManagerTest, InitAfterConnectEnables) {
    auto fresh = std::make_shared<QVNexelService>();
    manager = QVNexelSessionManager::managerWithDelegateNexelService(delegate, fresh, {environment(), nullptr, nullptr});
    ASSERT_TRUE(device.plug(2));
    waitForState(QVNexelStateDevicePlugged);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->session()->state() == QVNexelSessionStateReady; }));
    QVCrashReporterLogClear();
    manager->hostDidConnect();
    EXPECT_EQ(nexelLogCount("Nexel service not initialized"), 1);
    fresh->handleRequest(QVNexelInitRequest{{1366, 1024}, 2, {}});
    waitForState(QVNexelStateDisplayEnabled);
}

TEST_F(NexelSessionManagerTest, PlugInTestModeGoesThreeZeroOne) {
    nexel()->testMode()->setValue(true);
    waitForState(QVNexelStateDisplayEnabled);
    EXPECT_EQ(manager->session(), nullptr);
    delegate->states.clear();
    ASSERT_TRUE(device.plug(2));
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->states.size() >= 2; }));
    EXPECT_EQ(delegate->states[0], QVNexelStateNoDevice);
    EXPECT_EQ(delegate->states[1], QVNexelStateDevicePlugged);
    EXPECT_FALSE(nexel()->testMode()->value());
    waitForState(QVNexelStateDisplayEnabled);
}

TEST_F(NexelSessionManagerTest, UnplugDuringEnableChangesNothingLater) {
    JXFrameworkBlocker blocker;
    ASSERT_TRUE(device.plug(2));
    waitForState(QVNexelStateDevicePlugged);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->session()->state() == QVNexelSessionStateReady; }));
    blocker.hold();
    waitForState(QVNexelStateBusy);
    // The unplug's event waits behind the framework too: the manager hears it by hand.
    manager->nexelManagerDeviceDidUnplug(JXManager::sharedManager(), nullptr);
    EXPECT_EQ(manager->state(), QVNexelStateNoDevice);
    const auto heard = delegate->states.size();
    blocker.release();
    JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
    Platform::RunLoop::main().runFor(std::chrono::seconds(1));
    EXPECT_EQ(delegate->states.size(), heard);
    EXPECT_EQ(manager->state(), QVNexelStateNoDevice);
    EXPECT_FALSE(manager->displayStreamable());
}

TEST_F(NexelSessionManagerTest, QuitDisablesOnlyAnEnabledDisplay) {
    setFacts({false, 0});  // no tablet: the display stays off
    ASSERT_TRUE(device.plug(2));
    waitForState(QVNexelStateDevicePlugged);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->session()->state() == QVNexelSessionStateReady; }));
    Platform::NotificationCenter::defaultCenter().post(Platform::Kit::QVApplicationWillTerminateNotification);
    EXPECT_NE(manager->session(), nullptr);  // off: nothing to do

    setFacts({true, 0});
    manager->hostDidConnect();
    waitForState(QVNexelStateDisplayEnabled);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->session()->queuedTasks().empty(); }));
    Platform::NotificationCenter::defaultCenter().post(Platform::Kit::QVApplicationWillTerminateNotification);
    EXPECT_EQ(manager->session(), nullptr);
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
}

TEST_F(NexelSessionManagerTest, RetinaSwitch) {
    plugAndEnable();
    const Platform::Size size{1024, 1366};
    JXLauncherPreferences::defaultPreferences().setRetinaEnabledForClientScreenSize(false, size);

    // The driver cannot load: NO with its error; the display and the stored choice stay.
    kextResult = JXResult::failure(QVError{"JXKextCoordinator", 2, "System prevented kext from loading"});
    std::optional<std::pair<bool, std::optional<QVError>>> heard;
    manager->setRetinaEnabledCompletionHandler(true, [&](bool success, std::optional<QVError> error) { heard.emplace(success, error); });
    ASSERT_TRUE(heard);
    EXPECT_FALSE(heard->first);
    ASSERT_TRUE(heard->second);
    EXPECT_EQ(heard->second->code, 2);
    Platform::RunLoop::main().runFor(std::chrono::seconds(1));
    EXPECT_FALSE(JXRecords::displayConfig(*store)->retina());
    EXPECT_FALSE(JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize(size));

    // It loads and attaches: the display comes back in HiDPI and the choice is stored after that.
    kextResult = JXResult::success();
    attachDriver();
    heard.reset();
    manager->setRetinaEnabledCompletionHandler(true, [&](bool success, std::optional<QVError> error) { heard.emplace(success, error); });
    ASSERT_TRUE(heard && heard->first);
    ASSERT_TRUE(runMainLoopUntil([&] { return JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize(size); }));
    EXPECT_TRUE(JXRecords::displayConfig(*store)->retina());
    EXPECT_EQ(kextRequests, (std::vector<bool>{true, true}));
    JXLauncherPreferences::defaultPreferences().disableRetinaForAllClientScreenSizes();
}

}  // namespace
