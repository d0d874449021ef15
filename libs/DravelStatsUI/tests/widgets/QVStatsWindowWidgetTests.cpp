#include <DravelStatsUI/QVStatsGraph.h>
#include <DravelStatsUI/QVStatsGraphView.h>
#include <DravelStatsUI/QVStatsWindowWidget.h>

#include <Platform/Base/RunLoop.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <QVTestSupport/VirtualTime.h>

#include "KitTestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace Plist = Platform::Plist;

// The text context lives for the process; released at its end so the leak checker sees real leaks.
class TextCachesEnvironment : public ::testing::Environment {
public:
    void TearDown() override { QVStatsGraphReleaseTextCaches(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new TextCachesEnvironment);

// A steady link whose round trip grows by a millisecond each refresh; releases the controller
// when the window closes, as the shell does.
class Delegate : public QVStatsWindowControllerDelegate {
public:
    std::shared_ptr<QVStatsWindowController> controller;
    std::vector<std::string> calls;
    int refreshes = 0;

    Plist::Dictionary dataForStatsWindowController(QVStatsWindowController&) override {
        ++refreshes;
        return {{"lastRtt", Plist::Value(0.010 + refreshes / 1000.0)},
                {"rtt", Plist::Value(0.015)},
                {"measuredLastThroughput", Plist::Value(1'000'000.0 + 50'000.0 * (refreshes % 4))},
                {"measuredThroughput", Plist::Value(int64_t(1'050'000))},
                {"meteredThroughput", Plist::Value(int64_t(1'500'000))}};
    }
    void statsWindowControllerDidClose(QVStatsWindowController&) override {
        calls.push_back("close");
        controller.reset();
    }
    void statsWindowControllerDidStartRecording(QVStatsWindowController&) override { calls.push_back("start"); }
    void statsWindowControllerDidStopRecording(QVStatsWindowController&) override { calls.push_back("stop"); }
};

struct Opened {
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    QVStatsWindowWidget* widget = nullptr;

    Opened() {
        delegate->controller = std::make_shared<QVStatsWindowController>(QVStatsWindowWidget::factory());
        delegate->controller->setDelegate(delegate);
        widget = static_cast<QVStatsWindowWidget*>(delegate->controller->presenter());
        delegate->controller->showWindow();
    }
    QWidget& root() const { return *widget->window()->widget(); }
};

void runPosted() {
    Platform::RunLoop::main().runFor(0ns);
}

TEST(QVStatsWindowWidgetTest, ShowsWhatTheControllerDrawsAtEachRefreshOfItsClock) {
    VirtualTime time;
    Opened opened;
    ASSERT_TRUE(opened.widget && opened.widget->window());
    Platform::Kit::Window& window = *opened.widget->window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.level(), 27);
    auto* latency = opened.root().findChild<QLabel*>("currentLatencyLabel");
    auto* graph = dynamic_cast<QVStatsGraphView*>(opened.root().findChild<QWidget*>("rttGraphView"));
    ASSERT_TRUE(latency && graph);
    EXPECT_TRUE(graph->contents().isNull());

    time.advance(50ms);
    EXPECT_EQ(opened.delegate->refreshes, 1);
    EXPECT_EQ(latency->text(), "11.00 ms");
    // Light grey at 0.75, as the controller colours it.
    EXPECT_EQ(latency->palette().color(QPalette::WindowText).alpha(), 191);
    const QVStatsImage& drawn = opened.delegate->controller->rttGraphView().contents();
    ASSERT_EQ(graph->contents().size(), QSize(drawn.width(), drawn.height()));
    for (const auto& [x, y] : {std::pair{0, 0}, {drawn.width() / 2, drawn.height() / 2}, {drawn.width() - 1, drawn.height() - 1}})
        EXPECT_EQ(graph->contents().pixel(x, y) & 0xFFFFFFu, drawn.pixelAt(x, y)) << x << "," << y;

    for (int refresh = 0; refresh < 39; ++refresh) time.advance(50ms);
    EXPECT_EQ(opened.delegate->refreshes, 40);
    EXPECT_EQ(latency->text(), "50.00 ms");
    // The layout follows the new texts on Qt's next turn.
    QCoreApplication::sendPostedEvents();
    EXPECT_MATCHES_GOLDEN(renderedWidget(opened.root()), "QVStatsWindow");
}

TEST(QVStatsWindowWidgetTest, TheButtonsRecordAndCloseAndTheShellMayReleaseTheControllerOnClose) {
    VirtualTime time;
    Opened opened;
    auto* recording = opened.root().findChild<QPushButton*>("recordingButton");
    auto* close = opened.root().findChild<QPushButton*>("closeButton");
    ASSERT_TRUE(recording && close);
    recording->click();
    runPosted();
    EXPECT_EQ(recording->text(), "Stop Recording");
    recording->click();
    runPosted();
    EXPECT_EQ(recording->text(), "Start Recording");

    const std::weak_ptr<QVStatsWindowController> controller = opened.delegate->controller;
    close->click();
    runPosted();
    EXPECT_EQ(opened.delegate->calls, (std::vector<std::string>{"start", "stop", "close"}));
    EXPECT_TRUE(controller.expired());
    // No timer outlives the controller.
    time.advance(1s);
    EXPECT_EQ(opened.delegate->refreshes, 0);
}

TEST(QVStatsWindowWidgetTest, AWindowManagersCloseActsAsTheCloseButtonAndTheShellsCloseHidesTheWindow) {
    VirtualTime time;
    {
        Opened opened;
        opened.widget->window()->close();
        runPosted();
        EXPECT_EQ(opened.delegate->calls, std::vector<std::string>{"close"});
        EXPECT_FALSE(opened.delegate->controller);
    }
    {
        Opened opened;
        Platform::Kit::Window& window = *opened.widget->window();
        time.advance(50ms);
        // The shell at termination: the model window closes, the timer stops, nothing is asked.
        opened.delegate->controller->window().close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(opened.delegate->controller->dataTimer());
        time.advance(1s);
        EXPECT_EQ(opened.delegate->refreshes, 1);
        EXPECT_TRUE(opened.delegate->calls.empty());
        opened.delegate->controller.reset();
    }
}

}  // namespace
