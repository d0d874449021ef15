#pragma once
// Change notices of the machine's power supplies, delivered on the main run loop. While at least
// one registration lives, a udev monitor of the kernel's "power_supply" uevents runs on a small
// thread ("PowerSupplyMon") that posts each notice to the main loop; where no monitor can be made
// (no udev, no netlink in a container) a repeating 60 s timer on the main loop stands in for the
// notices, said once per process. The last registration going away stops both.
//
// Registrations are made and dropped on the main thread; callbacks run there.
#include <chrono>
#include <functional>
#include <memory>

namespace Platform::Power {

class PowerSourceRegistration;

class PowerSourceNotifications {
public:
    using Callback = std::function<void()>;
    // Calls callback on the main loop after each change notice until the registration is dropped.
    static std::shared_ptr<PowerSourceRegistration> addObserver(Callback callback);
    // Live registrations (tests: a replaced observer leaves one).
    static size_t registrationCount();
    // Any thread: a change notice, as the monitor posts one.
    static void postChangeNotice();
    // Tests: never make the udev monitor, so the periodic re-read runs; off restores the default.
    static void setMonitorDisabledForTesting(bool disabled);
    // Whether the periodic re-read stands in for the monitor right now.
    static bool isPolling();

    static constexpr std::chrono::seconds kPollInterval{60};
};

class PowerSourceRegistration {
public:
    ~PowerSourceRegistration();
    PowerSourceRegistration(const PowerSourceRegistration&) = delete;
    PowerSourceRegistration& operator=(const PowerSourceRegistration&) = delete;

private:
    friend class PowerSourceNotifications;
    struct Passkey {};

public:
    explicit PowerSourceRegistration(Passkey, uint64_t id) : id_(id) {}

private:
    uint64_t id_;
};

}  // namespace Platform::Power
