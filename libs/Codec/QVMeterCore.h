#pragma once
// The meter's pacing as a plain object stepped with the time: a byte budget for every sixtieth
// of a second, refilled at the start of each interval, against which each tile is either sent or
// held until the interval ends. Reads no clock and does no I/O; the meter thread (QVMeter) and the
// rate-control link simulator drive it. One owner; not thread-safe.
//
// Pacing holds at every rate:
// - The paced rate never goes below kMinBytesPerSecond, so every interval has a budget.
// - A tile smaller than a whole interval's budget goes while it is smaller than what is left.
// - A tile of at least a whole interval's budget goes at once, but only while the budget is above
//   zero; the budget then goes negative and that overdraft is repaid from the next intervals'
//   refills before anything else is sent.
// - Bytes a held tile could not use are added to the next interval's budget, so a meter that
//   always has a tile waiting sends at its rate whatever the tile sizes. Without a waiting tile
//   nothing is carried forward: an idle meter does not save up a burst.
// - Intervals follow a fixed grid from the start time (16,666 us each), so oversleeping a hold
//   does not slow the rate down; after a long pause every elapsed interval repays its share of a
//   debt and the next interval starts with a fresh budget.
#include <chrono>
#include <cstdint>

class QVMeterCore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr int64_t kIntervalsPerSecond = 60;
    // One interval: 1000/60 ms, truncated to whole microseconds as the thread sleeps it.
    static constexpr std::chrono::microseconds kIntervalLength{16666};
    static constexpr int64_t kInitialBytesPerSecond = 716'800;
    // Floor of the paced rate and of the scheduler's budget (100 KiB/s).
    static constexpr int64_t kMinBytesPerSecond = 102'400;
    // Ceiling of the manual rate (100 MiB/s), the rate control's own maximum.
    static constexpr int64_t kMaxManualBytesPerSecond = 104'857'600;

    // The rate paced at and planned with: bytesPerSecond, at least kMinBytesPerSecond.
    static int64_t pacedBytesPerSecond(int64_t bytesPerSecond);
    // One interval's budget at that rate: the paced rate / 60, toward zero (11,946 at 716,800).
    static int64_t maxBytesPerInterval(int64_t bytesPerSecond);
    // The manual-rate setting (kilobytes of 1000 bytes per second) as bytes per second: × 1000
    // without overflow, clamped to [kMinBytesPerSecond, kMaxManualBytesPerSecond].
    static int64_t manualBytesPerSecond(int64_t kilobytesPerSecond);

    struct Decision {
        bool send = false;
        // Hold only: the time left in the current interval, after which the tile goes first.
        std::chrono::nanoseconds sleep{0};
    };

    // The first interval starts at start with a whole interval's budget at bytesPerSecond.
    QVMeterCore(TimePoint start, int64_t bytesPerSecond);

    // One pass for a tile of tileBytes at time now, pacing at bytesPerSecond (the rate of this
    // pass; a new interval is refilled at it). A sent tile is charged to the budget.
    Decision step(TimePoint now, uint64_t tileBytes, int64_t bytesPerSecond);

    // Bytes left in the current interval; negative while an overdraft is being repaid.
    int64_t budget() const { return budget_; }
    TimePoint intervalStart() const { return intervalStart_; }

private:
    void advanceIntervals(TimePoint now, int64_t maxBytes);

    TimePoint intervalStart_;
    int64_t budget_;
    bool holding_ = false;  // the last step held its tile
};
