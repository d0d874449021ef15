#pragma once
// The system's sleep and wake, as the workspace announces them. The production source listens
// to logind's PrepareForSleep signal on the system bus (GIO, on a thread of its own); tests use
// FakeSleepWakeMonitor. Whatever the source, the handler runs on the main run loop, in the
// order the events came: true before the system sleeps, false once it woke.
//
// Owned by the application; destruction stops delivery (an event already posted to the main
// loop is then dropped). start and stop belong to the main thread.
#include <Platform/Base/QVError.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Platform::Workspace {

// The names the application's handlers log, after the platform notifications they stand for.
inline constexpr const char* WorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* WorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class SleepWakeMonitor {
public:
    using Handler = std::function<void(bool willSleep)>;

    SleepWakeMonitor();
    virtual ~SleepWakeMonitor();
    SleepWakeMonitor(const SleepWakeMonitor&) = delete;
    SleepWakeMonitor& operator=(const SleepWakeMonitor&) = delete;

    // Starts delivering to handler (replacing one given before); false with an error when the
    // source cannot be listened to.
    bool start(Handler handler, QVError* error = nullptr);
    void stop();
    bool isStarted() const;

protected:
    // Any thread: hands one event to the main loop.
    void deliver(bool willSleep);
    virtual bool startSource(QVError* error) = 0;
    virtual void stopSource() = 0;

private:
    struct Shared {
        std::mutex lock;
        Handler handler;
    };
    std::shared_ptr<Shared> shared_;
    bool started_ = false;
};

// logind's "PrepareForSleep" (org.freedesktop.login1.Manager on /org/freedesktop/login1, sent by
// org.freedesktop.login1) on the system bus, or on the bus at busAddress when one is given.
class LogindSleepWakeMonitor final : public SleepWakeMonitor {
public:
    explicit LogindSleepWakeMonitor(std::optional<std::string> busAddress = std::nullopt);
    ~LogindSleepWakeMonitor() override;

private:
    struct Listener;
    bool startSource(QVError* error) override;
    void stopSource() override;

    const std::optional<std::string> busAddress_;
    std::unique_ptr<Listener> listener_;
};

// Events on demand, for tests.
class FakeSleepWakeMonitor final : public SleepWakeMonitor {
public:
    // Any thread, like the real source; ignored while stopped.
    void prepareForSleep(bool willSleep);
    // When set, start fails with this error.
    void setStartFails(bool fails) { startFails_ = fails; }

private:
    bool startSource(QVError* error) override;
    void stopSource() override { running_ = false; }

    std::atomic<bool> running_{false};
    bool startFails_ = false;
};

}  // namespace Platform::Workspace
