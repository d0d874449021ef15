#pragma once
// The display-device framework in process (three monitors, see JXTestSupport.h) with a virtual
// clock, a channel-14 service that took the tablet's init, and an environment whose host facts
// and selection moves the test sets and records.
#include "JXTestSupport.h"

#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelSession.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <QVTestSupport/LogLines.h>
#include <Platform/Base/Clock.h>

#include <atomic>
#include <mutex>
#include <vector>

// Log lines that end with text.
inline int nexelLogCount(std::string_view text) { return qv_test::logLinesEndingWith(text); }

// Holds the framework thread until released, so that steps queue up behind it.
struct JXFrameworkBlocker {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> holding{false};
    void hold() {
        JXDeviceCore::shared().run(
            [this](JXStateStore&) {
                holding = true;
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return released; });
                return JXResult::success();
            },
            nullptr);
        EXPECT_TRUE(runMainLoopUntil([&] { return holding.load(); }));
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

class NexelFrameworkTest : public JXMemoryTest {
protected:
    void SetUp() override {
        QVCrashReporterLogClear();
        clock->setJumpsWhenIdle(true);
        Platform::Clock::setShared(clock);
        JXMemoryTest::SetUp();
        service->handleRequest(QVNexelInitRequest{{1024, 1366}, 2, {}});
    }
    void TearDown() override {
        JXMemoryTest::TearDown();
        Platform::Clock::setShared(nullptr);
    }
    // Its callbacks hold what they touch: a session of an earlier case may still post one.
    QVNexelSessionEnvironment environment() {
        QVNexelSessionEnvironment e;
        e.hostFacts = [state = state_] {
            std::lock_guard lock(state->mutex);
            return state->facts;
        };
        e.moveSelection = [state = state_](Platform::Size size, const std::shared_ptr<Platform::Screen>& screen) {
            std::lock_guard lock(state->mutex);
            state->moves.emplace_back(size, screen);
        };
        e.retinaEnabledForClientScreenSize = [state = state_](Platform::Size) { return state->retina.load(); };
        return e;
    }
    void setFacts(QVNexelHostFacts f) {
        std::lock_guard lock(mutex);
        facts = f;
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<QVNexelService> service = std::make_shared<QVNexelService>();
    struct EnvironmentState {
        std::mutex mutex;
        QVNexelHostFacts facts{true, 0};
        std::vector<std::pair<Platform::Size, std::shared_ptr<Platform::Screen>>> moves;
        std::atomic<bool> retina{false};
    };
    std::shared_ptr<EnvironmentState> state_ = std::make_shared<EnvironmentState>();
    std::mutex& mutex = state_->mutex;
    QVNexelHostFacts& facts = state_->facts;
    std::vector<std::pair<Platform::Size, std::shared_ptr<Platform::Screen>>>& moves = state_->moves;
    std::atomic<bool>& retina = state_->retina;
};
