#include "MainLoopHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimerEvent>

#include <chrono>
#include <limits>

namespace Platform::Kit {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Time a top-level wake spends on main-loop work before Qt's events get their turn. A batch ends
// after the piece that crosses it, so with pieces of at most 5 ms the window's events wait at most
// about 13 ms, however much is queued. Real time, whatever clock the loop runs on: it is the
// window's wait that is bounded.
constexpr std::chrono::milliseconds kWorkBatchTime{8};

bool clockIsVirtual() {
    return dynamic_cast<const Platform::VirtualClock*>(Platform::Clock::shared().get()) != nullptr;
}

}  // namespace

MainLoopHost::MainLoopHost() = default;
MainLoopHost::~MainLoopHost() = default;

void MainLoopHost::wakeGuest() {
    if (wakePosted_.exchange(true, std::memory_order_acq_rel)) return;
    // postEvent is thread-safe; the event is dropped with this object.
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent), Qt::HighEventPriority);
}

bool MainLoopHost::event(QEvent* event) {
    if (event->type() != kWakeEvent) return QObject::event(event);
    wakePosted_.store(false, std::memory_order_release);
    // Inside a wait, having been dispatched is the whole point: the wait returns to its loop.
    if (deadlines_.empty()) runDueWork();
    return true;
}

void MainLoopHost::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QObject::timerEvent(event);
    timer_.stop();
    if (deadlines_.empty()) runDueWork();
}

void MainLoopHost::runDueWork() {
    // A stop() made while no run call was active ends the first pass at once (it is that "next
    // run call"); the second pass then runs what is due.
    const auto end = std::chrono::steady_clock::now() + kWorkBatchTime;
    bool more = false;
    for (int pass = 0; pass < 2 && !more; ++pass) {
        more = Platform::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= end; },
                                                  std::chrono::nanoseconds(0));
    }
    if (more) wakeGuest();
    rearm();
}

void MainLoopHost::waitInHost(std::optional<Platform::Clock::TimePoint> deadline) {
    deadlines_.push_back(deadline);
    rearm();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    deadlines_.pop_back();
    rearm();
}

void MainLoopHost::rearm() {
    timer_.stop();
    const std::optional<Platform::Clock::TimePoint> due =
        deadlines_.empty() ? Platform::RunLoop::main().nextFireDate() : deadlines_.back();
    if (!due || *due == Platform::Clock::TimePoint::max() || clockIsVirtual()) return;
    const auto left = *due - Platform::Clock::shared()->now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms < 0) ms = 0;
    if (ms > std::numeric_limits<int>::max()) ms = std::numeric_limits<int>::max();
    timer_.start(static_cast<int>(ms), Qt::PreciseTimer, this);
}

}  // namespace Platform::Kit
