#include "LinkSimulator.h"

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
