#include "NexelTestSupport.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Device/JXConstants.h>

namespace {

struct StateRecorder : QVNexelSessionDelegate {
    std::mutex mutex;
    std::vector<QVNexelSessionState> states;
    void nexelSessionDidChangeState(QVNexelSession& session, QVNexelSessionState state) override {
        std::lock_guard lock(mutex);
        // Notices follow the changes: the state reported is the state the session is in or was
        // in before a later change.
        states.push_back(state);
        (void)session;
    }
    std::vector<QVNexelSessionState> heard() {
        std::lock_guard lock(mutex);
        return states;
    }
};

// A request's outcome: 0 not called, 1 success, 2 failure; counts calls.
struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<int> value{0};
    QVNexelSession::CompletionHandler handler() {
        return [this](bool success) {
            value = success ? 1 : 2;
            ++calls;
        };
    }
    bool wait() {
        EXPECT_TRUE(runMainLoopUntil([&] { return calls.load() > 0; }));
        return value == 1;
    }
};

class NexelSessionTest : public NexelFrameworkTest {
protected:
    std::shared_ptr<QVNexelSession> makeSession() {
        return QVNexelSession::sessionWithDelegateDeviceProxyNexelService(recorder, std::make_shared<JXDeviceProxy>(2, 1),
                                                                         service, environment());
    }
    // A plugged device and a prepared session.
    std::shared_ptr<QVNexelSession> readySession() {
        EXPECT_TRUE(device.plug(2));
        auto session = makeSession();
        Outcome prepared;
        session->prepareDevice(prepared.handler());
        EXPECT_TRUE(prepared.wait());
        EXPECT_EQ(session->state(), QVNexelSessionStateReady);
        return session;
    }
    void waitForIdle(QVNexelSession& session) {
        ASSERT_TRUE(runMainLoopUntil([&] { return session.queuedTasks().empty(); }));
    }
    std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
};

TEST_F(NexelSessionTest, EnableRefusalsGiveEachReasonAndCallNothing) {
    struct Case {
        const char* name;
        bool prepare;
        QVNexelHostFacts facts;
        bool didInit;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"unprepared", false, {true, 0}, true, {}},
        {"no tablet and no init", true, {false, 0}, false, {"Client/server connection is not active.", "Nexel service not initialized"}},
        {"mini edition", true, {true, QVAppIdentityPipit}, true, {"Not enabling display for Quillon Pipit"}},
        {"no init", true, {true, 0}, false, {"Nexel service not initialized"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVCrashReporterLogClear();
        ASSERT_TRUE(device.plug(2));
        auto session = c.prepare ? readySession() : makeSession();
        setFacts(c.facts);
        auto fresh = std::make_shared<QVNexelService>();
        if (c.didInit) fresh->handleRequest(QVNexelInitRequest{{1366, 1024}, 2, {}});
        auto s = QVNexelSession::sessionWithDelegateDeviceProxyNexelService(recorder, session->deviceProxy(), fresh, environment());
        if (c.prepare) {
            Outcome prepared;
            s->prepareDevice(prepared.handler());
            ASSERT_TRUE(prepared.wait());
            // The step leaves the queue just after its handler has run.
            waitForIdle(*s);
        }
        Outcome enabled;
        s->enableDisplay(enabled.handler());
        // Refused at once, on the caller's thread.
        EXPECT_EQ(enabled.calls.load(), 1);
        EXPECT_EQ(enabled.value.load(), 2);
        EXPECT_TRUE(s->queuedTasks().empty());
        EXPECT_EQ(nexelLogCount("Session not ready to enable display"), 1);
        for (const char* line : c.lines) EXPECT_EQ(nexelLogCount(line), 1) << line;
        EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
    }
}

TEST_F(NexelSessionTest, PortraitTabletGivesLandscapeDisplayAndMovesTheSelection) {
    auto session = readySession();
    Outcome enabled;
    session->enableDisplay(enabled.handler());
    ASSERT_TRUE(enabled.wait());
    EXPECT_EQ(session->state(), QVNexelSessionStateDisplayEnabled);
    EXPECT_EQ(JXRecords::displayConfig(*store), JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false));
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::lock_guard lock(mutex);
        return !moves.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(moves[0].first, (Platform::Size{1024, 1366}));
        EXPECT_EQ(moves[0].second, JXDisplay::deviceDisplay()->screen());
    }
    EXPECT_EQ(recorder->heard(), (std::vector<QVNexelSessionState>{QVNexelSessionStateReady, QVNexelSessionStateBusy,
                                                                   QVNexelSessionStateDisplayEnabled}));
    EXPECT_EQ(nexelLogCount("Move Wicket to Nexel View Success"), 1);

    // Disable, then disable again: the second takes the "already disabled" shortcut.
    Outcome disabled, again;
    session->disableDisplay(disabled.handler());
    ASSERT_TRUE(disabled.wait());
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
    session->disableDisplay(again.handler());
    EXPECT_TRUE(again.wait());
    EXPECT_EQ(nexelLogCount("Session already disabled"), 1);
    EXPECT_EQ(session->state(), QVNexelSessionStateReady);
}

TEST_F(NexelSessionTest, DisplayConfigIsLandscapeAndTruncated) {
    struct Case {
        Platform::Size size;
        uint16_t width, height;
    };
    const Case cases[] = {{{1024, 1366}, 1366, 1024}, {{1366.9, 1024.2}, 1366, 1024}, {{0, 0}, 0, 0},
                          {{70000, 10}, uint16_t(70000 & 0xFFFF), 10}, {{NAN, 5}, 0, 0}};
    for (const auto& c : cases) {
        const auto config = QVNexelSessionEnableTask::displayConfigForScreenSize(c.size, true);
        EXPECT_EQ(config.width(), c.width);
        EXPECT_EQ(config.height(), c.height);
        EXPECT_TRUE(config.retina());
    }
}

TEST_F(NexelSessionTest, EnableCancelsAQueuedDisableButNotARunningOne) {
    auto session = readySession();
    Outcome first;
    session->enableDisplay(first.handler());
    ASSERT_TRUE(first.wait());

    JXFrameworkBlocker blocker;
    blocker.hold();
    Outcome disable, enable;
    session->disableDisplay(disable.handler());   // runs, waits on the framework
    ASSERT_TRUE(runMainLoopUntil([&] { return session->state() == QVNexelSessionStateBusy; }));
    Outcome queuedDisable;
    session->disableDisplay(queuedDisable.handler());  // waits behind the running one
    session->enableDisplay(enable.handler());          // cancels the queued disable only
    blocker.release();
    EXPECT_TRUE(disable.wait());
    EXPECT_TRUE(enable.wait());
    waitForIdle(*session);
    EXPECT_EQ(queuedDisable.calls.load(), 0);
    EXPECT_EQ(session->state(), QVNexelSessionStateDisplayEnabled);
    EXPECT_TRUE(JXDisplay::isDeviceDisplayEnabled());
}

TEST_F(NexelSessionTest, DisableCancelsAnEnableWaitingBehindAnotherStep) {
    auto session = readySession();
    JXFrameworkBlocker blocker;
    blocker.hold();
    Outcome running, waiting, disabled;
    session->enableDisplay(running.handler());
    ASSERT_TRUE(runMainLoopUntil([&] { return session->state() == QVNexelSessionStateBusy; }));
    session->enableDisplay(waiting.handler());
    session->disableDisplay(disabled.handler());
    blocker.release();
    EXPECT_TRUE(running.wait());
    EXPECT_TRUE(disabled.wait());
    waitForIdle(*session);
    EXPECT_EQ(waiting.calls.load(), 0);
    EXPECT_EQ(session->state(), QVNexelSessionStateReady);
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
}

TEST_F(NexelSessionTest, DelayedDisablesOnTheClock) {
    auto session = readySession();
    Outcome enabled;
    session->enableDisplay(enabled.handler());
    ASSERT_TRUE(enabled.wait());

    // A delayed disable, then an enable before it fires: the display stays on. The main loop
    // jumps the clock to its next timer whenever it idles.
    Outcome dropped, second;
    session->disableDisplayAfterDelayCompletionHandler(4.0, dropped.handler());
    session->disableDisplayAfterDelayCompletionHandler(4.0, second.handler());  // pending already: nothing
    Outcome reenabled;
    session->enableDisplay(reenabled.handler());
    ASSERT_TRUE(reenabled.wait());
    waitForIdle(*session);
    Platform::RunLoop::main().runFor(std::chrono::seconds(10));
    EXPECT_EQ(dropped.calls.load(), 0);
    EXPECT_EQ(second.calls.load(), 0);
    EXPECT_TRUE(JXDisplay::isDeviceDisplayEnabled());

    // Left alone, it fires after its delay and not before.
    const auto requested = clock->now();
    std::atomic<int64_t> firedAfter{-1};
    Outcome fired;
    session->disableDisplayAfterDelayCompletionHandler(4.0, [&, handler = fired.handler()](bool success) {
        firedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - requested).count();
        handler(success);
    });
    EXPECT_TRUE(fired.wait());
    EXPECT_GE(firedAfter.load(), 4000);
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
}

TEST_F(NexelSessionTest, ErrorsAreRecordedWithTheirCode) {
    ASSERT_TRUE(device.plug(2));
    ASSERT_TRUE(device.setFirmwareSupported(false));
    auto session = makeSession();
    Outcome prepared;
    session->prepareDevice(prepared.handler());
    EXPECT_FALSE(prepared.wait());
    EXPECT_EQ(session->state(), QVNexelSessionStateError);
    ASSERT_TRUE(session->sessionError());
    EXPECT_EQ(session->sessionError()->domain, "QVNexelSession");
    EXPECT_EQ(session->sessionError()->code, 1);
    // The step's own error stays beside it, for advice on its cause.
    ASSERT_TRUE(session->failedStepError());
    EXPECT_EQ(session->failedStepError()->domain, JXDeviceErrorDomain);
    EXPECT_EQ(session->failedStepError()->code, JXDeviceErrorFirmwareNotSupported);
    EXPECT_EQ(nexelLogCount("Device Validation Failure: " + std::string()), 0);

    // Any other device error gives code 0: unplugged, enabling fails for want of a device.
    ASSERT_TRUE(device.setFirmwareSupported(true));
    auto other = readySession();
    ASSERT_TRUE(device.unplug());
    Outcome enabled;
    other->enableDisplay(enabled.handler());
    EXPECT_FALSE(enabled.wait());
    ASSERT_TRUE(other->sessionError());
    EXPECT_EQ(other->sessionError()->code, 0);
    EXPECT_FALSE(other->sessionError()->description.empty());
    ASSERT_TRUE(other->failedStepError());
    EXPECT_EQ(other->failedStepError()->domain, JXDeviceErrorDomain);
    EXPECT_EQ(other->failedStepError()->description, other->sessionError()->description);
}

TEST_F(NexelSessionTest, EnableSucceedsThoughConfigureFails) {
    ASSERT_TRUE(device.plug(2));
    // Enable places the monitor; configure's placement is refused.
    JXSetStateStore(std::make_shared<JXRefusingStore>(store, 1));
    auto session = makeSession();
    Outcome prepared, enabled;
    session->prepareDevice(prepared.handler());
    ASSERT_TRUE(prepared.wait());
    session->enableDisplay(enabled.handler());
    EXPECT_TRUE(enabled.wait());
    EXPECT_EQ(session->state(), QVNexelSessionStateDisplayEnabled);
    EXPECT_EQ(nexelLogCount("Enable Display Success"), 1);
    EXPECT_EQ(nexelLogCount("Configure Display Success"), 0);
    EXPECT_TRUE(session->sessionError() == std::nullopt);
}

TEST_F(NexelSessionTest, PreparedTwiceTakesTheShortcutAndDroppedSessionsTouchNothing) {
    auto session = readySession();
    Outcome again;
    session->prepareDevice(again.handler());
    EXPECT_TRUE(again.wait());
    EXPECT_EQ(nexelLogCount("Session already prepared"), 1);

    JXFrameworkBlocker blocker;
    blocker.hold();
    Outcome enabled;
    session->enableDisplay(enabled.handler());
    // Busy is heard (the notice goes out after the state is set).
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->heard().size() == 2; }));
    const auto heardBefore = recorder->heard().size();
    std::weak_ptr<QVNexelSession> weak = session;
    session.reset();
    blocker.release();
    // The step finishes on the framework; nobody hears of it.
    ASSERT_TRUE(runMainLoopUntil([&] { return weak.expired(); }));
    JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(recorder->heard().size(), heardBefore);
    EXPECT_EQ(enabled.calls.load(), 0);
}

}  // namespace
