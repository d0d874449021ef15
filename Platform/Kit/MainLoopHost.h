#pragma once
// Qt's dispatcher as the host of Platform::RunLoop::main() (RunLoopHost). A wake posts one Qt
// event to this object: at the top level it runs what is due on the main loop (a bounded
// batch, so Qt's own events keep their turn) and re-arms a real-time wake for the next timer.
// A nested runUntil/runFor waits by dispatching Qt's events once (blocking until there is one:
// the wake, the deadline's timer or any other), so its condition is looked at again after every
// batch of Qt events, for instance after a click. Under a
// VirtualClock no real-time wake is armed: advancing the clock wakes the loop. Main thread,
// except wakeGuest(), which any thread may call. Made by Application; exposed for tests.
#include <Platform/Base/RunLoop.h>

#include <QBasicTimer>
#include <QObject>

#include <atomic>
#include <optional>
#include <vector>

namespace Platform::Kit {

class MainLoopHost final : public QObject, public Platform::RunLoopHost {
public:
    MainLoopHost();
    ~MainLoopHost() override;

    void wakeGuest() override;
    void waitInHost(std::optional<Platform::Clock::TimePoint> deadline) override;

    // Nested waits in progress.
    std::size_t nestingDepth() const { return deadlines_.size(); }

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Runs due work on the main loop for up to a batch's time; wakes itself again when more is left.
    void runDueWork();
    // Arms the real-time wake for the innermost wait's deadline, or at the top level for the
    // main loop's next timer.
    void rearm();

    std::atomic<bool> wakePosted_{false};
    std::vector<std::optional<Platform::Clock::TimePoint>> deadlines_;
    QBasicTimer timer_;
};

}  // namespace Platform::Kit
