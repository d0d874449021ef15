#pragma once
// The waiter the hub hands out: an observer whose notice releases one waitWithTimeout(). Waits
// measure time on Platform::Clock::shared(), so a virtual clock drives their time-outs in tests.
// Notices may come from any thread; meant to be waited on from a background thread.
#include <CorvexFoundation/QVCGDisplayReconfigObserver.h>
#include <CorvexFoundation/QVCGDisplayReconfigWaiter.h>
#include <Platform/Base/Clock.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class QVCGDisplayReconfigSemaphoreWaiter final : public QVCGDisplayReconfigObserver,
                                                 public QVCGDisplayReconfigWaiter,
                                                 private Platform::ClockListener {
public:
    // Signals the semaphore.
    void displayConfigurationChanged(uint32_t flags, uint32_t displayID) override;
    // On the main thread, logs that the wait can only end by its time-out, and waits anyway.
    bool waitWithTimeout(uint64_t seconds) override;

private:
    void clockDidChange() override;

    std::mutex mutex_;
    std::condition_variable signalled_;
    uint64_t count_ = 0;  // the semaphore's value
};
