#pragma once
// A token bucket for work a peer can ask for: `burst` events at once, then one per `interval`.
// Plain value stepped with the time (the shared clock's now() in production); it takes no lock,
// so its owner serialises the calls.
//
//     QVRateLimiter limiter(5, std::chrono::seconds(1));
//     if (!limiter.admit(Platform::Clock::shared()->now())) refuse();
#include <Platform/Base/Clock.h>

#include <chrono>
#include <cstdint>

class QVRateLimiter {
public:
    // A burst of 0 admits nothing; an interval of 0 or less refills at once.
    QVRateLimiter(uint32_t burst, std::chrono::nanoseconds interval);

    // Takes one event's token when there is one; true when the event may go ahead.
    bool admit(Platform::Clock::TimePoint now);
    // How long from now until admit would take an event (0 when it would now; a burst of 0
    // never admits).
    std::chrono::nanoseconds delayUntilAdmitted(Platform::Clock::TimePoint now);

private:
    void refill(Platform::Clock::TimePoint now);

    const int64_t burst_;
    const std::chrono::nanoseconds interval_;
    int64_t tokens_;
    Platform::Clock::TimePoint counted_{};
    bool started_ = false;
};
