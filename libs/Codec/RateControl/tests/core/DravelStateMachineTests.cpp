#include <RateControl/DravelStateMachine.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {
constexpr double kPeriodMs = 1000.0 / 180.0;
}  // namespace

TEST(DravelStateMachine, FrameZeroIsNotProcessedAndNoNewFrameChangesNothing) {
    DravelStateMachine machine(kPeriodMs, 1024000, 15360, 0.0035, 0, DravelStateMachine::Runner::Manual);
    machine.start();
    DravelStateInfo info{99, 1, 3};
    machine.getState(&info);
    EXPECT_EQ(info, (DravelStateInfo{0, 1024000, 0}));

    machine.updateMeasurement(0, 500000, 0.02);
    EXPECT_FALSE(machine.runCycle(0.0));
    machine.getState(&info);
    EXPECT_EQ(info, (DravelStateInfo{0, 1024000, 0}));

    machine.updateMeasurement(1, 500000, 0.02);
    EXPECT_TRUE(machine.runCycle(0.01));
    machine.getState(&info);
    EXPECT_EQ(info.frameNumber, 1u);
    const DravelStateInfo published = info;
    EXPECT_FALSE(machine.runCycle(0.02));
    machine.getState(&info);
    EXPECT_EQ(info, published);
}

TEST(DravelStateMachine, StoppedMachineIgnoresMeasurementsAndLeavesTheCallersState) {
    DravelStateMachine machine(kPeriodMs, 1024000, 15360, 0.0035, 0, DravelStateMachine::Runner::Manual);
    DravelStateInfo info{7, 8, 2};
    machine.getState(&info);  // not started
    EXPECT_EQ(info, (DravelStateInfo{7, 8, 2}));
    machine.start();
    machine.stop();
    EXPECT_FALSE(machine.isRunning());
    machine.updateMeasurement(5, 1, 1);
    EXPECT_FALSE(machine.runCycle(1.0));
    machine.getState(&info);
    EXPECT_EQ(info, (DravelStateInfo{7, 8, 2}));
}

TEST(DravelStateMachine, DefaultParameters) {
    DravelStateMachine machine;
    const auto& p = machine.parameters();
    EXPECT_EQ(p.samplingPeriodMs, 1.0);
    EXPECT_EQ(p.initialThroughput, 512000);
    EXPECT_EQ(p.throughputThresh, 10240);
    EXPECT_EQ(p.latencyThresh, 0.005);
    EXPECT_EQ(p.linkSpeed, 0);
}

TEST(DravelStateMachine, PrintStateBytes) {
    std::map<std::string, double> values{
        {"lastMeasuredLatency", 0.02},    {"lastSmoothedLatency", 0.0215},  {"measuredLatency", 0.025},
        {"smoothedLatency", 0.0225},      {"meanLatency", 0.021},           {"lastMeasuredThroughput", 1048576},
        {"lastSmoothedThroughput", 1024000}, {"measuredThroughput", 512},   {"smoothedThroughput", 2048},
        {"latencyImprovementThresh", 0.0035}, {"throughputImprovementThresh", 15360},
        {"latencyDegredationThresh", 0.0035}, {"throughputDegredationThresh", 15360},
        {"latencyDeviation", 0.001},      {"minLatency", 0.019},            {"latencyDelta", -0.0005},
        {"throughputDelta", -1024},       {"latencyImprovement", 0.003},    {"throughputImprovement", 3072},
        {"latencyDegredation", 0},        {"throughputDegredation", 512},   {"meteredThroughput", 1056768},
        {"loopElapsedTime", 0.125},       {"remainingTime", 5.43},          {"modifyBandwidthBy", 8192}};
    const std::string stars(99, '*');
    const std::string body =
        "* DravelStateMachine: current frame number : 42.\n"
        "*\n"
        "* DravelStateMachine: last measured latency: 20 ms.\n"
        "* DravelStateMachine: last smoothed latency: 21.5 ms.\n"
        "* DravelStateMachine: curr measured latency: 25 ms.\n"
        "* DravelStateMachine: curr smoothed latency: 22.5 ms.\n"
        "* DravelStateMachine: curr average latency: 21 ms.\n"
        "*\n"
        "* DravelStateMachine: last measured through: 1024 KB/s.\n"
        "* DravelStateMachine: last smoothed through: 1000 KB/s.\n"
        "* DravelStateMachine: curr measured through: 0.5 KB/s.\n"
        "* DravelStateMachine: curr smoothed through: 2 KB/s.\n"
        "*\n"
        "* DravelStateMachine: latency improvement thresh: 3.5 ms.\n"
        "* DravelStateMachine: through improvement thresh: 15 KB.\n"
        "* DravelStateMachine: latency degredation thresh: 3.5 ms.\n"
        "* DravelStateMachine: through degredation thresh: 15 KB.\n"
        "*\n"
        "* DravelStateMachine: latency deviation: 1 ms.\n"
        "* DravelStateMachine: latency minimum: 19 ms.\n"
        "*\n"
        "* DravelStateMachine: latency delta: -0.5 ms.\n"
        "* DravelStateMachine: through delta: -1 KB/s.\n"
        "* DravelStateMachine: latency improvement: 3 ms.\n"
        "* DravelStateMachine: through improvement: 3 KB/s.\n"
        "* DravelStateMachine: latency degredation: 0 ms.\n"
        "* DravelStateMachine: through degredation: 0.5 KB/s.\n"
        "*\n"
        "* DravelStateMachine: m throughput: 1032 KB/s.\n"
        "* DravelStateMachine: elapsed time: 0.125 ms.\n"
        "* DravelStateMachine: remaini time: 5.43 ms.\n"
        "*\n";
    const struct {
        int32_t state;
        std::string decision;
    } cases[] = {
        {0, "* DravelStateMachine: curr decision: no bandwidth change.\n"},
        {1, "* DravelStateMachine: curr decision: increase bandwidth by: 8 KB/s.\n"},
        {2, "* DravelStateMachine: curr decision: decrease bandwidth by: 8 KB/s.\n"},
        {3, "* DravelStateMachine: curr decision: decrease-drift bandwidth by: 8 KB/s.\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        DravelStateMachine::printState(42, c.state, values, out);
        EXPECT_EQ(out.str(), "\n" + stars + "\n" + body + c.decision + stars + "\n\n") << c.state;
    }
}

TEST(DravelStateMachine, SelfTestsPrintTheirSteps) {
    std::ostringstream mean, variance, skipped;
    EXPECT_TRUE(DravelStateMachine::test_online_mean(true, mean));
    EXPECT_EQ(mean.str(),
              "test_online_mean(): Now performing self test\n"
              "test_online_mean(): 1.35\ntest_online_mean(): 1.615\ntest_online_mean(): 1.88\n"
              "test_online_mean(): 2.145\ntest_online_mean(): 2.41\ntest_online_mean(): 2.675\n"
              "test_online_mean(): 2.94\ntest_online_mean(): 3.205\ntest_online_mean(): 3.47\n"
              "test_online_mean(): 3.735\ntest_online_mean(): TEST PASSED\n");
    EXPECT_TRUE(DravelStateMachine::test_online_variance(true, variance));
    EXPECT_EQ(variance.str(),
              "test_online_variance(): Now performing self test\n"
              "test_online_variance(): 0\ntest_online_variance(): 9.12925\ntest_online_variance(): 5.44244\n"
              "test_online_variance(): 3.83897\ntest_online_variance(): 2.89678\ntest_online_variance(): 2.33147\n"
              "test_online_variance(): 2.04823\ntest_online_variance(): 2.00643\ntest_online_variance(): 2.18575\n"
              "test_online_variance(): 2.57492\ntest_online_variance(): TEST PASSED\n");
    EXPECT_TRUE(DravelStateMachine::test_online_mean(false, skipped));
    EXPECT_TRUE(DravelStateMachine::test_online_variance(false, skipped));
    EXPECT_EQ(skipped.str(), "");
}
