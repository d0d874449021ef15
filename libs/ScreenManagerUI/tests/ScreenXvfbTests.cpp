// The selection, the screen helpers and the own-event test on a private X server with three
// monitors: FIRST (primary) at root (1920, 0) 1440 × 900, LEFT at (0, 0) 1920 × 1080 and BELOW
// at (1920, 900) 1280 × 1024.
#include "LogLines.h"

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/MainLoopWait.h>
#include <ScreenManagerUI/NSScreen+Extra.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <Platform/Display/XvfbMonitors.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Platform::Point;
using Platform::Rect;
using Platform::makeRect;
using Platform::Display::X11DisplayBackend;

using Platform::Testing::setPrimaryMonitorOnFirstOutput;

std::vector<std::string> screenNames() {
    std::vector<std::string> names;
    for (const auto& s : Platform::Screen::screens()) names.push_back(s->name());
    return names;
}

// Runs the motion helper to completion; its exit status, or -1.
int runMotionHelper(const std::string& displayName, const std::vector<std::string>& coordinates) {
    std::vector<std::string> args{QV_XTEST_MOTION_HELPER, displayName};
    args.insert(args.end(), coordinates.begin(), coordinates.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, QV_XTEST_MOTION_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ScreenXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>(20s, "6400x2400x24");
        ASSERT_FALSE(server->displayName().empty()) << "Xvfb did not start";
        auto x11 = X11DisplayBackend::open(name());
        ASSERT_TRUE(x11);
        Platform::Display::setBackend(x11);
        ASSERT_TRUE(setPrimaryMonitorOnFirstOutput(name(), "FIRST", makeRect(1920, 0, 1440, 900)));
        ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "LEFT", makeRect(0, 0, 1920, 1080)));
        ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "BELOW", makeRect(1920, 900, 1280, 1024)));
        ASSERT_TRUE(runMainLoopUntil([] { return screenNames() == std::vector<std::string>{"FIRST", "LEFT", "BELOW"}; }))
            << ::testing::PrintToString(screenNames());
        const auto screens = Platform::Screen::screens();
        first = screens[0];
        left = screens[1];
        below = screens[2];
    }
    void TearDown() override {
        Platform::Display::setBackend(nullptr);  // before the server goes: losing it ends an Xlib client
        Platform::RunLoop::main().runFor(0ns);
        server.reset();
    }
    const std::string& name() const { return server->displayName(); }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<Platform::Screen> first, left, below;
};

}  // namespace

TEST_F(ScreenXvfbTest, ScreenAtPoint) {
    struct Case {
        Point point;
        std::shared_ptr<Platform::Screen> screen;
        bool logged;
    };
    const Case cases[] = {
        {{0, 0}, first, false},
        {{-0.5, 0}, left, false},
        {{10, -1}, below, false},
        {{5000, 5000}, first, true},
    };
    for (const auto& c : cases) {
        QVCrashReporterLogClear();
        EXPECT_EQ(screenAtPoint(c.point), c.screen) << QVStringFromPoint(c.point);
        EXPECT_EQ(logLinesEndingWith(" Cannot find screen at point: " + QVStringFromPoint(c.point) + " - default to main"),
                  c.logged ? 1 : 0);
    }
}

TEST_F(ScreenXvfbTest, SelectionFramesReachTheRootWindow) {
    QVScreenSelection selection;
    selection.setScreen(below);
    selection.setClientSize({1024, 768});
    selection.setFrame(makeRect(100, 24, 1024, 768));
    const Rect stream = selection.displayStreamFrame();
    EXPECT_EQ(stream, makeRect(100, 232, 1024, 768));
    EXPECT_EQ(selection.displayEventFrame(), makeRect(100, 1132, 1024, 768));
    EXPECT_EQ(below->rootPixelFromScreenPoint(stream.origin), (Point{2020, 1132}));

    // The top-left corner of LEFT's fullscreen selection is LEFT's first root pixel.
    const auto fullscreen = QVScreenSelection::fullscreenSelectionForClientSizeScreen({1920, 1080}, left);
    EXPECT_EQ(fullscreen->frame(), makeRect(0, 0, 1920, 1080));
    const Point corner = fullscreen->displayEventPointFromNormalizedPoint({-1, 1});
    EXPECT_EQ(corner, (Point{-1920, 0}));
    const Point leftOrigin = QVFlipRectCocoaToQuartz(left->frame()).origin;
    EXPECT_EQ(left->rootPixelFromScreenPoint(QVDiffPoints(corner, leftOrigin)), (Point{0, 0}));
}

TEST_F(ScreenXvfbTest, ValidityAcrossDeleteAndReset) {
    const auto id = identifier(below);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(isValid(below));
    EXPECT_EQ(screenWithIdentifier(id), below);

    ASSERT_TRUE(X11DisplayBackend::deleteMonitor(name(), "BELOW"));
    ASSERT_TRUE(runMainLoopUntil([&] { return !below->isAttached(); }));
    EXPECT_FALSE(isValid(below));
    EXPECT_EQ(screenWithIdentifier(id), nullptr);
    EXPECT_EQ(screenWithDisplayID(displayID(below)), nullptr);

    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name(), "BELOW", makeRect(1920, 900, 1280, 1024)));
    ASSERT_TRUE(runMainLoopUntil([&] { return below->isAttached(); }));
    EXPECT_TRUE(isValid(below));
    EXPECT_EQ(screenWithIdentifier(id), below);
    EXPECT_EQ(screenWithDisplayID(displayID(below)), below);
}

TEST_F(ScreenXvfbTest, OwnXTestMotionIsOursAnotherProcesssIsNot) {
    using Platform::Display::PointerEventReader;
    using Platform::Display::XTestEventPoster;
    Platform::Display::XTestPostNotes::shared().clear();
    auto reader = PointerEventReader::open(name());
    ASSERT_TRUE(reader);
    auto poster = XTestEventPoster::open(name());
    ASSERT_TRUE(poster);

    ASSERT_TRUE(poster->postMotion(100, 100));
    auto events = reader->readEvents(1, 10s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(QVEventIsFromOwnProcess(events[0]));
    EXPECT_EQ(events[0].location, (Point{-1820, 100}));  // on LEFT

    ASSERT_EQ(runMotionHelper(name(), {"2020", "200"}), 0);
    events = reader->readEvents(1, 10s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(QVEventIsFromOwnProcess(events[0]));
    EXPECT_EQ(events[0].location, (Point{100, 200}));  // on FIRST

    // A note stands for one event: the other process's motion to the same place is not ours.
    ASSERT_TRUE(poster->postMotion(300, 300));
    events = reader->readEvents(1, 10s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(QVEventIsFromOwnProcess(events[0]));
    ASSERT_EQ(runMotionHelper(name(), {"400", "400", "300", "300"}), 0);
    events = reader->readEvents(2, 10s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(QVEventIsFromOwnProcess(events[0]));
    EXPECT_FALSE(QVEventIsFromOwnProcess(events[1]));
    EXPECT_EQ(events[1].location, (Point{-1620, 300}));
    Platform::Display::XTestPostNotes::shared().clear();
}
