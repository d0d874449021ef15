#include <CorvexFoundation/QVCGDisplayReconfigManager.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Platform::Display;
using Notice = std::pair<uint32_t, uint32_t>;  // flags, display

class Observer : public QVCGDisplayReconfigObserver {
public:
    void displayConfigurationChanged(uint32_t flags, uint32_t displayID) override {
        {
            std::lock_guard lock(mutex_);
            notices_.emplace_back(flags, displayID);
        }
        if (onNotice) onNotice(*this);
    }
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::function<void(Observer&)> onNotice;

private:
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

DisplayDescription displayWithVendor(const char* name, uint32_t vendor, double x) {
    DisplayDescription d;
    d.name = name;
    d.displayID = displayIDForMonitorName(name);
    d.frame = Platform::makeRect(x, 0, 800, 600);
    d.vendorNumber = vendor;
    return d;
}

class QVCGDisplayReconfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setBackend(fake);
        fake->setDisplays({displayWithVendor("Nexel", 0x6958, 0), displayWithVendor("Other", 0x10AC, 800)});
        manager = std::make_unique<QVCGDisplayReconfigManager>();
    }
    void TearDown() override {
        manager.reset();
        setBackend(nullptr);
    }

    const DisplayID nexel = displayIDForMonitorName("Nexel");
    const DisplayID other = displayIDForMonitorName("Other");
    std::shared_ptr<FakeDisplayBackend> fake = std::make_shared<FakeDisplayBackend>();
    std::unique_ptr<QVCGDisplayReconfigManager> manager;
};

TEST_F(QVCGDisplayReconfigManagerTest, FlagsAndVendorFilterChooseWhoIsCalled) {
    const Notice notices[] = {{DisplayAddFlag | DisplayEnabledFlag, nexel},
                              {DisplaySetModeFlag, other},
                              {DisplaySetModeFlag | DisplayMovedFlag, nexel},
                              {DisplayAddFlag, other}};
    const struct {
        uint32_t flags;
        bool nexelOnly;
        std::vector<Notice> expected;
    } cases[] = {
        {QVCGDisplayChangeAnyFlag, false, {notices[0], notices[1], notices[2], notices[3]}},
        {DisplayAddFlag, false, {notices[0], notices[3]}},
        {DisplayAddFlag | DisplayRemoveFlag, false, {notices[0], notices[3]}},
        {QVCGDisplayChangeAnyFlag, true, {notices[0], notices[2]}},
        {DisplaySetModeFlag, true, {notices[2]}},
        {DisplayRemoveFlag, false, {}},
    };
    std::vector<std::shared_ptr<Observer>> observers;
    for (const auto& c : cases) {
        observers.push_back(std::make_shared<Observer>());
        manager->addObserverExpectedFlagsNexelOnly(observers.back(), c.flags, c.nexelOnly);
    }
    for (const auto& [flags, display] : notices) fake->postReconfiguration(display, flags);
    for (std::size_t i = 0; i < observers.size(); ++i) EXPECT_EQ(observers[i]->notices(), cases[i].expected) << i;
}

TEST_F(QVCGDisplayReconfigManagerTest, ShortFormsReRegistrationAndRemoval) {
    auto observer = std::make_shared<Observer>();
    manager->addObserverExpectedFlags(observer, DisplayRemoveFlag);
    manager->addObserver(observer);  // replaces: now every notice
    EXPECT_EQ(manager->observerCount(), 1u);
    fake->postReconfiguration(other, DisplayMovedFlag);
    manager->removeObserver(observer);
    fake->postReconfiguration(other, DisplayMovedFlag);
    EXPECT_EQ(observer->notices(), (std::vector<Notice>{{DisplayMovedFlag, other}}));
    EXPECT_EQ(manager->observerCount(), 0u);
}

TEST_F(QVCGDisplayReconfigManagerTest, OneShotFiresOnceEvenWhenNoticesNest) {
    auto oneShot = std::make_shared<Observer>();
    // A notice delivered from inside the callback must not reach the one-shot again.
    oneShot->onNotice = [this](Observer&) { fake->postReconfiguration(nexel, DisplaySetModeFlag); };
    manager->addObserverExpectedFlagsNexelOnlyOneShot(oneShot, DisplaySetModeFlag, false, true);
    for (int i = 0; i < 3; ++i) fake->postReconfiguration(other, DisplaySetModeFlag);
    EXPECT_EQ(oneShot->notices(), (std::vector<Notice>{{DisplaySetModeFlag, other}}));
    EXPECT_EQ(manager->observerCount(), 0u);
}

TEST_F(QVCGDisplayReconfigManagerTest, OneShotRemovalKeepsTheRegistrationThatReplacedIt) {
    auto observer = std::make_shared<Observer>();
    // Its one-shot callback registers it again, for every notice.
    observer->onNotice = [this, weak = std::weak_ptr<Observer>(observer)](Observer& self) {
        if (self.notices().size() == 1) manager->addObserver(weak.lock());
    };
    manager->addObserverExpectedFlagsNexelOnlyOneShot(observer, QVCGDisplayChangeAnyFlag, false, true);
    fake->postReconfiguration(other, DisplayMovedFlag);
    fake->postReconfiguration(other, DisplaySetModeFlag);
    EXPECT_EQ(observer->notices(), (std::vector<Notice>{{DisplayMovedFlag, other}, {DisplaySetModeFlag, other}}));
}

TEST_F(QVCGDisplayReconfigManagerTest, ObserverAtAReusedAddressIsNotified) {
    alignas(Observer) unsigned char storage[sizeof(Observer)];
    const auto make = [&storage] {
        return std::shared_ptr<Observer>(new (storage) Observer, [](Observer* o) { o->~Observer(); });
    };
    auto first = make();
    manager->addObserverExpectedFlagsNexelOnlyOneShot(first, QVCGDisplayChangeAnyFlag, false, true);
    first.reset();  // gone without being removed
    auto second = make();
    manager->addObserver(second);
    fake->postReconfiguration(other, DisplayMovedFlag);  // the vanished one-shot is used up
    fake->postReconfiguration(other, DisplaySetModeFlag);
    EXPECT_EQ(second->notices(), (std::vector<Notice>{{DisplayMovedFlag, other}, {DisplaySetModeFlag, other}}));
    EXPECT_EQ(manager->observerCount(), 1u);
    manager->removeObserver(second);
}

TEST_F(QVCGDisplayReconfigManagerTest, CallbackWithoutHubLogsTheAssertion) {
    QVCrashReporterLogClear();
    QVCGDisplayConfigWatcherReconfigurationCallback(nexel, DisplayMovedFlag, nullptr);
    const auto lines = QVCrashReporterLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Assertion failure: manager != nil in"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(". Manager shouldn't be nil"), std::string::npos) << lines[0];
}

// Waits on a background thread; the result is read once the thread is done.
struct BackgroundWait {
    BackgroundWait(std::shared_ptr<QVCGDisplayReconfigWaiter> waiter, uint64_t seconds)
        : result(std::async(std::launch::async, [waiter, seconds] { return waiter->waitWithTimeout(seconds); })) {}
    bool done() { return result.wait_for(0s) == std::future_status::ready; }
    std::future<bool> result;
};

class QVCGDisplayReconfigWaiterTest : public QVCGDisplayReconfigManagerTest {
protected:
    void SetUp() override {
        QVCGDisplayReconfigManagerTest::SetUp();
        Platform::Clock::setShared(clock);
    }
    void TearDown() override {
        Platform::Clock::setShared(nullptr);
        QVCGDisplayReconfigManagerTest::TearDown();
    }
    // Moves virtual time on until the wait has ended (the waiter may not have begun yet).
    bool advanceUntilDone(BackgroundWait& wait) {
        for (int i = 0; i < 10000 && !wait.done(); ++i) {
            clock->advance(1s);
            std::this_thread::sleep_for(1ms);
        }
        return wait.done();
    }
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
};

TEST_F(QVCGDisplayReconfigWaiterTest, ReturnsYesAfterAMatchingNotice) {
    auto waiter = manager->prepareForWaitWithFlagsNexelOnly(DisplaySetModeFlag, true);
    BackgroundWait wait(waiter, 3600);
    fake->postReconfiguration(nexel, DisplayMovedFlag);   // other flags
    fake->postReconfiguration(other, DisplaySetModeFlag); // other vendor
    EXPECT_EQ(manager->observerCount(), 1u);
    fake->postReconfiguration(nexel, DisplaySetModeFlag);
    EXPECT_TRUE(wait.result.get());  // no time passes on the virtual clock: only the notice ends it
    EXPECT_EQ(manager->observerCount(), 0u);
}

TEST_F(QVCGDisplayReconfigWaiterTest, ReturnsNoAfterItsTimeOut) {
    auto waiter = manager->prepareForWaitWithFlagsNexelOnly(DisplayAddFlag, false);
    BackgroundWait wait(waiter, 5);
    fake->postReconfiguration(nexel, DisplayMovedFlag);
    ASSERT_TRUE(advanceUntilDone(wait));
    EXPECT_FALSE(wait.result.get());
    EXPECT_EQ(manager->observerCount(), 1u);  // the one-shot stays until a matching notice
}

TEST_F(QVCGDisplayReconfigWaiterTest, WaitOnTheMainThreadLogsAndTimesOut) {
    Platform::Clock::setShared(nullptr);
    QVCrashReporterLogClear();
    auto waiter = manager->prepareForWaitWithFlagsNexelOnly(QVCGDisplayChangeAnyFlag, false);
    EXPECT_FALSE(waiter->waitWithTimeout(0));
    const auto lines = QVCrashReporterLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Assertion failure: ![NSThread isMainThread] in waitWithTimeout on line "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(". You'll deadlock if you try to waitWithTimeout: on main thread"), std::string::npos);
}

TEST(QVCGDisplayReconfigManagerX11, MonitorAddedUnderXvfbReachesAnObserver) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    Platform::Testing::XvfbServer server;
    ASSERT_FALSE(server.displayName().empty());
    auto x11 = X11DisplayBackend::open(server.displayName());
    ASSERT_TRUE(x11);
    setBackend(x11);
    auto& manager = QVCGDisplayReconfigManager::sharedManager();
    auto observer = std::make_shared<Observer>();
    manager.addObserverExpectedFlags(observer, DisplayAddFlag);
    const DisplayID added = displayIDForMonitorName("QV-Virtual-1");
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server.displayName(), "QV-Virtual-1",
                                                     Platform::makeRect(1024, 0, 1280, 800)));
    const bool seen = Platform::RunLoop::main().runUntil([&] { return !observer->notices().empty(); }, 10s);
    manager.removeObserver(observer);
    setBackend(nullptr);
    x11.reset();
    Platform::RunLoop::main().runFor(0ns);  // nothing stale for later tests
    ASSERT_TRUE(seen);
    ASSERT_EQ(observer->notices().size(), 1u);
    EXPECT_EQ(observer->notices()[0].second, added);
    EXPECT_TRUE(observer->notices()[0].first & DisplayAddFlag);
}

}  // namespace
