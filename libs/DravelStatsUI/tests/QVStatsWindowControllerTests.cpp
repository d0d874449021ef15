#include <DravelStatsUI/QVStatsWindowController.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace Plist = Platform::Plist;

// Hands out the next dictionary; counts what the controller tells it.
class FakeDelegate : public QVStatsWindowControllerDelegate {
public:
    Plist::Dictionary data;
    int refreshes = 0;
    std::vector<std::string> calls;

    Plist::Dictionary dataForStatsWindowController(QVStatsWindowController&) override {
        ++refreshes;
        Plist::Dictionary d = data;
        if (d.empty()) d["lastRtt"] = Plist::Value(refreshes / 1000.0);  // 1 ms more each time
        return d;
    }
    void statsWindowControllerDidClose(QVStatsWindowController&) override { calls.push_back("close"); }
    void statsWindowControllerDidStartRecording(QVStatsWindowController&) override { calls.push_back("start"); }
    void statsWindowControllerDidStopRecording(QVStatsWindowController&) override { calls.push_back("stop"); }
};

// Implements only what is required.
class MinimalDelegate : public QVStatsWindowControllerDelegate {
public:
    Plist::Dictionary dataForStatsWindowController(QVStatsWindowController&) override { return {}; }
    void statsWindowControllerDidClose(QVStatsWindowController&) override {}
};

TEST(QVStatsWindowController, ThreeHundredRefreshesKeepTheNewest201SamplesOfEverySeries) {
    auto delegate = std::make_shared<FakeDelegate>();
    QVStatsWindowController controller;
    controller.setDelegate(delegate);
    // Small graphs: this is about the series, and every refresh draws both.
    controller.rttGraphView().setBounds({40, 14});
    controller.meterGraphView().setBounds({40, 14});
    for (int i = 0; i < 300; ++i) controller.newData();
    for (const auto* series : {&controller.rttData(), &controller.smoothedRttData(), &controller.powerData(),
                               &controller.smoothedPowerData(), &controller.measuredThroughputData(),
                               &controller.smoothedThroughputData(), &controller.meteredThroughputData()})
        EXPECT_EQ(series->size(), 201u);
    EXPECT_NEAR(controller.rttData().front(), 100, 1e-3);  // samples 100 to 300 ms
    EXPECT_NEAR(controller.rttData().back(), 300, 1e-3);
    EXPECT_NEAR(controller.maximumGraphedLatency(), 300, 1e-3);
}

TEST(QVStatsWindowController, ARefreshAppendsEachStatisticAndWritesTheLabels) {
    auto delegate = std::make_shared<FakeDelegate>();
    delegate->data = {{"lastRtt", Plist::Value(0.0125)},
                      {"rtt", Plist::Value(0.02)},
                      {"measuredLastThroughput", Plist::Value(1'000'000.0)},
                      {"measuredThroughput", Plist::Value(int64_t(800'000))},
                      {"meteredThroughput", Plist::Value(int64_t(1'500'000))}};
    QVStatsWindowController controller;
    controller.setDelegate(delegate);
    controller.newData();
    EXPECT_FLOAT_EQ(controller.rttData().back(), 12.5f);
    EXPECT_FLOAT_EQ(controller.smoothedRttData().back(), 20.0f);
    EXPECT_FLOAT_EQ(controller.powerData().back(), 1'000'000.0f / 0.0125f);
    EXPECT_FLOAT_EQ(controller.smoothedPowerData().back(), 800'000.0f / 0.02f);
    EXPECT_EQ(controller.meteredThroughputData().back(), 1'500'000);
    EXPECT_EQ(controller.currentLatencyLabel().text, "12.50 ms");
    EXPECT_EQ(controller.currentSmoothedLatencyLabel().text, "20.00 ms");
    EXPECT_EQ(controller.currentMeteredThroughputLabel().text, "1.5 MB/s\n12 Mbps");
    EXPECT_EQ(controller.currentThroughputLabel().text, "1 MB/s\n8 Mbps");
    EXPECT_EQ(controller.currentSmoothedThroughputLabel().text, "800 KB/s\n6.4 Mbps");
    // Both graphs were drawn: eight labels and six lines on the round-trip graph, two and none on
    // the throughput graph, whose top is the metered maximum.
    const auto& rtt = controller.rttGraphView().drawing();
    EXPECT_EQ(rtt.gridlines.size(), 6u);
    ASSERT_EQ(rtt.labels.size(), 8u);
    EXPECT_EQ(rtt.labels.back().text, "12.50 ms");
    const auto& meter = controller.meterGraphView().drawing();
    EXPECT_TRUE(meter.gridlines.empty());
    ASSERT_EQ(meter.labels.size(), 2u);
    EXPECT_EQ(meter.labels[0].text, "Zero KB/s\nZero Kbps");
    EXPECT_EQ(meter.labels[1].text, "1.5 MB/s\n12 Mbps");
    EXPECT_GT(controller.meterGraphView().contents().width(), 0);

    // Missing entries read as 0; a maximum of 0 keeps the previous one.
    delegate->data = {{"meteredThroughput", Plist::Value("not a number")}};
    controller.newData();
    EXPECT_EQ(controller.rttData().back(), 0);
    EXPECT_EQ(controller.powerData().back(), 0);
    EXPECT_EQ(controller.meteredThroughputData().back(), 0);
    EXPECT_FLOAT_EQ(controller.maximumGraphedLatency(), 12.5f);
    EXPECT_EQ(controller.maximumGraphedMeteredThroughput(), 1'500'000);
    EXPECT_EQ(controller.currentLatencyLabel().text, "0.00 ms");
}

TEST(QVStatsWindowController, GraphsFollowTheBackingScale) {
    QVStatsWindowController controller;
    controller.setBackingScaleFactor(2);
    controller.newData();  // no delegate: zeros, both maxima stay 0
    EXPECT_EQ(controller.maximumGraphedLatency(), 0);
    const auto bounds = controller.rttGraphView().bounds();
    EXPECT_EQ(controller.rttGraphView().contents().width(), static_cast<int>(bounds.width * 2));
    EXPECT_EQ(controller.rttGraphView().contents().height(), static_cast<int>(bounds.height * 2));
    for (const auto& label : controller.rttGraphView().drawing().labels) EXPECT_EQ(label.text, "0.00 ms");
}

TEST(QVStatsWindowController, RecordingButtonTogglesThroughTheDelegate) {
    auto delegate = std::make_shared<FakeDelegate>();
    QVStatsWindowController controller;
    controller.setDelegate(delegate);
    EXPECT_EQ(controller.recordingButtonTitle(), "Start Recording");
    controller.toggleRecording();
    EXPECT_TRUE(controller.isRecording());
    EXPECT_EQ(controller.recordingButtonTitle(), "Stop Recording");
    controller.toggleRecording();
    EXPECT_FALSE(controller.isRecording());
    EXPECT_EQ(controller.recordingButtonTitle(), "Start Recording");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start", "stop"}));

    // Without the optional methods the button still flips its title and the flag.
    auto minimal = std::make_shared<MinimalDelegate>();
    controller.setDelegate(minimal);
    controller.toggleRecording();
    EXPECT_EQ(controller.recordingButtonTitle(), "Stop Recording");
    EXPECT_TRUE(controller.isRecording());
}

TEST(QVStatsWindowController, ShownWindowRefreshesEvery50msUntilClosed) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    auto delegate = std::make_shared<FakeDelegate>();
    auto controller = std::make_unique<QVStatsWindowController>();
    controller->setDelegate(delegate);
    controller->showWindow();
    QVStatsWindow& window = controller->window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.level(), 27);
    EXPECT_EQ(window.styleMask(), 0u);
    EXPECT_EQ(window.backingType(), 2u);
    EXPECT_TRUE(window.isDeferred());
    EXPECT_EQ(window.backgroundColor(), QVStatsColor::black());
    EXPECT_FALSE(window.isOpaque());
    EXPECT_FALSE(window.hasShadow());
    EXPECT_TRUE(window.isMovableByWindowBackground());
    EXPECT_EQ(controller->currentLatencyLabel().textColor, QVStatsColor::lightGray().withAlpha(0.75));
    EXPECT_EQ(controller->currentSmoothedLatencyLabel().textColor, QVStatsColor::cyan().withAlpha(0.75));
    EXPECT_EQ(controller->currentMeteredThroughputLabel().textColor, (QVStatsColor{1, 0, 90 / 255.0, 0.75}));
    EXPECT_EQ(controller->currentThroughputLabel().textColor, QVStatsColor::lightGray().withAlpha(0.75));
    EXPECT_EQ(controller->currentSmoothedThroughputLabel().textColor, QVStatsColor::cyan().withAlpha(0.75));

    auto& loop = Platform::RunLoop::main();
    loop.runFor(0ns);
    EXPECT_EQ(delegate->refreshes, 0);
    for (int i = 0; i < 3; ++i) {
        clock->advance(50ms);
        loop.runFor(0ns);
    }
    EXPECT_EQ(delegate->refreshes, 3);
    EXPECT_EQ(controller->rttData().size(), 3u);

    controller->closeButtonAction();  // closes the window, stops the timer, tells the delegate
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"close"}));
    clock->advance(50ms);
    loop.runFor(0ns);
    EXPECT_EQ(delegate->refreshes, 3);
    controller.reset();
    Platform::Clock::setShared(nullptr);
}

TEST(QVStatsWindowController, DestroyingTheControllerStopsItsTimer) {
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    auto delegate = std::make_shared<FakeDelegate>();
    {
        QVStatsWindowController controller;
        controller.setDelegate(delegate);
        controller.showWindow();
    }
    clock->advance(100ms);
    Platform::RunLoop::main().runFor(0ns);
    EXPECT_EQ(delegate->refreshes, 0);
    Platform::Clock::setShared(nullptr);
}

TEST(QVStatsColor, HexStrings) {
    EXPECT_EQ(QVStatsColor::colorWithHexString("FF005A"), (QVStatsColor{1, 0, 90 / 255.0, 1}));
    EXPECT_EQ(QVStatsColor::colorWithHexString("00ff80"), (QVStatsColor{0, 1, 128 / 255.0, 1}));
    for (const char* bad : {"", "FF005", "FF005A0", "GG0000", "#FF005"}) EXPECT_FALSE(QVStatsColor::colorWithHexString(bad)) << bad;
}

}  // namespace
