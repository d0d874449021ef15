#include "QVCGDisplayReconfigSemaphoreWaiter.h"

#include "QVLog.h"

#include <Platform/Base/Thread.h>

#include <chrono>
#include <optional>

namespace {
// Longer waits (beyond 290 years of nanoseconds) are endless.
constexpr uint64_t kMaxTimeoutSeconds = 9'000'000'000;
}

void QVCGDisplayReconfigSemaphoreWaiter::displayConfigurationChanged(uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    ++count_;
    signalled_.notify_one();
}

bool QVCGDisplayReconfigSemaphoreWaiter::waitWithTimeout(uint64_t seconds) {
    QVLogAssertText(!Platform::isMainThread(), "![NSThread isMainThread]",
                    "You'll deadlock if you try to waitWithTimeout: on main thread");
    const auto clock = Platform::Clock::shared();
    std::optional<Platform::Clock::TimePoint> deadline;
    if (seconds <= kMaxTimeoutSeconds) {
        deadline = clock->deadlineAfter(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds)));
    }
    // Registered while waiting, so that a virtual clock's advance wakes the wait.
    Platform::ClockListener::add(this);
    bool signalled = false;
    {
        std::unique_lock lock(mutex_);
        while (count_ == 0 && !(deadline && clock->now() >= *deadline)) clock->wait(signalled_, lock, deadline);
        if (count_ > 0) {
            --count_;
            signalled = true;
        }
    }
    Platform::ClockListener::remove(this);
    return signalled;
}

void QVCGDisplayReconfigSemaphoreWaiter::clockDidChange() {
    std::lock_guard lock(mutex_);
    signalled_.notify_all();
}
