#include <Codec/QVMeterCore.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <map>
#include <random>

namespace {

using namespace std::chrono_literals;
using TimePoint = QVMeterCore::TimePoint;

const TimePoint t0 = TimePoint{} + 1h;

TEST(QVMeterCore, DerivedRates) {
    EXPECT_EQ(QVMeterCore::maxBytesPerInterval(716'800), 11'946);
    EXPECT_EQ(QVMeterCore::maxBytesPerInterval(3'000'000), 50'000);
    for (int64_t low : {int64_t(0), int64_t(-1), int64_t(59), int64_t(102'399), std::numeric_limits<int64_t>::min()}) {
        EXPECT_EQ(QVMeterCore::pacedBytesPerSecond(low), 102'400) << low;
        EXPECT_EQ(QVMeterCore::maxBytesPerInterval(low), 1'706) << low;
    }
    EXPECT_EQ(QVMeterCore::pacedBytesPerSecond(102'401), 102'401);
    EXPECT_EQ(QVMeterCore::kIntervalLength, 16'666us);
}

TEST(QVMeterCore, ManualRateIsKilobytesTimesAThousandWithinBounds) {
    const struct {
        int64_t setting;
        int64_t bytesPerSecond;
    } cases[] = {
        {3'000, 3'000'000},
        {0, 102'400},
        {-7, 102'400},
        {102, 102'400},
        {103, 103'000},
        {104'857, 104'857'000},
        {104'858, 104'857'600},
        {std::numeric_limits<int64_t>::max() / 1000 + 1, 104'857'600},  // × 1000 would overflow
        {std::numeric_limits<int64_t>::max(), 104'857'600},
        {std::numeric_limits<int64_t>::min(), 102'400},
    };
    for (const auto& c : cases) EXPECT_EQ(QVMeterCore::manualBytesPerSecond(c.setting), c.bytesPerSecond) << c.setting;
    EXPECT_EQ(QVMeterCore::maxBytesPerInterval(QVMeterCore::manualBytesPerSecond(3'000)), 50'000);
}

TEST(QVMeterCore, ATileOfExactlyTheBudgetLeavesZero) {
    QVMeterCore core(t0, 716'800);
    EXPECT_EQ(core.budget(), 11'946);
    EXPECT_TRUE(core.step(t0, 11'946, 716'800).send);
    EXPECT_EQ(core.budget(), 0);
}

TEST(QVMeterCore, ATileThatDoesNotFitIsHeldUntilTheNextInterval) {
    QVMeterCore core(t0, 716'800);
    EXPECT_TRUE(core.step(t0, 5'000, 716'800).send);
    const auto hold = core.step(t0, 6'946, 716'800);  // 6,946 is not less than the 6,946 left
    EXPECT_FALSE(hold.send);
    EXPECT_EQ(hold.sleep, 16'666us);
    EXPECT_EQ(core.budget(), 6'946);
    // Woken a little early it still waits; at the interval's end it goes first with a fresh budget.
    const auto early = core.step(t0 + 16'000us, 6'946, 716'800);
    EXPECT_FALSE(early.send);
    EXPECT_EQ(early.sleep, 666us);
    EXPECT_TRUE(core.step(t0 + hold.sleep, 6'946, 716'800).send);
    // What the held tile could not use came along: the new interval's whole budget is left.
    EXPECT_EQ(core.budget(), 11'946);
    // Without a tile waiting at the boundary nothing is carried: an idle meter saves no burst.
    EXPECT_TRUE(core.step(t0 + 2 * 16'666us, 100, 716'800).send);
    EXPECT_EQ(core.budget(), 11'946 - 100);
}

TEST(QVMeterCore, ABigTileGoesOnlyWithBudgetLeftAndItsOverdraftIsRepaid) {
    QVMeterCore core(t0, 716'800);
    ASSERT_TRUE(core.step(t0, 30'000, 716'800).send);  // at least a whole interval: goes at once
    EXPECT_EQ(core.budget(), 11'946 - 30'000);
    EXPECT_FALSE(core.step(t0, 30'000, 716'800).send);  // no budget left: held
    EXPECT_FALSE(core.step(t0 + 1ms, 100, 716'800).send);
    // Two refills repay the 18,054 bytes of debt before anything else leaves.
    EXPECT_FALSE(core.step(t0 + 16'666us, 100, 716'800).send);
    EXPECT_EQ(core.budget(), -6'108);
    EXPECT_TRUE(core.step(t0 + 2 * 16'666us, 100, 716'800).send);
    EXPECT_EQ(core.budget(), 5'838 - 100);
}

TEST(QVMeterCore, IntervalsThatPassInAPauseRepayTheDebtAndLeaveAFreshBudget) {
    QVMeterCore core(t0, 716'800);
    ASSERT_TRUE(core.step(t0, 40'000, 716'800).send);
    ASSERT_EQ(core.budget(), -28'054);
    // Two intervals passed: one repaid 11,946, the new one refilled on top of the rest.
    EXPECT_FALSE(core.step(t0 + 2 * 16'666us + 5us, 100, 716'800).send);
    EXPECT_EQ(core.budget(), -28'054 + 2 * 11'946);
    EXPECT_EQ(core.intervalStart(), t0 + 2 * 16'666us);
    // After a second's pause the debt is gone and only one interval's budget is there.
    EXPECT_TRUE(core.step(t0 + 1s, 100, 716'800).send);
    EXPECT_EQ(core.budget(), 11'946 - 100);
}

TEST(QVMeterCore, RatesOfZeroOrBelowArePacedAtTheFloor) {
    for (int64_t rate : {int64_t(0), int64_t(-5'000), int64_t(30)}) {
        QVMeterCore core(t0, rate);
        EXPECT_TRUE(core.step(t0, 1'000, rate).send) << rate;
        EXPECT_FALSE(core.step(t0, 1'000, rate).send) << rate;  // 706 left of 1,706
        EXPECT_TRUE(core.step(t0, 5'000, rate).send) << rate;   // bigger than an interval, budget > 0
        EXPECT_FALSE(core.step(t0, 5'000, rate).send) << rate;
    }
}

// Drives the core like the meter thread with a queue that never runs dry: sends take a little time,
// holds oversleep by a seeded amount. Returns bytes sent per second.
double sentRate(int64_t rate, uint64_t seed, uint64_t minTile, uint64_t maxTile, std::chrono::seconds duration) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> tileSize(minTile, maxTile);
    std::uniform_int_distribution<int> oversleep(0, 300);
    QVMeterCore core(t0, rate);
    TimePoint now = t0;
    uint64_t tile = tileSize(rng), sent = 0;
    while (now < t0 + duration) {
        const auto decision = core.step(now, tile, rate);
        if (decision.send) {
            sent += tile;
            tile = tileSize(rng);
            now += 3us;
        } else {
            now += decision.sleep + std::chrono::microseconds(oversleep(rng));
        }
    }
    return static_cast<double>(sent) / std::chrono::duration<double>(now - t0).count();
}

TEST(QVMeterCore, SentRateFollowsThePacedRateOverSeededTileMixes) {
    const struct {
        int64_t rate;
        uint64_t minTile, maxTile;
    } mixes[] = {
        {716'800, 200, 6'000},      // small tiles
        {716'800, 200, 40'000},     // some bigger than an interval
        {0, 100, 4'000},            // at the floor, mostly bigger than its 1,706-byte interval
        {3'000'000, 5'000, 150'000},
        {50'000'000, 200, 60'000},
        {104'857'600, 1'000, 400'000},
    };
    for (const auto& m : mixes) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            const double expected = static_cast<double>(QVMeterCore::maxBytesPerInterval(m.rate) * 60);
            EXPECT_NEAR(sentRate(m.rate, seed, m.minTile, m.maxTile, 20s), expected, 0.02 * expected)
                << m.rate << " " << m.maxTile << " seed " << seed;
        }
    }
}

// What the carried budget and the interval grid protect, over one second of a queue that never
// runs dry and a thread that oversleeps its holds by up to 300 us. Dropping a held tile's unused
// budget at each refill would send one 7,000-byte tile per 11,946-byte interval (420,000 of
// 716,760 bytes a second), and sleeping a whole interval from each hold, restarting the interval
// on waking, would stretch every interval by the oversleep. Here the second stays within one
// tile and one interval's budget of the rate.
TEST(QVMeterCore, OneSecondStaysWithinATileAndAnIntervalOfTheRate) {
    constexpr int64_t rate = 716'800;
    const int64_t perInterval = QVMeterCore::maxBytesPerInterval(rate);
    for (uint64_t tile : {3'100u, 6'000u, 7'000u, 11'000u}) {
        std::mt19937_64 rng(tile);
        std::uniform_int_distribution<int> oversleep(0, 300);
        QVMeterCore core(t0, rate);
        TimePoint now = t0;
        uint64_t sent = 0;
        while (now < t0 + 1s) {
            const auto decision = core.step(now, tile, rate);
            if (decision.send) {
                sent += tile;
                now += 3us;
            } else {
                now += decision.sleep + std::chrono::microseconds(oversleep(rng));
            }
        }
        EXPECT_NEAR(double(sent), double(perInterval * 60), double(tile + uint64_t(perInterval))) << tile;
    }
}

// The carry never builds a burst: an idle meter sends at most one interval's budget at once, and
// with tiles always waiting no interval sends more than its own budget, the carry (at most one
// more) and the one tile that may overdraw.
TEST(QVMeterCore, CarryNeverBuildsABurst) {
    constexpr int64_t rate = 716'800;
    const int64_t perInterval = QVMeterCore::maxBytesPerInterval(rate);
    QVMeterCore core(t0, rate);
    TimePoint now = t0 + 1s;
    int64_t burst = 0;
    while (core.step(now, 1'000, rate).send) burst += 1'000;
    EXPECT_LE(burst, perInterval);

    std::mt19937_64 rng(7);
    std::uniform_int_distribution<uint64_t> tileSize(500, 20'000);
    uint64_t tile = tileSize(rng), maxTile = 0;
    std::map<int64_t, int64_t> perGridInterval;
    const TimePoint start = now;
    while (now < start + 2s) {
        const auto decision = core.step(now, tile, rate);
        if (decision.send) {
            perGridInterval[(now - t0) / QVMeterCore::kIntervalLength] += int64_t(tile);
            maxTile = std::max(maxTile, tile);
            tile = tileSize(rng);
            now += 3us;
        } else {
            now += decision.sleep;
        }
    }
    for (const auto& [interval, bytes] : perGridInterval)
        EXPECT_LE(bytes, 2 * perInterval + int64_t(maxTile)) << interval;
}

}  // namespace
