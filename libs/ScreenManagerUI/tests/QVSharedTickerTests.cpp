#include <ScreenManagerUI/QVSharedTicker.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class SharedTickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = Platform::Clock::shared();
        clock_ = std::make_shared<Platform::VirtualClock>();
        clock_->setJumpsWhenIdle(true);
        Platform::Clock::setShared(clock_);
        start_ = clock_->now();
    }
    void TearDown() override { Platform::Clock::setShared(previous_); }

    double secondsSinceStart() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }

    std::shared_ptr<Platform::Clock> previous_;
    std::shared_ptr<Platform::VirtualClock> clock_;
    Platform::Clock::TimePoint start_;
};

// The hover check's 30 ticks and the borders' 25 steps a second wake the loop 30 times: every step
// runs on a tick, within half a tick of its own date.
TEST_F(SharedTickerTest, TwoRatesShareTheShorterIntervalsTicks) {
    std::vector<double> ticks, steps;
    auto hover = QVSharedTicker::add(Platform::secondsDuration(1.0 / 30), [&] { ticks.push_back(secondsSinceStart()); });
    auto ants = QVSharedTicker::add(Platform::secondsDuration(0.04), [&] { steps.push_back(secondsSinceStart()); });
    EXPECT_EQ(QVSharedTicker::tickInterval(), Platform::secondsDuration(1.0 / 30));
    Platform::RunLoop::main().runFor(1s);
    ASSERT_EQ(ticks.size(), 30u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], (i + 1) / 30.0, 1e-6);
    ASSERT_EQ(steps.size(), 25u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_LE(std::abs(steps[i] - 0.04 * (i + 1)), 1.0 / 60 + 1e-6) << i;
        EXPECT_NE(std::find_if(ticks.begin(), ticks.end(), [&](double t) { return std::abs(t - steps[i]) < 1e-9; }), ticks.end());
    }
}

// Each client's handle is its subscription: the timer follows the shortest interval left, and
// stops with the last client.
TEST_F(SharedTickerTest, TheTimerFollowsItsClients) {
    int steps = 0, ticks = 0;
    auto ants = QVSharedTicker::add(Platform::secondsDuration(0.04), [&] { ++steps; });
    EXPECT_EQ(QVSharedTicker::tickInterval(), Platform::secondsDuration(0.04));
    auto hover = QVSharedTicker::add(Platform::secondsDuration(1.0 / 30), [&] { ++ticks; });
    EXPECT_EQ(QVSharedTicker::tickInterval(), Platform::secondsDuration(1.0 / 30));
    hover.reset();
    EXPECT_EQ(QVSharedTicker::tickInterval(), Platform::secondsDuration(0.04));
    Platform::RunLoop::main().runFor(400ms);
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(ticks, 0);
    // Work that ends its own client runs no more.
    std::shared_ptr<QVSharedTicker::Client> once;
    int onceRuns = 0;
    once = QVSharedTicker::add(Platform::secondsDuration(0.01), [&] {
        ++onceRuns;
        once.reset();
    });
    Platform::RunLoop::main().runFor(100ms);
    EXPECT_EQ(onceRuns, 1);
    ants.reset();
    EXPECT_EQ(QVSharedTicker::clientCount(), 0u);
    EXPECT_EQ(QVSharedTicker::tickInterval(), std::chrono::nanoseconds::zero());
}

// In a tick, drawing work goes before reading work whichever came first: the borders' step reaches
// the X server ahead of the hover check's pointer read.
TEST_F(SharedTickerTest, DrawingRunsBeforeReadingInATick) {
    std::string order;
    auto read = QVSharedTicker::add(Platform::secondsDuration(1.0 / 30), [&] { order += 'r'; }, QVSharedTicker::Phase::Read);
    auto draw = QVSharedTicker::add(Platform::secondsDuration(1.0 / 30), [&] { order += 'd'; });
    Platform::RunLoop::main().runFor(70ms);
    EXPECT_EQ(order, "drdr");
}

}  // namespace
