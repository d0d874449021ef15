#pragma once
// A virtual shared clock for a test's scope: time moves only when the test advances it, or, with
// setIdleJump(true), also whenever the main run loop would wait with nothing to run (it then
// jumps to the loop's earliest timer or deadline).
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <memory>

struct VirtualTime {
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    VirtualTime() { Platform::Clock::setShared(clock); }
    ~VirtualTime() { Platform::Clock::setShared(nullptr); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
    void setIdleJump(bool jumps) { clock->setJumpsWhenIdle(jumps); }
    // Moves the clock on, then lets the calling thread's run loop do what became due.
    void advance(std::chrono::nanoseconds step) {
        clock->advance(step);
        Platform::RunLoop::current().runFor(std::chrono::nanoseconds(0));
    }
};
