#include "LinkSimulator.h"
#include "TracePlot.h"

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace RateControlSim;

TEST(LinkSimulator, SameSeedGivesAByteIdenticalTrace) {
    Scenario s = rfc8867VariableCapacity(10);
    s.duration = 30;
    s.source = Source::Screen;
    s.lossRate = 0.01;
    const Result a = simulate(s, Controller::Kalman), b = simulate(s, Controller::Kalman);
    EXPECT_EQ(a.csv, b.csv);
    EXPECT_GT(std::count(a.csv.begin(), a.csv.end(), '\n'), 290);
    s.seed = 2;
    EXPECT_NE(simulate(s, Controller::Kalman).csv, a.csv);
}

TEST(LinkSimulator, FourTimesDropBringsTheRateBelowTheNewCapacity) {
    for (Controller c : {Controller::Kalman, Controller::Aimd, Controller::GccLike}) {
        const Result r = simulate(fourTimesDrop(), c);
        ASSERT_EQ(r.reactions.size(), 1u);
        EXPECT_LT(r.reactions[0], 10.0) << controllerName(c);
    }
}

// On a quiet link every increase must find the throughput gain that allows the next one.
TEST(LinkSimulator, JitterFreeLinkClimbsPastHalfItsCapacity) {
    Scenario s = flatJitterFree();
    s.duration = 20;
    for (Controller c : {Controller::Kalman, Controller::KalmanWifi}) {
        const Result r = simulate(s, c);
        EXPECT_GE(r.timeToHalf, 0) << controllerName(c) << " never reached half of 50 Mbit/s";
    }
}

// Far below a LAN's capacity with no queue building, the climb to 50 MB/s takes seconds, not the
// minutes of the additive step, and it costs the link no standing queue.
TEST(LinkSimulator, FastLanIsReachedInSeconds) {
    Scenario s = flatFastLan();
    s.duration = 8;
    const Result r = simulate(s, Controller::Kalman);
    EXPECT_GE(r.timeToHalf, 0) << "never reached half of 800 Mbit/s";
    EXPECT_LT(r.timeToHalf, 5.0);
    EXPECT_LT(r.delayP95, 0.05);
}

// A drop is judged until the rate holds below the new capacity with the queue drained; probing
// above the capacity for a moment does not count, a lasting overshoot does.
TEST(LinkSimulator, ReactionLastsUntilTheQueueHasDrained) {
    Scenario s = fourTimesDrop();
    const Result aimd = simulate(s, Controller::Aimd);
    ASSERT_EQ(aimd.reactions.size(), 1u);
    EXPECT_GT(aimd.reactions[0], 0.1);  // the full queue takes more than the drop instant to go
    EXPECT_LT(aimd.reactions[0], 10.0);
    s.capacity = {{0, 20e6}, {20, 0.5e6}};  // far below what any controller can reach at once
    s.duration = 21;
    const Result slow = simulate(s, Controller::Kalman);
    ASSERT_EQ(slow.reactions.size(), 1u);
    EXPECT_DOUBLE_EQ(slow.reactions[0], 1.0);  // never settled: the whole window
    EXPECT_GT(slow.worstOvershoot, 1.0);
}

TEST(LinkSimulator, IncreasesResumeAfterALastingBaseDelayStep) {
    const Scenario s = baseDelayStep();
    const Result r = simulate(s, Controller::Kalman);
    const double stepTime = s.extraDelay[0].time;
    // Inside the latency window the raised base still counts as drift; once it has passed, the
    // new base is the minimum and increases are published again.
    const auto late = std::count_if(r.rateIncreaseTimes.begin(), r.rateIncreaseTimes.end(),
                                    [&](double t) { return t > stepTime + 12; });
    EXPECT_GT(late, 10);
}

TEST(TracePlot, DrawsTheTraceAsAPng) {
    TempFolder folder;
    Scenario s = fourTimesDrop();
    s.duration = 5;
    const std::string path = (folder.path() / "trace.png").string();
    std::string error;
    ASSERT_TRUE(writeTracePng(simulate(s, Controller::Aimd).csv, path, &error)) << error;
    const std::string png = readFile(path);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Width and height from the IHDR chunk, big-endian.
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), static_cast<uint32_t>(kTracePlotWidth));
    EXPECT_EQ(be32(20), static_cast<uint32_t>(kTracePlotHeight));
    EXPECT_FALSE(writeTracePng("time,capacity_bps\n", path, &error));
    EXPECT_FALSE(writeTracePng(simulate(s, Controller::Aimd).csv, (folder.path() / "no/such/dir.png").string()));
}
