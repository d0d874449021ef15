#include "PowerSourceNotifications.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Base/Timer.h>

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace Platform::Power {

namespace {

// The udev monitor and its thread. Made when the first registration comes, torn down with the last.
class UdevMonitor {
public:
    static std::unique_ptr<UdevMonitor> make(std::string* why) {
        auto monitor = std::unique_ptr<UdevMonitor>(new UdevMonitor);
        monitor->udev_ = udev_new();
        if (!monitor->udev_) return *why = "udev_new failed", nullptr;
        monitor->monitor_ = udev_monitor_new_from_netlink(monitor->udev_, "kernel");
        if (!monitor->monitor_) return *why = "no netlink monitor", nullptr;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor->monitor_, "power_supply", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor->monitor_) < 0) {
            return *why = "cannot receive uevents", nullptr;
        }
        monitor->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (monitor->wake_ < 0) return *why = "no eventfd", nullptr;
        monitor->thread_ = std::thread([m = monitor.get()] { m->run(); });
        return monitor;
    }

    ~UdevMonitor() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) close(wake_);
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }

private:
    UdevMonitor() = default;

    void run() {
        setCurrentThreadName("PowerSupplyMon");
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (true) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            if (fds[0].revents & POLLIN) {
                // Drain what is queued, one notice for the lot.
                bool any = false;
                while (udev_device* device = udev_monitor_receive_device(monitor_)) {
                    udev_device_unref(device);
                    any = true;
                }
                if (any) PowerSourceNotifications::postChangeNotice();
            }
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
};

struct State {
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<PowerSourceNotifications::Callback>> callbacks;
    uint64_t nextID = 1;
    std::unique_ptr<UdevMonitor> monitor;
    std::shared_ptr<Timer> pollTimer;
    bool monitorDisabled = false;
    bool saidPolling = false;
};

State& state() {
    static State& s = *new State;  // used by the monitor thread up to process exit
    return s;
}

// Main thread. A callback may drop registrations (its own or another's): each is looked up again
// before it is called, so a dropped one is never called.
void deliver() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(state().lock);
        for (const auto& [id, callback] : state().callbacks) ids.push_back(id);
    }
    for (const uint64_t id : ids) {
        std::shared_ptr<PowerSourceNotifications::Callback> callback;
        {
            std::lock_guard lock(state().lock);
            const auto it = state().callbacks.find(id);
            if (it == state().callbacks.end()) continue;
            callback = it->second;
        }
        (*callback)();
    }
}

// With the lock held: the monitor or the timer for the first registration.
void startLocked() {
    auto& s = state();
    std::string why = "disabled";
    if (!s.monitorDisabled) s.monitor = UdevMonitor::make(&why);
    if (s.monitor) return;
    if (!s.saidPolling) {
        s.saidPolling = true;
        QVLogInfo("No power-supply monitor (%@): power state re-read every 60 s", why);
    }
    s.pollTimer = RunLoop::main().scheduleTimer(PowerSourceNotifications::kPollInterval, true, [](Timer&) { deliver(); });
}

}  // namespace

std::shared_ptr<PowerSourceRegistration> PowerSourceNotifications::addObserver(Callback callback) {
    auto& s = state();
    std::unique_lock lock(s.lock);
    const uint64_t id = s.nextID++;
    s.callbacks.emplace(id, std::make_shared<Callback>(std::move(callback)));
    if (s.callbacks.size() == 1) startLocked();
    return std::make_shared<PowerSourceRegistration>(PowerSourceRegistration::Passkey{}, id);
}

PowerSourceRegistration::~PowerSourceRegistration() {
    auto& s = state();
    std::unique_ptr<UdevMonitor> monitor;
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(s.lock);
        s.callbacks.erase(id_);
        if (!s.callbacks.empty()) return;
        monitor = std::move(s.monitor);
        timer = std::move(s.pollTimer);
    }
    if (timer) timer->invalidate();
    monitor.reset();  // joins the monitor thread outside the lock
}

size_t PowerSourceNotifications::registrationCount() {
    std::lock_guard lock(state().lock);
    return state().callbacks.size();
}

void PowerSourceNotifications::postChangeNotice() {
    RunLoop::main().post(deliver);
}

void PowerSourceNotifications::setMonitorDisabledForTesting(bool disabled) {
    std::lock_guard lock(state().lock);
    state().monitorDisabled = disabled;
}

bool PowerSourceNotifications::isPolling() {
    std::lock_guard lock(state().lock);
    return state().pollTimer != nullptr;
}

}  // namespace Platform::Power
