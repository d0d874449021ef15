#pragma once
// Waiting on the main run loop for a condition another thread may fulfil: the loop rechecks its
// condition only after its own work, so it runs in short slices and done() is looked at between
// them. The limit is real time; the slices follow the shared clock.
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <functional>

inline bool runMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::nanoseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Platform::RunLoop::main().runUntil(done, std::chrono::milliseconds(5));
    }
    return true;
}

// runMainLoopUntil as a callable object, for helpers that take a wait.
inline constexpr auto waitOnMainLoop = [](const std::function<bool()>& done, std::chrono::nanoseconds limit) {
    return runMainLoopUntil(done, limit);
};
