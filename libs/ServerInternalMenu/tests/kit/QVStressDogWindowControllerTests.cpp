#include <ServerInternalMenu/QVStressDogWindowController.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Screen.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <QVTestSupport/VirtualTime.h>

#include "KitTestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Switch {
    std::chrono::nanoseconds at;
    bool enabled;
    bool operator==(const Switch&) const = default;
};

// Records each switch with the virtual time it happened at; can be told to fail.
struct Recorder {
    explicit Recorder(VirtualTime& t) : time(t), start(t.clock->now().time_since_epoch()) {}
    VirtualTime& time;
    std::chrono::nanoseconds start;
    std::vector<Switch> switches;
    std::vector<std::string> systemLog;
    bool fail = false;

    QVStressDogWindowController::Environment environment() {
        QVStressDogWindowController::Environment e;
        e.switchInterfaces = [this](bool enabled, QVError* error) {
            switches.push_back({time.clock->now().time_since_epoch() - start, enabled});
            if (fail) QVSetError(error, "Test", 1, "the USB interface did not switch");
            return !fail;
        };
        e.systemLog = [this](const std::string& line) { systemLog.push_back(line); };
        return e;
    }
};

struct Outlets {
    QLabel* networkLabel;
    QPushButton* networkStart;
    QPushButton* networkStop;
    QLabel* wicketLabel;
    QPushButton* wicketStart;
    QPushButton* wicketStop;
};

Outlets outlets(QVStressDogWindowController& dog) {
    QWidget& root = *dog.window()->widget();
    return {root.findChild<QLabel*>("_networkLabel"),      root.findChild<QPushButton*>("_networkStartButton"),
            root.findChild<QPushButton*>("_networkStopButton"), root.findChild<QLabel*>("_wicketLabel"),
            root.findChild<QPushButton*>("_wicketStartButton"), root.findChild<QPushButton*>("_wicketStopButton")};
}

TEST(QVStressDogWindowControllerTest, TheNetworkTestSwitchesTheInterfacesOffAndOnEverySixSecondsATenthApart) {
    VirtualTime time;
    Recorder recorder(time);
    QVStressDogWindowController dog(recorder.environment());
    ASSERT_TRUE(dog.window());
    const Outlets o = outlets(dog);
    ASSERT_TRUE(o.networkLabel && o.networkStart && o.networkStop);
    EXPECT_FALSE(o.networkStop->isEnabled());

    o.networkStart->click();
    EXPECT_TRUE(dog.isNetworkTestRunning());
    EXPECT_TRUE(o.networkLabel->autoFillBackground());
    EXPECT_EQ(o.networkLabel->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_FALSE(o.networkStart->isEnabled());
    EXPECT_TRUE(o.networkStop->isEnabled());
    dog.networkTestStart();  // running already: no second timer

    dog.showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(*dog.window()->widget()), "QVStressDogRunning");

    QVCrashReporterLogClear();
    recorder.fail = true;
    for (int step = 0; step < 121; ++step) time.advance(100ms);  // 12.1 s
    const std::vector<Switch> expected{{6000ms, false}, {6100ms, true}, {12000ms, false}, {12100ms, true}};
    EXPECT_EQ(recorder.switches, expected);
    EXPECT_EQ(recorder.systemLog, (std::vector<std::string>{"Yo", "Yo"}));
    bool logged = false;
    for (const auto& line : QVCrashReporterLogLines()) logged |= line.find("did not switch") != std::string::npos;
    EXPECT_TRUE(logged);

    // Stopped just after switching off: the pending re-enable still runs, nothing else does.
    for (int step = 0; step < 59; ++step) time.advance(100ms);
    o.networkStop->click();
    EXPECT_FALSE(dog.isNetworkTestRunning());
    EXPECT_FALSE(o.networkLabel->autoFillBackground());
    EXPECT_EQ(o.networkLabel->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_TRUE(o.networkStart->isEnabled());
    EXPECT_FALSE(o.networkStop->isEnabled());
    for (int step = 0; step < 130; ++step) time.advance(100ms);
    ASSERT_EQ(recorder.switches.size(), 6u);
    EXPECT_EQ(recorder.switches[4], (Switch{18000ms, false}));
    EXPECT_EQ(recorder.switches[5], (Switch{18100ms, true}));
}

TEST(QVStressDogWindowControllerTest, TheSelectionTestAlternatesTabletSizesAndStoppingItLeavesTheNetworkLabel) {
    auto backend = std::make_shared<Platform::Display::FakeDisplayBackend>();
    Platform::Display::setBackend(backend);
    Platform::Display::DisplayDescription display;
    display.displayID = Platform::Display::displayIDForMonitorName("MAIN");
    display.name = "MAIN";
    display.frame = Platform::Rect{{0, 0}, {1920, 1200}};
    display.scale = 1;
    display.isMain = true;
    backend->setDisplays({display});
    Platform::Screen::refresh();
    {
        VirtualTime time;
        Recorder recorder(time);
        QVStressDogWindowController dog(recorder.environment());
        QVScreenManager manager;
        dog.setScreenManager(&manager);
        const Outlets o = outlets(dog);
        dog.networkTestStart();
        dog.wicketTestStart();
        EXPECT_TRUE(o.wicketLabel->autoFillBackground());
        std::vector<Platform::Size> sizes;
        for (int tick = 0; tick < 3; ++tick) {
            time.advance(1s);
            ASSERT_TRUE(manager.screenSelection());
            sizes.push_back(manager.screenSelection()->clientSize());
        }
        EXPECT_EQ(sizes, (std::vector<Platform::Size>{{1200, 900}, {400, 300}, {1200, 900}}));
        dog.wicketTestStop();
        EXPECT_FALSE(o.wicketLabel->autoFillBackground());
        EXPECT_TRUE(o.wicketStart->isEnabled());
        EXPECT_FALSE(o.wicketStop->isEnabled());
        EXPECT_TRUE(o.networkLabel->autoFillBackground());
        EXPECT_TRUE(dog.isNetworkTestRunning());
        time.advance(2s);
        EXPECT_EQ(manager.screenSelection()->clientSize(), (Platform::Size{1200, 900}));
        dog.networkTestStop();
    }
    backend->setDisplays({});
    Platform::Screen::refresh();
}

TEST(QVStressDogWindowControllerTest, WithoutItsInterfaceFileTheTestsStillRun) {
    VirtualTime time;
    Recorder recorder(time);
    auto environment = recorder.environment();
    environment.interfaceName = "QVNoSuchWindow";
    QVStressDogWindowController dog(std::move(environment));
    EXPECT_EQ(dog.window(), nullptr);
    dog.showWindow();
    dog.networkTestStart();
    for (int step = 0; step < 61; ++step) time.advance(100ms);
    EXPECT_EQ(recorder.switches, (std::vector<Switch>{{6000ms, false}, {6100ms, true}}));
    dog.networkTestStop();
}

}  // namespace
