#pragma once
// One repeating main-loop timer for the selection windows' periodic work (the hover check at
// 30 ticks a second, the marching borders at 25 steps a second): it ticks at the shortest
// interval asked for, and each client runs on the tick nearest its own due date, on its own grid
// from when it joined. Work at different rates so shares its wakes: the hover check and the march
// together wake the loop 30 times a second, not 55. Main thread.
#include <Platform/Base/Clock.h>

#include <chrono>
#include <functional>
#include <memory>

class QVSharedTicker {
public:
    // Within a tick drawing clients run before reading ones: what they send to the X server goes
    // out before the read's round trip, and the server can serve both in one wake.
    enum class Phase { Draw, Read };
    // Runs while the returned handle lives (dropping it ends the client's ticks at once).
    class Client;
    static std::shared_ptr<Client> add(std::chrono::nanoseconds interval, std::function<void()> work, Phase phase = Phase::Draw);
    // How many clients the timer serves now, and its interval (zero when it is stopped).
    static std::size_t clientCount();
    static std::chrono::nanoseconds tickInterval();
};
