#pragma once
// The wait after a driver load, as a stepped core: each step is one 100 ms tick. The state is
// looked at only once more than 10 s have passed; the wait gives up after about 60 s. A plain
// value; no clock, no I/O.
#include <optional>

class JXKextLoadWait {
public:
    enum class Outcome { Running, NotLoaded, LoadedNotRunning };

    // One tick with the driver's state now; the outcome once the wait is over.
    std::optional<Outcome> step(bool loaded, bool running);
    float elapsed() const { return elapsed_; }

private:
    float elapsed_ = 0;
};
