// The Kit on a private Xvfb server, no window manager, no compositor, real input.
#include <Platform/Kit/Animation.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/OverlayTicker.h>
#include <Platform/Kit/PointerPipeline.h>
#include <Platform/Kit/Window.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <QVTestSupport/MainLoopWait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "KitTestSupport.h"
// Xlib's macros (None, Bool) clash with Qt's and GoogleTest's headers: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Platform::Kit::Application;
using KitWindow = Platform::Kit::Window;

unsigned long nativeId(KitWindow& window) {
    return static_cast<unsigned long>(window.widget()->windowHandle()->winId());
}

bool exposed(KitWindow& window) {
    return window.widget()->windowHandle() && window.widget()->windowHandle()->isExposed();
}

// The root's children from bottom to top, on a connection of the test's own.
std::vector<unsigned long> rootStack(::Display* display) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> stack;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        stack.assign(children, children + count);
        XFree(children);
    }
    return stack;
}

// A window's 32-bit property as the server holds it, read on the test's own connection.
std::vector<unsigned long> property32(::Display* display, unsigned long window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items over as longs, sign-extended.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return values;
}

class KitXvfbTest : public ::testing::Test {
protected:
    ::Display* display = nullptr;
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        display = XOpenDisplay(kitTestDisplayName().c_str());
        ASSERT_TRUE(display);
    }
    void TearDown() override {
        watch.reset();
        ticker.reset();
        if (display) XCloseDisplay(display);
    }
    // Moves the pointer, the server done with it on return.
    void warp(int x, int y) const {
        XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
        XSync(display, False);
    }
    // A ticker of the test's own watching the pointer, put at (x, y), into posted; true once the
    // first reading is in.
    using Pointer = Platform::Kit::OverlayTicker::Pointer;
    std::shared_ptr<Platform::Kit::OverlayTicker> ticker;
    std::vector<Pointer> posted;
    std::shared_ptr<Platform::Kit::OverlayTicker::Watch> watch;
    bool watchFrom(int x, int y) {
        warp(x, y);
        ticker = std::make_shared<Platform::Kit::OverlayTicker>(kitTestDisplayName());
        watch = ticker->watchPointer([this](Pointer p) { posted.push_back(p); });
        return runMainLoopUntil([&] { return !posted.empty(); });
    }
};

TEST_F(KitXvfbTest, HigherLevelsStayAboveAWindowOrderedFrontLater) {
    KitWindow selection(std::make_unique<QWidget>());
    KitWindow preferences(std::make_unique<QWidget>());
    selection.setLevel(26);
    selection.setFrame(Platform::makeRect(100, 100, 300, 200));
    preferences.setFrame(Platform::makeRect(150, 150, 300, 200));
    selection.orderFront();
    preferences.makeKeyAndOrderFront();
    ASSERT_TRUE(runMainLoopUntil([&] { return exposed(selection) && exposed(preferences); }));
    const auto above = [&] {
        const auto stack = rootStack(display);
        const auto s = std::find(stack.begin(), stack.end(), nativeId(selection));
        const auto p = std::find(stack.begin(), stack.end(), nativeId(preferences));
        return s != stack.end() && p != stack.end() && s > p;
    };
    EXPECT_TRUE(runMainLoopUntil(above));
    // A real click on the lower window activates it; the level keeps the other above.
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", "420", "560", "click", "1"}));
    EXPECT_TRUE(runMainLoopUntil([&] { return preferences.isKeyWindow(); }));
    EXPECT_TRUE(runMainLoopUntil(above));
}

TEST_F(KitXvfbTest, AWindowOnEveryDesktopWithoutShadowSaysSoToTheWindowManager) {
    KitWindow splash(std::make_unique<QWidget>());
    KitWindow plain(std::make_unique<QWidget>());
    splash.setShowsOnAllDesktops(true);
    splash.setHasShadow(false);
    splash.setFrame(Platform::makeRect(100, 100, 300, 200));
    plain.setFrame(Platform::makeRect(150, 150, 300, 200));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first show" : "shown again");
        splash.makeKeyAndOrderFront();
        plain.orderFront();
        ASSERT_TRUE(runMainLoopUntil([&] { return exposed(splash) && exposed(plain); }));
        XSync(display, False);
        const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
        EXPECT_EQ(property32(display, nativeId(splash), "_NET_WM_DESKTOP"), std::vector<unsigned long>{0xFFFFFFFFul});
        const auto state = property32(display, nativeId(splash), "_NET_WM_STATE");
        EXPECT_NE(std::find(state.begin(), state.end(), sticky), state.end());
        EXPECT_EQ(property32(display, nativeId(splash), "_COMPTON_SHADOW"), std::vector<unsigned long>{0ul});
        EXPECT_TRUE(property32(display, nativeId(plain), "_NET_WM_DESKTOP").empty());
        EXPECT_TRUE(property32(display, nativeId(plain), "_COMPTON_SHADOW").empty());
        const auto plainState = property32(display, nativeId(plain), "_NET_WM_STATE");
        EXPECT_EQ(std::find(plainState.begin(), plainState.end(), sticky), plainState.end());
        splash.orderOut();
        plain.orderOut();
        ASSERT_TRUE(runMainLoopUntil([&] { return !exposed(splash); }));
    }
    // Taken back, it says nothing of the kind.
    splash.setShowsOnAllDesktops(false);
    XSync(display, False);
    EXPECT_TRUE(property32(display, nativeId(splash), "_NET_WM_DESKTOP").empty());
}

TEST_F(KitXvfbTest, ARealClickReachesAButton) {
    auto button = std::make_unique<QPushButton>("Allow");
    QPushButton* raw = button.get();
    KitWindow window(std::move(button));
    window.setFrame(Platform::makeRect(300, 300, 160, 60));
    int clicks = 0;
    QObject::connect(raw, &QPushButton::clicked, [&] { ++clicks; });
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runMainLoopUntil([&] { return exposed(window); }));
    const QPoint centre = raw->mapToGlobal(raw->rect().center());
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}));
    EXPECT_TRUE(runMainLoopUntil([&] { return clicks == 1; }));
}

TEST_F(KitXvfbTest, AnotherClientTakingTheFocusResignsWithOrWithoutAWindowOfOurs) {
    Application& app = *Application::shared();
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "with a window" : "without a window");
        std::unique_ptr<KitWindow> ours;
        if (withWindow) {
            ours = std::make_unique<KitWindow>(std::make_unique<QWidget>());
            ours->setFrame(Platform::makeRect(50, 50, 200, 100));
            ours->makeKeyAndOrderFront();
            ASSERT_TRUE(runMainLoopUntil([&] { return exposed(*ours); }));
        }
        app.activateIgnoringOtherApps();
        ASSERT_TRUE(app.isActive());
        if (withWindow) {
            ASSERT_TRUE(runMainLoopUntil([&] { return QGuiApplication::focusWindow() != nullptr; }));
        }

        // Another client maps a window and takes the focus.
        const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 400, 100, 100, 0, 0, 0);
        XSelectInput(display, other, StructureNotifyMask);
        XMapWindow(display, other);
        XEvent event;
        do XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, other, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        EXPECT_TRUE(runMainLoopUntil([&] { return !app.isActive(); }));
        XDestroyWindow(display, other);
        XSync(display, False);
    }
}

TEST_F(KitXvfbTest, PointerPipelineAnswersWithTheLastReadsQueryUnlessItIsTooOld) {
    using namespace std::chrono_literals;
    Platform::Kit::PointerPipeline pipeline(kitTestDisplayName(), 100ms);
    const Platform::Clock::TimePoint start{};
    warp(10, 20);
    // Nothing in flight: the first read asks afresh.
    auto state = pipeline.read(start);
    ASSERT_TRUE(state);
    EXPECT_EQ(std::pair(state->rootX, state->rootY), std::pair(10, 20));
    EXPECT_EQ(state->buttons, 0u);
    EXPECT_EQ(pipeline.freshReads(), 1u);
    warp(30, 40);
    // A query older than the bound is dropped for a fresh one.
    state = pipeline.read(start + 1s);
    ASSERT_TRUE(state);
    EXPECT_EQ(std::pair(state->rootX, state->rootY), std::pair(30, 40));
    EXPECT_EQ(pipeline.freshReads(), 2u);
    // The next read returns the answer to the query that read sent, however the pointer moved since.
    ASSERT_TRUE(runMainLoopUntil([&] { return pipeline.answerArrived(); }));
    warp(50, 60);
    state = pipeline.read(start + 1s + 33ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(std::pair(state->rootX, state->rootY), std::pair(30, 40));
    EXPECT_EQ(pipeline.freshReads(), 2u);
    // Its own query went out after the move.
    state = pipeline.read(start + 1s + 66ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(std::pair(state->rootX, state->rootY), std::pair(50, 60));
}

// The ticker's thread posts a reading to the main loop only when it differs from the last one
// posted, or after a refresh.
TEST_F(KitXvfbTest, OverlayTickerPostsThePointerOnlyWhenItChanged) {
    ASSERT_TRUE(watchFrom(10, 20));
    EXPECT_EQ(posted.back(), (Pointer{10, 20, 0}));
    // A still pointer: ticks go by and nothing more is posted.
    const unsigned long ticks = ticker->ticks();
    ASSERT_TRUE(runMainLoopUntil([&] { return ticker->ticks() >= ticks + 5; }));
    EXPECT_EQ(posted.size(), 1u);
    warp(30, 40);
    ASSERT_TRUE(runMainLoopUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted.back(), (Pointer{30, 40, 0}));
    watch->refresh();
    ASSERT_TRUE(runMainLoopUntil([&] { return posted.size() == 3; }));
    EXPECT_EQ(posted.back(), (Pointer{30, 40, 0}));
    // A new watch replaces it: the old one hears nothing more, even of readings on their way.
    std::vector<Pointer> next;
    auto second = ticker->watchPointer([&](Pointer p) { next.push_back(p); });
    warp(50, 60);
    ASSERT_TRUE(runMainLoopUntil([&] { return !next.empty() && next.back() == Pointer{50, 60, 0}; }));
    EXPECT_EQ(posted.size(), 3u);
}

// While a frame hold lives, the watch's ticks ride on the frames: the thread stops waking for the
// pointer, the frames' reads post changes as its ticks would, and once the hold goes the thread
// ticks again. An animation holds the running ticker while it runs.
TEST_F(KitXvfbTest, OverlayTickerReadsThePointerWithFramesWhileHeld) {
    ASSERT_TRUE(watchFrom(10, 20));
    // Frames without a hold read nothing.
    ticker->readPointerWithFrame();
    EXPECT_EQ(ticker->frameReads(), 0u);

    auto hold = ticker->holdForFrames();
    const unsigned long ticks = ticker->ticks();
    warp(30, 40);
    // A frame every few milliseconds: the reads come about a tick apart, and the move is posted.
    ASSERT_TRUE(runMainLoopUntil([&] {
        ticker->readPointerWithFrame();
        return ticker->frameReads() >= 4 && !posted.empty() && posted.back() == Pointer{30, 40, 0};
    }));
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(ticker->ticks(), ticks);

    hold.reset();
    const unsigned long reads = ticker->frameReads();
    warp(50, 60);
    ASSERT_TRUE(runMainLoopUntil([&] { return !posted.empty() && posted.back() == Pointer{50, 60, 0}; }));
    EXPECT_GT(ticker->ticks(), ticks);
    ticker->readPointerWithFrame();
    EXPECT_EQ(ticker->frameReads(), reads);
}

TEST_F(KitXvfbTest, AnAnimationHoldsTheRunningTickerForItsFrames) {
    ticker = Platform::Kit::OverlayTicker::shared();
    ASSERT_TRUE(ticker);
    EXPECT_EQ(Platform::Kit::OverlayTicker::running(), ticker);
    watch = ticker->watchPointer([](Pointer) {});
    ASSERT_TRUE(runMainLoopUntil([&] { return ticker->ticks() >= 2; }));
    auto animation = std::make_shared<Platform::Kit::Animation>(0.3, Platform::Kit::Animation::BlockingMode::NonBlocking);
    animation->startAnimation();
    const unsigned long ticks = ticker->ticks();
    ASSERT_TRUE(runMainLoopUntil([&] { return !animation->isAnimating(); }));
    // About nine reads in 0.3 s (fewer when the main loop is held up); the thread did not tick
    // meanwhile.
    EXPECT_GE(ticker->frameReads(), 2u);
    EXPECT_EQ(ticker->ticks(), ticks);
    ASSERT_TRUE(runMainLoopUntil([&] { return ticker->ticks() >= ticks + 2; }));
}

// Recorded steps are drawn in turn on the window by the ticker's thread; once stopped, the
// window holds exactly the last step it drew, with every request carried out.
TEST_F(KitXvfbTest, OverlayTickerDrawsRecordedStepsInTurnAndStopsAfterTheLastOneLanded) {
    using namespace std::chrono_literals;
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) GTEST_SKIP() << "needs a 24-bit screen";
    const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 10, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    Platform::Kit::ServerSteps steps;
    steps.window = static_cast<uint32_t>(window);
    steps.depth = 24;
    steps.interval = 40ms;
    // Two dark and two light pixels, marching one pixel a step; a fixed red pixel at x = 5.
    steps.tiles.push_back({4, 1, {0xff000000u, 0xff000000u, 0xffffffffu, 0xffffffffu}});
    for (int i = 0; i < 4; ++i) {
        Platform::Kit::ServerFill line;
        line.width = 40;
        line.height = 1;
        line.tile = 0;
        line.tileX = static_cast<int16_t>(i);
        Platform::Kit::ServerFill red;
        red.x = 5;
        red.width = 1;
        red.height = 1;
        red.pixel = 0xffff0000u;
        steps.steps.push_back({line, red});
    }
    const auto expected = [](unsigned long step, int x) -> unsigned long {
        if (x == 5) return 0xff0000;
        const int phase = ((x - static_cast<int>(step % 4)) % 4 + 4) % 4;
        return phase < 2 ? 0x000000 : 0xffffff;
    };
    ticker = std::make_shared<Platform::Kit::OverlayTicker>(kitTestDisplayName());
    const auto id = ticker->startSteps(steps);
    ASSERT_TRUE(id);
    for (const unsigned long wanted : {3ul, 6ul}) {
        ASSERT_TRUE(runMainLoopUntil([&] { return ticker->stepsDrawn(*id) >= wanted; }));
    }
    const unsigned long drawn = ticker->stopSteps(*id);
    ASSERT_GE(drawn, 6u);
    XImage* image = XGetImage(display, window, 0, 0, 40, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(XGetPixel(image, x, 0) & 0xffffff, expected(drawn - 1, x)) << "x " << x;
    XDestroyImage(image);
    EXPECT_EQ(ticker->stepsDrawn(*id), 0u);
    // Out of bounds: a fill naming a tile that is not there.
    steps.steps[0][0].tile = 3;
    EXPECT_FALSE(ticker->startSteps(steps));
    XDestroyWindow(display, window);
    XSync(display, False);
}

TEST_F(KitXvfbTest, PointerPipelineWithoutADisplayReadsNothing) {
    Platform::Kit::PointerPipeline pipeline(":65000");
    EXPECT_FALSE(pipeline.read(Platform::Clock::TimePoint{}));
}

}  // namespace
