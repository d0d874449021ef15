#pragma once
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// Installs a VirtualClock as the shared clock for one test and drops what the test left queued
// on the main loop.
class VirtualTimeTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Clock::setShared(clock); }
    void TearDown() override { Platform::Clock::setShared(nullptr); }

    // Moves virtual time forward, then runs what became due on the calling thread's loop.
    void advance(std::chrono::nanoseconds step) {
        clock->advance(step);
        Platform::RunLoop::current().runFor(0ns);
    }
    // Advances in equal steps, running the loop after each.
    void advanceInSteps(std::chrono::nanoseconds total, std::chrono::nanoseconds step) {
        for (auto done = 0ns; done + step <= total; done += step) advance(step);
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
};
