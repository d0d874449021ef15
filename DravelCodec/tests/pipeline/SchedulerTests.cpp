// Tile scheduler, fixed-quality scheduler and tile estimator.
#include "CoderTestSupport.h"

#include <DravelCodec/DummyScheduler.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/TileEstimator.h>
#include <DravelCodec/TileScheduler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Codec::Coord;
using Codec::TileInfo;

constexpr uint64_t kEstimates[9] = {1000, 800, 600, 500, 400, 300, 200, 150, 100};

uint64_t rateOf(void* context) {
    return *static_cast<uint64_t*>(context);
}

// A scheduler whose remembered tile states a test can set.
class Scheduler : public Codec::TileScheduler {
public:
    Scheduler(uint32_t tilesX, uint32_t tilesY, uint64_t rate, const uint64_t (&estimates)[9] = kEstimates)
        : TileScheduler(QVDimensionMake(tilesX * 64, tilesY * 64), std::make_shared<Codec::TileEstimator>()),
          m_rate(rate) {
        for (int s = 0; s < 9; ++s) m_estimator->estimate[s] = estimates[s];
        m_estimator->hasInitialEstimate = true;
        setBytesPerSecondCallback(rateOf, &m_rate);
    }
    void remember(uint32_t x, uint32_t y, uint32_t generation, QVQualityState state) {
        QVFrameState_SetStateAtXY(m_frameState, QVFrameStateEntry{generation, state}, x, y);
    }
    uint64_t m_rate;
};

struct Diff {
    Diff(uint32_t tilesX, uint32_t tilesY, uint32_t value = 0) : d(QVFrameDiff_NewWithValue(value, tilesX, tilesY)) {}
    ~Diff() { QVFrameDiff_Free(d); }
    QVFrameDiff* d;
};

// The first n tiles of the grid in row-major order marked changed.
Diff changedPrefix(uint32_t tilesX, uint32_t tilesY, uint32_t n) {
    Diff diff(tilesX, tilesY);
    for (uint32_t i = 0; i < n; ++i) QVFrameDiff_SetPixelsChangedAtXY(diff.d, i % tilesX, i / tilesX, 100 + i);
    return diff;
}

std::vector<QVQualityState> statesOf(const std::vector<TileInfo>& plan) {
    std::vector<QVQualityState> states;
    for (const auto& t : plan) states.push_back(t.qualityState);
    return states;
}

std::vector<Coord> coordsOf(const std::vector<TileInfo>& plan) {
    std::vector<Coord> coords;
    for (const auto& t : plan) coords.push_back(t.coord);
    return coords;
}

TEST(TileSchedulerTest, BudgetIsSeventyPercentOfOneSendInterval) {
    const struct {
        uint64_t rate, budget;
    } cases[] = {{1'200'000, 14'000}, {119, 0}, {120, 1}, {0, 0}, {60'000'000, 700'000}, {942'900, 11'000}};
    for (const auto& c : cases) {
        Scheduler s(2, 2, c.rate);
        EXPECT_EQ(s.getBytesPerFrame(), c.budget) << c.rate;
    }
}

// The budget follows the frame interval noted before each plan: rate 1,200,000 gives 14,000 per
// send interval (1/60 s); f send intervals give 14,000 * f, f being the smaller of the latest
// interval and the running mean (weight 1/4), each within [1, 4].
TEST(TileSchedulerTest, BudgetFollowsTheFrameInterval) {
    using us = std::chrono::microseconds;
    const struct {
        const char* what;
        std::vector<us> intervals;
        uint64_t budget;
    } cases[] = {
        {"nothing noted: one send interval", {}, 14'000},
        {"an unknown interval changes nothing", {us(0), us(0)}, 14'000},
        {"frames never come faster than the meter sends", {us(2'000), us(8'000)}, 14'000},
        {"the mean moves a quarter of the way to 3 intervals", {us(50'000)}, 21'000},
        {"a still longer interval: the mean moves on", {us(50'000), us(50'000)}, 26'250},
        {"a pause counts as 4 intervals at most", {us(1'000'000)}, 24'500},
        {"after slow frames, a fast one cuts the budget at once", {us(50'000), us(50'000), us(16'667)}, 14'000},
    };
    for (const auto& c : cases) {
        Scheduler s(2, 2, 1'200'000);
        for (const us interval : c.intervals) s.noteFrameInterval(interval);
        EXPECT_EQ(s.getBytesPerFrame(), c.budget) << c.what;
    }
}

// Whatever the intervals, a frame's budget stays within what the meter sends before the next
// frame is due (the latest interval, at least one send interval), and reaches 70 % of it once
// the frame rate holds.
TEST(TileSchedulerTest, FrameBudgetNeverExceedsOneFrameIntervalOfBytes) {
    const uint64_t rate = 104'857'600;
    Scheduler s(60, 34, rate);
    uint32_t seed = 5;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto interval = std::chrono::microseconds((seed >> 8) % 120'000);
        s.noteFrameInterval(interval);
        const double seconds = std::max(std::chrono::duration<double>(interval).count(), 1.0 / 60);
        ASSERT_LE(double(s.getBytesPerFrame()), 0.7 * double(rate) * seconds) << i << ": " << interval.count();
    }
    for (int i = 0; i < 60; ++i) s.noteFrameInterval(std::chrono::microseconds(50'000));
    EXPECT_NEAR(double(s.getBytesPerFrame()), 0.7 * double(rate) * 0.05, 0.7 * double(rate) * 0.05 * 0.01)
        << "19-20 frames a second spend 70 % of what the meter sends meanwhile";
}

TEST(TileSchedulerTest, MissingCallbackAssertsAndPlansWithNoBudget) {
    Scheduler s(4, 1, 1'200'000);
    s.removeBytesPerSecondCallback();
    Diff diff(4, 1, 4096);
    testing::internal::CaptureStdout();
    const auto plan = s.scheduleTiles(diff.d, 1, Coord{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Assertion failure: m_callback != nullptr in getBytesPerFrame on line src/Encoder/TileScheduler"), std::string::npos) << out;
    EXPECT_EQ(statesOf(plan), (std::vector<QVQualityState>{7, 7, 7, 7}));
}

TEST(TileSchedulerTest, UniformQualityTable) {
    const uint64_t high[9] = {90'000, 90'000, 90'000, 90'000, 90'000, 90'000, 90'000, 90'000, 90'000};
    const uint64_t zero[9] = {};
    const struct {
        const uint64_t (*estimates)[9];
        uint64_t rate;
        uint32_t dirty;
        QVQualityState expected;
    } cases[] = {
        {&kEstimates, 1'200'000, 20, 2},  // share 666: first estimate below it is 600
        {&kEstimates, 1'200'000, 0, 0},   // share is the whole budget
        {&kEstimates, 1'200'000, 200, 7}, // share 69: nothing fits, fall back to 7 (not 8)
        {&high, 1'200'000, 1, 7},
        {&kEstimates, 0, 3, 7},           // no budget
        {&zero, 1'200'000, 20, 0},        // no estimates yet
        {&zero, 100, 20, 7},              // a share of 0 exceeds nothing
    };
    for (const auto& c : cases) {
        Scheduler s(16, 16, c.rate, *c.estimates);
        Diff diff = changedPrefix(16, 16, c.dirty);
        EXPECT_EQ(s.highestPossibleUniformQualityForDiff(diff.d), c.expected) << c.rate << " " << c.dirty;
    }
}

TEST(TileSchedulerTest, UpgradesGoToTheFirstChangedTilesWhileTheBudgetLasts) {
    Scheduler s(8, 4, 1'200'000);
    Diff diff = changedPrefix(8, 4, 20);
    const auto plan = s.scheduleTiles(diff.d, 5, Coord{});
    std::vector<QVQualityState> expected(20, 2);
    expected[0] = expected[1] = 1;
    EXPECT_EQ(statesOf(plan), expected) << "remaining 2000 pays two upgrades of 800, then 400 is left";
    for (uint32_t i = 0; i < plan.size(); ++i) {
        const TileInfo& t = plan[i];
        EXPECT_EQ(t.coord, (Coord{i % 8, i / 8}));
        EXPECT_EQ(t.pixelsChanged, 100 + i);
        EXPECT_EQ(t.generation, 5u);
        const QVQualityTuple q = QVQQualityTupleFromQualityState(t.qualityState);
        EXPECT_EQ(t.quality.qtable, q.qtable);
        EXPECT_EQ(t.quality.scale, q.scale);
        EXPECT_EQ(t.quality.chroma, q.chroma);
        const QVFrameStateEntry e = s.frameStateAt(t.coord.x, t.coord.y);
        EXPECT_EQ(e.generation, 5u);
        EXPECT_EQ(e.qualityState, t.qualityState);
    }
    EXPECT_EQ(s.frameStateAt(7, 3).generation, 0u) << "unchanged tiles are not recorded";
}

TEST(TileSchedulerTest, RefinesSettledTilesWithWhatIsLeft) {
    Scheduler s(8, 4, 1'200'000);
    for (uint32_t i = 0; i < 20; ++i) s.remember(i % 8, i / 8, 10, 3);
    s.remember(4, 3, 10, 0);  // already at the best state: never refined
    Diff diff(8, 4);
    const auto plan = s.scheduleTiles(diff.d, 14, Coord{});
    ASSERT_EQ(plan.size(), 13u) << "13 x 1000 of 14000; the 14th needs more than the 1000 left";
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(plan[i].coord, (Coord{i % 8, i / 8}));
        EXPECT_EQ(plan[i].qualityState, 0u);
        EXPECT_EQ(plan[i].pixelsChanged, 0u);
        EXPECT_EQ(s.frameStateAt(i % 8, i / 8).generation, 14u);
    }
    EXPECT_EQ(s.frameStateAt(5, 1).qualityState, 3u) << "the 14th candidate waits";
    // Refined tiles are not refined again; the remaining seven are, one frame later.
    Diff next(8, 4);
    EXPECT_EQ(s.scheduleTiles(next.d, 15, Coord{}).size(), 7u);
}

TEST(TileSchedulerTest, TileSettlesAfterMoreThanThreeGenerations) {
    const struct {
        uint32_t plannedIn, frame;
        bool refined;
    } cases[] = {{10, 11, false}, {10, 12, false}, {10, 13, false}, {10, 14, true}, {10, 40, true},
                 {0xFFFFFFFEu, 1, false}, {0xFFFFFFFEu, 2, true}, {10, 10, false}};
    for (const auto& c : cases) {
        Scheduler s(2, 1, 1'200'000);
        s.remember(1, 0, c.plannedIn, 3);
        Diff diff(2, 1);
        EXPECT_EQ(s.scheduleTiles(diff.d, c.frame, Coord{}).size(), c.refined ? 1u : 0u)
            << c.plannedIn << " -> " << c.frame;
    }
}

TEST(TileSchedulerTest, TilesChangedInThisFrameAreNotAlsoRefined) {
    Scheduler s(2, 1, 60'000'000);  // budget for everything
    s.remember(0, 0, 1, 5);
    Diff diff(2, 1);
    QVFrameDiff_SetPixelsChangedAtXY(diff.d, 0, 0, 9);
    const auto plan = s.scheduleTiles(diff.d, 20, Coord{});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].pixelsChanged, 9u);
}

TEST(TileSchedulerTest, LoadStyleDecidesWhichTilesAreUpgraded) {
    // 15 changed tiles, budget 11000: share 687 gives state 2; the 2000 left pay two upgrades of 800.
    const struct {
        QVCodecLoadStyle style;
        std::vector<Coord> upgraded;
    } cases[] = {{QVCodecLoadStyleRaster, {{0, 0}, {1, 0}}}, {QVCodecLoadStyleCircle, {{2, 1}, {1, 0}}},
                 {7, {{0, 0}, {1, 0}}}};
    for (const auto& c : cases) {
        Scheduler s(5, 3, 942'900);
        s.setLoadStyle(c.style);
        Diff diff(5, 3, 4096);
        const auto plan = s.scheduleTiles(diff.d, 1, Coord{2, 1});
        ASSERT_EQ(plan.size(), 15u);
        std::vector<Coord> upgraded;
        for (const auto& t : plan)
            if (t.qualityState == 1) upgraded.push_back(t.coord);
            else EXPECT_EQ(t.qualityState, 2u);
        EXPECT_EQ(upgraded, c.upgraded) << c.style;
    }
}

TEST(TileSchedulerTest, CircleLoadPlansNearestTheCursorFirst) {
    Scheduler s(5, 3, 60'000'000);
    s.setLoadStyle(QVCodecLoadStyleCircle);
    Diff diff(5, 3, 1);
    const std::vector<Coord> expected = {{2, 1}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}, {2, 2},
                                         {3, 2}, {0, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {4, 2}};
    EXPECT_EQ(coordsOf(s.scheduleTiles(diff.d, 1, Coord{2, 1})), expected);
}

TEST(TileSchedulerTest, NoBudgetPlansEveryChangedTileAtTheFallbackAndRefinesNothing) {
    Scheduler s(3, 1, 0);
    s.remember(2, 0, 1, 4);
    Diff diff(3, 1);
    QVFrameDiff_SetPixelsChangedAtXY(diff.d, 0, 0, 1);
    QVFrameDiff_SetPixelsChangedAtXY(diff.d, 1, 0, 1);
    EXPECT_EQ(statesOf(s.scheduleTiles(diff.d, 50, Coord{})), (std::vector<QVQualityState>{7, 7}));
}

TEST(TileSchedulerTest, WithoutEstimatesEverythingGoesOutAtTheBestState) {
    const uint64_t zero[9] = {};
    Scheduler s(3, 1, 1'200'000, zero);
    s.remember(2, 0, 1, 4);
    Diff diff(3, 1);
    QVFrameDiff_SetPixelsChangedAtXY(diff.d, 0, 0, 1);
    const auto plan = s.scheduleTiles(diff.d, 50, Coord{});
    EXPECT_EQ(coordsOf(plan), (std::vector<Coord>{{0, 0}, {2, 0}}));
    EXPECT_EQ(statesOf(plan), (std::vector<QVQualityState>{0, 0}));
}

TEST(DummySchedulerTest, PlansEveryTileRowByRowAtTheFixedQuality) {
    Codec::DummyScheduler s(QVDimensionMake(150, 100), std::make_shared<Codec::TileEstimator>(),
                            QVQQualityTupleFromQualityState(8));
    Diff diff(3, 2);  // nothing changed, and no rate callback: neither matters
    const auto plan = s.scheduleTiles(diff.d, 9, Coord{2, 1});
    EXPECT_EQ(coordsOf(plan), (std::vector<Coord>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    for (const auto& t : plan) {
        EXPECT_EQ(t.pixelsChanged, 4096u);
        EXPECT_EQ(t.generation, 9u);
        EXPECT_EQ(t.qualityState, 0u);
        EXPECT_EQ(t.quality.qtable, 4u);
        EXPECT_EQ(t.quality.scale, 4u);
        EXPECT_TRUE(t.quality.chroma);
    }
}

// --- estimator ---------------------------------------------------------------------------------

class TileEstimatorTest : public testing::Test {
protected:
    void SetUp() override { CoderTest::loadShippedTables(); }

    // A frame of tilesX x tilesY tiles, tile (x, y) of the given kind with seed y * tilesX + x.
    static std::shared_ptr<Codec::Frame> frameOf(uint32_t tilesX, uint32_t tilesY, CoderTest::Picture kind,
                                                 bool sameSeed) {
        auto frame = Codec::Frame::create(QVDimensionMake(tilesX * 64, tilesY * 64));
        for (uint32_t y = 0; y < tilesY; ++y)
            for (uint32_t x = 0; x < tilesX; ++x) {
                const auto px = CoderTest::makeTile(kind, sameSeed ? 3 : y * tilesX + x);
                frame->submitFrameUpdate(px.data(), Coord{x, y}, QVDimensionMake(64, 64), 1, Coord{});
            }
        return frame;
    }

    static uint64_t lengthAt(const Codec::Frame& frame, Coord c, QVQualityState s) {
        QVTileI tile;
        frame.getBufferTile(c, &tile.buffer);
        QVCreateTileI(int32_t(c.x), int32_t(c.y), nullptr, 0, false, &tile);
        QVCompressedTile* t = QVEncodeTileI(&tile, QVQQualityTupleFromQualityState(s));
        const uint64_t n = t ? t->length : 0;
        QVCompressedTileFree(t);
        return n;
    }
};

TEST_F(TileEstimatorTest, InitialEstimatesAreTheMeanSampledLengths) {
    // Every tile alike: the mean of any 50 samples is that tile's length at each state.
    auto frame = frameOf(4, 3, CoderTest::Picture::Photo, true);
    Codec::TileEstimator e;
    e.initializeEstimates(frame);
    ASSERT_TRUE(e.getHasInitialEstimate());
    for (QVQualityState s = 0; s < 9; ++s) {
        EXPECT_EQ(e.estimateTileSize(s), lengthAt(*frame, Coord{1, 1}, s)) << s;
        EXPECT_GT(e.estimateTileSize(s), 8u);
    }
    EXPECT_GT(e.estimateTileSize(0), e.estimateTileSize(7)) << "the best state costs more than a coarse one";
    EXPECT_EQ(e.estimateTileSize(9), 0u);
}

TEST_F(TileEstimatorTest, SeededSamplingIsReproducibleAndSeedsDiffer) {
    auto frame = frameOf(8, 8, CoderTest::Picture::Photo, false);
    auto run = [&](uint32_t seed) {
        Codec::EstimatorWorkspace work(seed);
        Codec::TileEstimator e;
        e.initializeEstimates(*frame, work);
        return std::vector<uint64_t>(e.estimate, e.estimate + 9);
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5), run(6));
}

TEST_F(TileEstimatorTest, FrameWithoutTilesLeavesNoEstimates) {
    auto frame = std::make_shared<Codec::Frame>(QVDimensionMake(0, 0));
    Codec::TileEstimator e;
    e.initializeEstimates(frame);
    EXPECT_FALSE(e.getHasInitialEstimate());
    EXPECT_EQ(e.estimateTileSize(0), 0u);
}

TEST_F(TileEstimatorTest, UpdateMovesEachEstimateThirtyPercentTowardsTheTile) {
    auto frame = frameOf(2, 2, CoderTest::Picture::Text, false);
    Codec::TileEstimator e;
    e.hasInitialEstimate = true;
    for (int s = 0; s < 9; ++s) e.estimate[s] = kEstimates[s];
    TileInfo tile;
    tile.coord = Coord{1, 0};
    e.updateEstimates(tile, frame);
    for (QVQualityState s = 0; s < 9; ++s)
        EXPECT_EQ(e.estimate[s], Codec::TileEstimator::blend(kEstimates[s], lengthAt(*frame, Coord{1, 0}, s))) << s;
}

TEST_F(TileEstimatorTest, UpdateWithoutEstimatesSamplesFirst) {
    auto frame = frameOf(2, 2, CoderTest::Picture::UI, true);
    Codec::TileEstimator e;
    TileInfo tile;
    tile.coord = Coord{0, 1};
    e.updateEstimates(tile, frame);
    ASSERT_TRUE(e.hasInitialEstimate);
    const uint64_t length = lengthAt(*frame, Coord{0, 1}, 2);
    EXPECT_EQ(e.estimate[2], Codec::TileEstimator::blend(length, length));
}

// The lengths at every state, which share work between states of one scale, are each state's own
// encode's: flat, noisy (whose best states fall back to coarser ones) and mixed content.
TEST_F(TileEstimatorTest, LengthsAtEveryStateAreEachStatesOwnEncode) {
    using CoderTest::Picture;
    const struct {
        Picture kind;
        QVQualityState skipped;
    } cases[] = {{Picture::Text, QVQualityStateCount}, {Picture::UI, 2},        {Picture::Gradient, 5},
                 {Picture::Photo, 0},                  {Picture::Noise, QVQualityStateCount}, {Picture::Flat, 8}};
    for (const auto& c : cases) {
        auto frame = frameOf(1, 1, c.kind, false);
        QVTileI cut;
        ASSERT_TRUE(Codec::TileEstimator::cutTile(*frame, Coord{0, 0}, cut));
        Codec::TileEstimator::Lengths lengths;
        Codec::TileEstimator::encodedLengths(cut, lengths, c.skipped);
        for (QVQualityState s = 0; s < 9; ++s)
            EXPECT_EQ(lengths[s], s == c.skipped ? 0u : lengthAt(*frame, Coord{0, 0}, s))
                << CoderTest::pictureName(c.kind) << ", state " << s;
    }
}

TEST(TileEstimatorValues, BlendMergeAndDescription) {
    const struct {
        uint64_t estimate, length, expected;
    } blends[] = {{1000, 900, 970}, {0, 1000, 300}, {1000, 0, 700}, {333, 333, 333}};
    for (const auto& b : blends) EXPECT_EQ(Codec::TileEstimator::blend(b.estimate, b.length), b.expected);

    Codec::TileEstimator a, b;
    a.estimate[4] = 51;
    b.estimate[4] = 100;
    a.estimate[0] = 7;
    a.merge(&b);
    EXPECT_EQ(a.estimate[4], 75u);
    EXPECT_EQ(a.estimate[0], 3u);
    EXPECT_TRUE(a.getHasInitialEstimate()) << "set even though neither had estimates";
    EXPECT_EQ(a.description(),
              "[TileEstimator] InitialEstimate:1\n0 --> 3\n1 --> 0\n2 --> 0\n3 --> 0\n4 --> 75\n5 --> 0\n"
              "6 --> 0\n7 --> 0\n8 --> 0\n");
}

}  // namespace
