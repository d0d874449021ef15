#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Application.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Platform::RunLoop;

// Runs Qt's loop (as Application::run does) until quit() or the safety limit.
bool runQtLoopUntilQuit(QEventLoop& loop, std::chrono::milliseconds limit = 10s) {
    bool timedOut = false;
    QObject watchdog;
    const int id = watchdog.startTimer(static_cast<int>(limit.count()));
    struct Filter : QObject {
        int id;
        QEventLoop* loop;
        bool* timedOut;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Timer && static_cast<QTimerEvent*>(event)->timerId() == id) {
                *timedOut = true;
                loop->quit();
                return true;
            }
            return false;
        }
    } filter;
    filter.id = id;
    filter.loop = &loop;
    filter.timedOut = &timedOut;
    watchdog.installEventFilter(&filter);
    loop.exec();
    return !timedOut;
}

TEST(MainLoopHostTest, QtsTopLevelLoopRunsPostsFromOtherThreadsAndRealTimers) {
    QEventLoop loop;
    std::atomic<int> ran{0};
    std::thread([&] { RunLoop::main().post([&] { ++ran; }); }).join();
    auto timer = RunLoop::main().scheduleTimer(30ms, false, [&](Platform::Timer&) {
        ++ran;
        loop.quit();
    });
    EXPECT_TRUE(runQtLoopUntilQuit(loop));
    EXPECT_EQ(ran.load(), 2);
}

TEST(MainLoopHostTest, VirtualClockAdvanceFiresTimersUnderQtsLoop) {
    VirtualTime time;
    QEventLoop loop;
    bool fired = false;
    auto timer = RunLoop::main().scheduleTimer(5s, false, [&](Platform::Timer&) {
        fired = true;
        loop.quit();
    });
    // Advanced from Qt's side once its loop runs: nothing but the clock's wake can fire the timer.
    QMetaObject::invokeMethod(qApp, [&] { time.clock->advance(5s); }, Qt::QueuedConnection);
    EXPECT_TRUE(runQtLoopUntilQuit(loop));
    EXPECT_TRUE(fired);
}

TEST(MainLoopHostTest, NestedRunUntilSeesWhatQtsEventsDoAtOnce) {
    // Inside a main-loop post (as a delegate callback would be), wait for what only a Qt event
    // brings: the nested wait must dispatch Qt's events and look at its condition after them.
    // The clock is virtual, so its timeout never ends the wait.
    VirtualTime time;
    QEventLoop loop;
    bool qtEventSeen = false, waited = false;
    RunLoop::main().post([&] {
        QMetaObject::invokeMethod(qApp, [&] { qtEventSeen = true; }, Qt::QueuedConnection);
        waited = RunLoop::main().runUntil([&] { return qtEventSeen; }, 5s);
        loop.quit();
    });
    EXPECT_TRUE(runQtLoopUntilQuit(loop));
    EXPECT_TRUE(waited);
    EXPECT_TRUE(qtEventSeen);
}

TEST(MainLoopHostTest, QtsEventsGetATurnAfterABatchOfSlowWorkWhateverIsQueued) {
    // 64 pieces of work of 2 ms each are queued ahead of a Qt event. A batch is bounded by time,
    // so the event runs after a few pieces, not after the whole queue; a loaded machine only makes
    // the pieces slower, and so fewer.
    QEventLoop loop;
    constexpr int kPieces = 64;
    int ran = 0, ranBeforeQtEvent = -1;
    for (int i = 0; i < kPieces; ++i)
        RunLoop::main().post([&] {
            const auto end = std::chrono::steady_clock::now() + 2ms;
            while (std::chrono::steady_clock::now() < end) {}
            if (++ran == kPieces) loop.quit();
        });
    QMetaObject::invokeMethod(qApp, [&] { ranBeforeQtEvent = ran; }, Qt::QueuedConnection);
    EXPECT_TRUE(runQtLoopUntilQuit(loop));
    EXPECT_EQ(ran, kPieces);
    EXPECT_GE(ranBeforeQtEvent, 1);
    EXPECT_LE(ranBeforeQtEvent, 16);
}

TEST(MainLoopHostTest, AStopWithNoRunActiveDoesNotStrandAPost) {
    QEventLoop loop;
    RunLoop::main().post([&] { loop.quit(); });
    RunLoop::main().stop();
    EXPECT_TRUE(runQtLoopUntilQuit(loop));
}

TEST(MainLoopHostTest, RunForWaitsItsTimeWhileQtWorks) {
    int qtEvents = 0;
    for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(qApp, [&] { ++qtEvents; }, Qt::QueuedConnection);
    const auto start = std::chrono::steady_clock::now();
    RunLoop::main().runFor(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(qtEvents, 3);
}

TEST(MainLoopHostTest, PollingWaitOfTestsWorksUnderTheHost) {
    std::atomic<bool> done{false};
    std::thread worker([&] { done = true; });
    EXPECT_TRUE(runMainLoopUntil([&] { return done.load(); }));
    worker.join();
}

}  // namespace
