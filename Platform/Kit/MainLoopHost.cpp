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
// Pieces of main-loop work run per top-level wake before Qt's events get their turn.
constexpr int kWorkBatch = 64;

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
    bool more = false;
    for (int pass = 0; pass < 2 && !more; ++pass) {
        int budget = kWorkBatch;
        more = Platform::RunLoop::main().runUntil([&] { return budget-- <= 0; }, std::chrono::nanoseconds(0));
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
