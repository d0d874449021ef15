#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/Window.h>

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Platform::Kit;

// Records delegate callbacks and the application's notifications in one sequence.
class RecordingDelegate final : public ApplicationDelegate {
public:
    std::vector<std::string> events;
    TerminateReply reply = TerminateReply::Now;
    std::function<void()> onLaunch;

    void applicationDidFinishLaunching() override {
        events.push_back("didFinishLaunching");
        if (onLaunch) onLaunch();
    }
    void applicationDidBecomeActive() override { events.push_back("didBecomeActive"); }
    void applicationWillResignActive() override { events.push_back("willResignActive"); }
    void applicationDidResignActive() override { events.push_back("didResignActive"); }
    TerminateReply applicationShouldTerminate() override {
        events.push_back("shouldTerminate");
        return reply;
    }
    void applicationWillTerminate() override { events.push_back("willTerminate"); }
};

class ApplicationTest : public ::testing::Test {
protected:
    Application& app = *Application::shared();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations;

    void SetUp() override {
        app.setDelegate(delegate);
        app.setLaunchedHidden(false);
        for (const char* name : {QVApplicationDidBecomeActiveNotification, QVApplicationWillResignActiveNotification,
                                 QVApplicationDidResignActiveNotification, QVApplicationDidHideNotification,
                                 QVApplicationDidUnhideNotification, QVApplicationWillTerminateNotification,
                                 QVApplicationDidFinishLaunchingNotification}) {
            observations.push_back(Platform::NotificationCenter::defaultCenter().addObserver(
                name, &app, [this](const Platform::Notification& n) { delegate->events.push_back(n.name); }));
        }
    }
    void TearDown() override {
        // Let the window system's own focus news arrive before the state is reset.
        QCoreApplication::processEvents();
        if (app.isHidden()) app.unhide();
        if (app.isActive()) app.otherClientDidActivate();
        app.setDelegate({});
    }
};

TEST_F(ApplicationTest, StateChangesReachDelegateThenObservers) {
    app.activateIgnoringOtherApps();
    app.activateIgnoringOtherApps();  // already active: nothing more
    EXPECT_TRUE(app.isActive());
    app.otherClientDidActivate();
    EXPECT_FALSE(app.isActive());
    app.otherClientDidActivate();  // already resigned: nothing more
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"didBecomeActive", QVApplicationDidBecomeActiveNotification, "willResignActive",
                                        QVApplicationWillResignActiveNotification, "didResignActive",
                                        QVApplicationDidResignActiveNotification}));
}

TEST_F(ApplicationTest, HideResignsAndHidesOurWindowsUnhideBringsBackOnlyThose) {
    Window shown(std::make_unique<QWidget>());
    Window neverShown(std::make_unique<QWidget>());
    shown.orderFront();
    app.activateIgnoringOtherApps();
    delegate->events.clear();

    app.hide();
    EXPECT_TRUE(app.isHidden());
    EXPECT_FALSE(app.isActive());
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(delegate->events.back(), QVApplicationDidHideNotification);

    // Activation unhides first.
    app.activateIgnoringOtherApps();
    EXPECT_FALSE(app.isHidden());
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(neverShown.isVisible());
    EXPECT_TRUE(app.isActive());
    const std::vector<std::string> expected{"willResignActive",
                                            QVApplicationWillResignActiveNotification,
                                            "didResignActive",
                                            QVApplicationDidResignActiveNotification,
                                            QVApplicationDidHideNotification,
                                            QVApplicationDidUnhideNotification,
                                            "didBecomeActive",
                                            QVApplicationDidBecomeActiveNotification};
    EXPECT_EQ(delegate->events, expected);
}

TEST_F(ApplicationTest, TerminateAsksTheDelegateAndACancelKeepsRunning) {
    struct Case {
        TerminateReply reply;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {TerminateReply::Cancel, {"shouldTerminate"}},
        {TerminateReply::Now, {"shouldTerminate", "willTerminate", QVApplicationWillTerminateNotification}},
    };
    for (const auto& c : cases) {
        delegate->events.clear();
        delegate->reply = c.reply;
        app.terminate();
        EXPECT_EQ(delegate->events, c.expected);
    }
}

TEST_F(ApplicationTest, RunLaunchesActivatesAndEndsOnTerminate) {
    delegate->onLaunch = [this] { Platform::RunLoop::main().post([this] { app.terminate(); }); };
    EXPECT_EQ(app.run(), 0);
    EXPECT_FALSE(app.isRunning());
    const std::vector<std::string> expected{"didFinishLaunching",
                                            QVApplicationDidFinishLaunchingNotification,
                                            "didBecomeActive",
                                            QVApplicationDidBecomeActiveNotification,
                                            "shouldTerminate",
                                            "willTerminate",
                                            QVApplicationWillTerminateNotification};
    EXPECT_EQ(delegate->events, expected);
}

TEST_F(ApplicationTest, LaunchedHiddenStartsNeitherActiveNorShown) {
    app.setLaunchedHidden(true);
    delegate->onLaunch = [this] { Platform::RunLoop::main().post([this] { app.terminate(); }); };
    EXPECT_EQ(app.run(), 0);
    EXPECT_FALSE(app.isActive());
    EXPECT_TRUE(app.isHidden());
}

// What the launch shows and the activation its delegate posts (as the program's does) leave it
// hidden; a later activation brings it back.
TEST_F(ApplicationTest, LaunchedHiddenStaysHiddenThroughItsOwnLaunch) {
    QWidget shown;
    shown.show();
    app.setLaunchedHidden(true);
    bool hiddenAfterLaunch = false, shownAfterLaunch = true, activeAfterLaunch = true;
    delegate->onLaunch = [&] {
        Platform::RunLoop::main().post([&] { app.activateIgnoringOtherApps(true); });
        Platform::RunLoop::main().post([&] {
            Platform::RunLoop::main().post([&] {
                hiddenAfterLaunch = app.isHidden();
                shownAfterLaunch = shown.isVisible();
                activeAfterLaunch = app.isActive();
                app.activateIgnoringOtherApps(true);
                app.terminate();
            });
        });
    };
    EXPECT_EQ(app.run(), 0);
    EXPECT_TRUE(hiddenAfterLaunch);
    EXPECT_FALSE(shownAfterLaunch);
    EXPECT_FALSE(activeAfterLaunch);
    EXPECT_FALSE(app.isHidden());
    EXPECT_TRUE(shown.isVisible());
}

TEST(ApplicationLaunchOptionsTest, TheAgentsOptionsStartHidden) {
    const std::pair<const char*, bool> cases[] = {
        {"0x110200", true}, {"1114624", true}, {"0x100000", true}, {"0x10000", true}, {"0x200", false},
        {"0", false},       {nullptr, false},  {"", false},        {"0x110200junk", false}, {"-0x110200", false},
        {"0x1ffffffffffffffffff", false},
    };
    for (const auto& [options, hidden] : cases) EXPECT_EQ(QVLaunchOptionsStartHidden(options), hidden) << (options ? options : "null");
}

TEST_F(ApplicationTest, TerminationSignalsEndCleanlyWithoutAskingTheDelegate) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        delegate->events.clear();
        delegate->reply = TerminateReply::Cancel;  // a signal does not ask
        delegate->onLaunch = [signalNumber] { raise(signalNumber); };
        EXPECT_EQ(app.run(), 0) << signalNumber;
        EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "shouldTerminate"), 0);
        EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "willTerminate"), 1) << signalNumber;
    }
}

TEST_F(ApplicationTest, ASignalDuringTheLaunchEndsRunAtOnce) {
    raise(SIGTERM);
    // A nested wait of the launch sees the signal.
    const auto terminated = [&] {
        return std::count(delegate->events.begin(), delegate->events.end(), "willTerminate") == 1;
    };
    EXPECT_TRUE(Platform::RunLoop::main().runUntil(terminated, std::chrono::seconds(10)));
    delegate->events.clear();
    EXPECT_EQ(app.run(), 0);
    EXPECT_TRUE(delegate->events.empty());  // no launch, no second announcement
}

TEST_F(ApplicationTest, WindowsThatCannotHideStayWhenTheApplicationHides) {
    Window selection(std::make_unique<QWidget>());
    Window preferences(std::make_unique<QWidget>());
    selection.setCanHide(false);
    selection.orderFront();
    preferences.orderFront();
    app.hide();
    EXPECT_TRUE(selection.isVisible());
    EXPECT_FALSE(preferences.isVisible());
    app.unhide();
    EXPECT_TRUE(preferences.isVisible());
}

// A window the hidden application orders front later (a launched-hidden program's onboarding a
// moment after its launch) waits for the unhide, focus included; one that cannot hide shows.
TEST_F(ApplicationTest, WindowsOrderedFrontWhileHiddenShowOnlyWhenItUnhides) {
    Window onboarding(std::make_unique<QWidget>());
    Window selection(std::make_unique<QWidget>());
    selection.setCanHide(false);
    app.hide();
    delegate->events.clear();
    onboarding.makeKeyAndOrderFront();
    onboarding.orderFront();  // a second request keeps one entry
    QCoreApplication::processEvents();
    EXPECT_FALSE(onboarding.isVisible());
    EXPECT_TRUE(app.isHidden());
    EXPECT_FALSE(app.isActive());
    EXPECT_TRUE(delegate->events.empty());
    selection.orderFront();
    EXPECT_TRUE(selection.isVisible());
    app.unhide();
    EXPECT_TRUE(onboarding.isVisible());
    // Ordered out while hidden, whether shown before the hide or held back: not brought back.
    Window later(std::make_unique<QWidget>());
    app.hide();
    later.orderFront();
    onboarding.orderOut();
    later.orderOut();
    app.unhide();
    EXPECT_FALSE(onboarding.isVisible());
    EXPECT_FALSE(later.isVisible());
}

TEST(ApplicationModifiers, QtModifiersMapToThePlatformsFlags) {
    struct Case {
        int qt;
        uint32_t flags;
    };
    const Case cases[] = {
        {Qt::NoModifier, 0},
        {Qt::AltModifier, 0x80000},
        {Qt::ShiftModifier | Qt::ControlModifier, (1u << 17) | (1u << 18)},
        {Qt::MetaModifier | Qt::AltModifier, (1u << 20) | (1u << 19)},
        {Qt::KeypadModifier, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Application::modifierFlagsForQt(c.qt), c.flags) << c.qt;
}

}  // namespace
