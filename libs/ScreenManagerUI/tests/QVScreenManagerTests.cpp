// The screen manager's selection: every set goes through the override, validity, equality and
// clamping, each change is announced in one order (log, key-value, delegate, notification), and
// fullscreen, placeholder choice, layout and display reconfiguration follow it. No Kit
// application: no windows, the layout only.
#include "FakeScreens.h"
#include "LogLines.h"

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/NotificationCenter.h>
#include <ScreenManagerUI/NSScreen+Extra.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using Platform::makeRect;

namespace {

struct RecordingDelegate : QVScreenManagerDelegate {
    std::vector<std::string>& events;
    bool allowActivation = true;
    explicit RecordingDelegate(std::vector<std::string>& log) : events(log) {}
    bool screenManagerShouldActivate(QVScreenManager&) override {
        events.push_back("shouldActivate");
        return allowActivation;
    }
    void screenManagerSelectionWillChange(QVScreenManager&) override { events.push_back("delegate will"); }
    void screenManagerSelectionDidChange(QVScreenManager&) override { events.push_back("delegate did"); }
    void screenManagerAnimationWillBegin(QVScreenManager&) override { events.push_back("animation begin"); }
    void screenManagerAnimationDidEnd(QVScreenManager&) override { events.push_back("animation end"); }
};

std::shared_ptr<QVScreenSelection> selectionOn(const std::shared_ptr<Platform::Screen>& screen, Platform::Rect frame,
                                               Platform::Size client = {1024, 768}) {
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(screen);
    selection->setFrame(frame);
    selection->setClientSize(client);
    return selection;
}

struct ScreenManagerTest : ::testing::Test {
    void SetUp() override {
        all = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                           FakeScreens::display("B", makeRect(1440, 0, 1920, 1080))});
        manager = std::make_unique<QVScreenManager>();
        manager->setIsNexelViewProvider([] { return false; });
        manager->setDelegate(delegate);
        kvo = manager->addObserverForKey("screenSelection", [this](const std::string&) { events.push_back("kvo"); });
        for (const char* name : {QVScreenManagerScreenSelectionWillChangeNotification,
                                 QVScreenManagerScreenSelectionDidChangeNotification})
            notes.push_back(Platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this, name](const Platform::Notification& n) {
                    EXPECT_EQ(n.object, nullptr);
                    events.push_back(name);
                }));
        events.clear();
    }

    FakeScreens screens;
    std::vector<std::shared_ptr<Platform::Screen>> all;
    std::vector<std::string> events;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(events);
    std::unique_ptr<QVScreenManager> manager;
    std::unique_ptr<Platform::KeyValueObservation> kvo;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> notes;
};

const std::vector<std::string> kAnnounced{"delegate will", QVScreenManagerScreenSelectionWillChangeNotification, "kvo",
                                          "delegate did", QVScreenManagerScreenSelectionDidChangeNotification};

}  // namespace

TEST_F(ScreenManagerTest, EverySetIsCheckedAndEachChangeAnnouncedInOrder) {
    ASSERT_NE(manager->screenSelection(), nullptr);  // the default selection, made at creation
    const auto wanted = selectionOn(all[1], makeRect(100, 100, 1024, 768));
    manager->setScreenSelection(wanted);
    EXPECT_EQ(events, kAnnounced);
    EXPECT_TRUE(manager->screenSelection()->isEqual(*wanted));
    EXPECT_NE(manager->screenSelection(), wanted);  // the safe copy is stored
    EXPECT_EQ(manager->wicketScreen(), all[1]);
    EXPECT_EQ(manager->placeholderScreens()[0], all[0]);
    EXPECT_EQ(manager->placeholderScreens()[1], nullptr);

    // Equal, nil, or on a detached screen: nothing announced, the selection stays.
    events.clear();
    QVCrashReporterLogClear();
    manager->setScreenSelection(selectionOn(all[1], makeRect(100, 100, 1024, 768)));
    manager->setScreenSelection(manager->screenSelection());
    manager->setScreenSelection(nullptr);
    auto gone = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900))});
    manager->setScreenSelection(selectionOn(all[1], makeRect(0, 0, 800, 600)));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(logLinesEndingWith("[EARLY RETURN] No diff in _screenSelection"), 2);
    EXPECT_EQ(logLinesEndingWith("SS is nil"), 1);
    EXPECT_EQ(manager->screenSelection()->frame(), wanted->frame());
    EXPECT_FALSE(manager->isActive());
}

TEST_F(ScreenManagerTest, TheDisplayProductAlwaysGetsTheFullscreenSelectionOfTheMainScreenWithoutDevice) {
    manager->setIsNexelViewProvider([] { return true; });
    manager->setScreenSelection(selectionOn(all[1], makeRect(10, 10, 300, 200), {1, 1}));
    EXPECT_EQ(logLinesEndingWith("clientSize is not valid (CGSizeZero)"), 1);
    EXPECT_EQ(logLinesEndingWith("nexelScreen is nil, are we in App Store TestMode?"), 1);
    const auto& selection = manager->screenSelection();
    EXPECT_EQ(selection->screen(), Platform::Screen::mainScreen());
    EXPECT_EQ(selection->clientSize(), (Platform::Size{1024, 768}));
    EXPECT_TRUE(selection->isEqual(*QVScreenSelection::fullscreenSelectionForClientSizeScreen({1024, 768},
                                                                                            Platform::Screen::mainScreen())));
}

TEST_F(ScreenManagerTest, FullscreenTwiceReturnsAndWithoutARememberedSelectionGivesTheDefault) {
    const auto start = selectionOn(all[0], makeRect(200, 100, 800, 600), {800, 600});
    manager->setScreenSelection(start);
    EXPECT_FALSE(manager->isFullscreen());
    events.clear();
    manager->setFullscreen(true);
    EXPECT_TRUE(manager->isFullscreen());
    // The change lands inside the animation bracket.
    EXPECT_EQ(events.front(), "animation begin");
    EXPECT_EQ(events.back(), "animation end");
    manager->setFullscreen(false);
    EXPECT_TRUE(manager->screenSelection()->isEqual(*start));

    QVScreenManager fresh;
    fresh.setIsNexelViewProvider([] { return false; });
    fresh.setScreenSelection(selectionOn(all[0], makeRect(0, 0, 1440, 900), {800, 600}));
    fresh.setFullscreen(false);
    EXPECT_TRUE(fresh.screenSelection()->isEqual(
        *QVScreenSelection::defaultSelectionForClientSizeScreen({800, 600}, all[0])->safeScreenSelection()));
}

TEST_F(ScreenManagerTest, PlaceholderChoiceLayoutAndTheFifthScreen) {
    manager->setScreenSelection(selectionOn(all[0], makeRect(0, 0, 800, 600)));
    events.clear();
    manager->setSelectedScreen(all[0]);  // already there
    EXPECT_TRUE(events.empty());
    manager->setSelectedScreen(all[1]);
    EXPECT_EQ(events, kAnnounced);
    EXPECT_EQ(manager->screenSelection()->screen(), all[1]);
    manager->setSelectedScreen(nullptr);  // rejected
    EXPECT_EQ(manager->screenSelection()->screen(), all[1]);

    std::vector<Platform::Display::DisplayDescription> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(FakeScreens::display("S" + std::to_string(i), makeRect(i * 1000, 0, 1000, 800)));
    const auto fiveScreens = screens.set(five);
    QVCrashReporterLogClear();
    manager->setScreenSelection(selectionOn(fiveScreens[2], makeRect(0, 0, 800, 600)));
    EXPECT_EQ(manager->wicketScreen(), fiveScreens[2]);
    EXPECT_EQ(manager->placeholderScreens()[0], fiveScreens[0]);
    EXPECT_EQ(manager->placeholderScreens()[1], fiveScreens[1]);
    EXPECT_EQ(manager->placeholderScreens()[2], fiveScreens[3]);
    EXPECT_EQ(logLinesEndingWith("ran out of placeholders"), 1);
}

TEST_F(ScreenManagerTest, ReconfigurationFollowsTheSelectionsScreen) {
    manager->initialize();
    manager->setScreenSelection(selectionOn(all[1], makeRect(100, 100, 1024, 768)));
    const auto kept = manager->screenSelection();

    // Same resolution: the selection object is kept and nothing is announced.
    events.clear();
    screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)), FakeScreens::display("B", makeRect(1440, 0, 1920, 1080))});
    EXPECT_EQ(manager->screenSelection(), kept);
    EXPECT_TRUE(events.empty());

    // A larger resolution: the frame keeps its size, centred on the screen.
    auto bigger = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                               FakeScreens::display("B", makeRect(1440, 0, 2560, 1440))});
    EXPECT_EQ(manager->screenSelection()->screen(), bigger[1]);
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect((2560 - 1024) / 2.0, (1440 - 768) / 2.0, 1024, 768));

    // Unplugged: the default selection on the main screen.
    auto one = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900))});
    EXPECT_EQ(manager->screenSelection()->screen(), one[0]);
    EXPECT_FALSE(manager->isActive());
}

// The display-device framework refreshes the screens on its own thread when the virtual display
// comes or goes: the manager follows on the main thread, not on the refreshing one.
TEST_F(ScreenManagerTest, AReconfigurationOnAnotherThreadIsFollowedOnTheMainThread) {
    manager->initialize();
    manager->setScreenSelection(selectionOn(all[1], makeRect(100, 100, 1024, 768)));
    const auto offMainAssertions = [] {
        int found = 0;
        for (const auto& line : QVCrashReporterLogLines()) found += line.find("Assertion failure: [NSThread isMainThread]") != std::string::npos;
        return found;
    };
    const int asserted = offMainAssertions();
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> announcedOn;
    auto note = Platform::NotificationCenter::defaultCenter().addObserver(
        QVScreenManagerScreenSelectionDidChangeNotification, nullptr,
        [&](const Platform::Notification&) { announcedOn.push_back(std::this_thread::get_id()); });

    std::vector<std::shared_ptr<Platform::Screen>> bigger;
    std::thread refresher([&] {
        bigger = screens.set({FakeScreens::display("A", makeRect(0, 0, 1440, 900)),
                              FakeScreens::display("B", makeRect(1440, 0, 2560, 1440))});
    });
    refresher.join();
    ASSERT_TRUE(runMainLoopUntil([&] { return !announcedOn.empty(); }));
    EXPECT_EQ(announcedOn, std::vector<std::thread::id>{mainThread});
    EXPECT_EQ(manager->screenSelection()->screen(), bigger[1]);
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect((2560 - 1024) / 2.0, (1440 - 768) / 2.0, 1024, 768));
    EXPECT_EQ(offMainAssertions(), asserted);
}

TEST_F(ScreenManagerTest, ActivationAsksOnlyAnActiveApplicationsDelegate) {
    manager->activate();
    EXPECT_EQ(logLinesEndingWith("app is not active, ignoring activation"), 1);
    EXPECT_TRUE(events.empty());
    manager->setApplicationIsActiveProvider([] { return true; });
    delegate->allowActivation = false;
    manager->activate();
    EXPECT_EQ(events, std::vector<std::string>{"shouldActivate"});
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->isHoverCheckRunning());
    delegate->allowActivation = true;
    manager->activate();
    EXPECT_TRUE(manager->isActive());
    EXPECT_TRUE(manager->isHoverCheckRunning());
    manager->deactivate();
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->isHoverCheckRunning());
}

// The manager's line is logged as the program loads, before any of its code runs: this test
// program, started again with the log on standard output, shows it without making a manager.
TEST(ScreenManagerLoad, TheWicketLogLineIsLoggedWhenTheProgramLoads) {
    TempFolder folder;
    const std::string out = (folder.path() / "stdout.txt").string();
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string list = "--gtest_list_tests", toStdout = "-logToStdout";
    char* argv[] = {program.data(), list.data(), toStdout.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream lines(TempFolder::read(out));
    int found = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("[UI][") != std::string::npos && line.ends_with(" QVWicketLog [ON]")) ++found;
    EXPECT_EQ(found, 1) << TempFolder::read(out);
}
