// The selection frame on a private Xvfb server with two monitors (LEFT at root (0, 0) and RIGHT
// at (640, 0), 640 × 480 each), no window manager and no compositor, driven by xdotool from
// another process, with a client window under the frame that counts its clicks.
#include <ScreenManagerUI/QVScreenManager.h>

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Kit/OverlayRestacker.h>
#include <Platform/Kit/Window.h>
#include <QVTestSupport/MainLoopWait.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
// Xlib's macros break GoogleTest's and Qt's headers: last.
#include <Platform/Display/XvfbMonitors.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::makeRect;
using Platform::Display::X11DisplayBackend;

struct ClickCounter final : QWidget {
    int clicks = 0;
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

struct Recorder : QVScreenManagerDelegate {
    int didChange = 0;
    bool screenManagerShouldActivate(QVScreenManager&) override { return true; }
    void screenManagerSelectionWillChange(QVScreenManager&) override {}
    void screenManagerSelectionDidChange(QVScreenManager&) override { ++didChange; }
    void screenManagerAnimationWillBegin(QVScreenManager&) override {}
    void screenManagerAnimationDidEnd(QVScreenManager&) override {}
};

// Takes the client message of that type the program sends one of its windows.
struct MarkerFilter final : QAbstractNativeEventFilter {
    uint32_t type = 0;
    bool seen = false;
    bool nativeEventFilter(const QByteArray& kind, void* message, qintptr*) override {
        if (kind != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        if (reinterpret_cast<const xcb_client_message_event_t*>(event)->type != type) return false;
        seen = true;
        return true;
    }
};

std::string str(double v) {
    return std::to_string(static_cast<long>(v));
}

class SelectionXvfbTest : public ::testing::Test {
protected:
    std::shared_ptr<X11DisplayBackend> backend;
    std::unique_ptr<QVScreenManager> manager;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<Platform::Screen>> screens;

    void SetUp() override {
        Platform::Bundle::setMainBundlePathForTesting(QV_SCREEN_MANAGER_UI_TEST_BUNDLE);
        const std::string name = kitTestDisplayName();
        backend = X11DisplayBackend::open(name);
        ASSERT_TRUE(backend);
        Platform::Display::setBackend(backend);
        ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(name, "LEFT", makeRect(0, 0, 640, 480)));
        ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(name, "RIGHT", makeRect(640, 0, 640, 480)));
        ASSERT_TRUE(runMainLoopUntil([this] {
            screens = Platform::Screen::screens();
            return screens.size() == 2 && screens[0]->name() == "LEFT";
        }));
        makeManager();
    }

    // A manager showing the frame around (100, 100, 400, 300) on LEFT, with its placeholder on RIGHT.
    void makeManager() {
        manager = std::make_unique<QVScreenManager>();
        manager->setIsNexelViewProvider([] { return false; });
        manager->setApplicationIsActiveProvider([] { return true; });
        manager->setHideApplicationHandler([] {});
        manager->setDelegate(recorder);
        auto selection = std::make_shared<QVScreenSelection>();
        selection->setScreen(screens[0]);
        selection->setFrame(makeRect(100, 100, 400, 300));
        // A tablet of the screens' shape: its fullscreen selection is the whole screen.
        selection->setClientSize({1024, 768});
        manager->setScreenSelection(selection);
        manager->activate();
        ASSERT_TRUE(manager->isActive());
        // Shown is not yet exposed: until Qt has had the first Expose after the map it paints
        // nothing, and the frame draws its changes with the server's Exposes.
        ASSERT_TRUE(runMainLoopUntil([this] {
            const QWidget* widget = manager->wicket()->window()->widget();
            return widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
        }));
    }

    // Root pixel of a Cocoa point on LEFT (480 high).
    static std::vector<std::string> at(Point cocoa) { return {str(cocoa.x), str(480 - cocoa.y)}; }
    bool moveTo(Point cocoa) {
        auto args = std::vector<std::string>{"mousemove", "--sync"};
        for (auto& a : at(cocoa)) args.push_back(a);
        return runXdotool(args);
    }
    // The hover check decides on its next tick.
    bool waitForInputShape(bool ignores) {
        return runMainLoopUntil([&] { return manager->wicket()->window()->ignoresMouseEvents() == ignores; });
    }

    // The border lines' pixels that show on the frame window (its shape, without a compositor), in
    // the window's own coordinates (y down), and how many lines show at all.
    QRegion shownLines(double scale, unsigned long* count = nullptr) {
        auto& frame = *manager->wicket()->window();
        const QRegion shape = frame.widget()->mask();
        QRegion shown;
        if (count) *count = 0;
        for (const auto& ants : manager->wicket()->selectionView()->marchingAntsViews()) {
            const Rect r = ants->convertRectToWindow(ants->lineLayer().frame());
            const QRect line(static_cast<int>(std::lround(r.origin.x * scale)),
                             static_cast<int>(std::lround((frame.frame().size.height - r.origin.y - r.size.height) * scale)),
                             static_cast<int>(std::lround(r.size.width * scale)), static_cast<int>(std::lround(r.size.height * scale)));
            const QRegion part = QRegion(line) & shape & frame.widget()->rect();
            shown += part;
            if (count && !part.isEmpty()) ++*count;
        }
        return shown;
    }

    // Those pixels on the frame window, read on another connection once the program's own
    // connection's requests are done.
    std::vector<unsigned long> windowPixels(::Display* other, const QRegion& pixels) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        XSync(x11->display(), False);
        const auto id = static_cast<::Window>(manager->wicket()->window()->widget()->winId());
        std::vector<unsigned long> values;
        for (const QRect& r : pixels) {
            XImage* image = XGetImage(other, id, r.x(), r.y(), static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()),
                                      AllPlanes, ZPixmap);
            if (!image) return {};
            for (int y = 0; y < r.height(); ++y)
                for (int x = 0; x < r.width(); ++x) values.push_back(XGetPixel(image, x, y) & 0xffffff);
            XDestroyImage(image);
        }
        return values;
    }

    // The borders stand still (their steps would change the pixels compared) and the frame settles.
    void stopMarching() {
        for (const auto& ants : manager->wicket()->selectionView()->marchingAntsViews()) ants->stopAnimation();
        QCoreApplication::processEvents();
    }

    // Every event the X server made for the program's requests so far has been handled: a message
    // the program sends its frame window now comes after all of them.
    bool serverEventsHandled() {
        QWidget* widget = manager->wicket()->window()->widget();
        ::Display* own = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
        MarkerFilter marker;
        marker.type = static_cast<uint32_t>(XInternAtom(own, "QV_TEST_MARKER", False));
        QCoreApplication::instance()->installNativeEventFilter(&marker);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<::Window>(widget->winId());
        event.xclient.message_type = marker.type;
        event.xclient.format = 32;
        XSendEvent(own, event.xclient.window, False, NoEventMask, &event);
        XFlush(own);
        const bool seen = runMainLoopUntil([&] { return marker.seen; });
        QCoreApplication::instance()->removeNativeEventFilter(&marker);
        return seen;
    }

    // Those pixels as the renderer draws the frame window (the goldens' drawing), in windowPixels' order.
    std::vector<unsigned long> renderedPixels(const QRegion& pixels) {
        auto& frame = *manager->wicket()->window();
        const QImage rendered = frame.renderContents(frame.backingScaleFactor());
        std::vector<unsigned long> values;
        for (const QRect& r : pixels)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) values.push_back(rendered.pixel(x, y) & 0xffffff);
        return values;
    }
};

TEST_F(SelectionXvfbTest, ClicksPassInsideTheFrameAndTheBorderDragsIt) {
    // A client window under the frame's inside.
    auto counter = std::make_unique<ClickCounter>();
    ClickCounter* clicks = counter.get();
    Platform::Kit::Window client(std::move(counter));
    client.setFrame(makeRect(110, 150, 240, 150));
    client.orderFront();
    manager->wicket()->window()->orderFront();  // the frame stays above
    ASSERT_TRUE(runMainLoopUntil([&] { return clicks->isVisible(); }));

    // Just inside the left border, past its grab margin and below the left knob.
    ASSERT_TRUE(moveTo({115, 200}));
    ASSERT_TRUE(waitForInputShape(true));
    ASSERT_TRUE(runXdotool({"click", "1"}));
    EXPECT_TRUE(runMainLoopUntil([&] { return clicks->clicks == 1; }));

    // A knob takes the click: the client hears nothing.
    const Rect knob = manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::Left]->frame();
    ASSERT_TRUE(moveTo({knob.origin.x + 12, knob.origin.y + 12}));
    ASSERT_TRUE(waitForInputShape(false));
    ASSERT_TRUE(runXdotool({"click", "1"}));

    // The top border's grab margin, 6 points above its line: drag by (+37, −23) in root
    // pixels, (+37, +23) in Cocoa points.
    ASSERT_TRUE(moveTo({200, 406}));
    ASSERT_TRUE(waitForInputShape(false));
    const int before = recorder->didChange;
    ASSERT_TRUE(runXdotool({"mousedown", "1"}));
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", "220", "64"}));
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", "237", "51"}));
    ASSERT_TRUE(runXdotool({"mouseup", "1"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->didChange > before; }));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(137, 123, 400, 300));
    EXPECT_EQ(clicks->clicks, 1);
}

TEST_F(SelectionXvfbTest, XTestPostedByThisProcessNeverMovesTheFrame) {
    auto poster = Platform::Display::XTestEventPoster::open(kitTestDisplayName());
    ASSERT_TRUE(poster);
    ASSERT_TRUE(moveTo({200, 400.5}));
    ASSERT_TRUE(waitForInputShape(false));
    const int before = recorder->didChange;
    auto& notes = Platform::Display::XTestPostNotes::shared();
    notes.clear();
    ASSERT_TRUE(poster->postButton(1, true, 200, 79));
    ASSERT_TRUE(poster->postMotion(260, 30));
    ASSERT_TRUE(poster->postButton(1, false, 260, 30));
    // The frame window read all three back (each took its note) and dropped them.
    EXPECT_TRUE(runMainLoopUntil([&] { return notes.size() == 0; }));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(100, 100, 400, 300));
    EXPECT_EQ(recorder->didChange, before);
}

TEST_F(SelectionXvfbTest, ThePlaceholdersButtonMovesTheSelectionToItsScreen) {
    const auto& placeholder = manager->placeholders()[0];
    ASSERT_EQ(placeholder->screen(), screens[1]);
    ASSERT_TRUE(runMainLoopUntil([&] { return placeholder->window()->widget()->isVisible(); }));
    const Rect button = placeholder->selectDisplayButton()->convertRectToWindow(placeholder->selectDisplayButton()->bounds());
    const Point centre{640 + button.origin.x + button.size.width / 2, button.origin.y + button.size.height / 2};
    ASSERT_TRUE(moveTo(centre));
    ASSERT_TRUE(runMainLoopUntil([&] { return !placeholder->window()->ignoresMouseEvents(); }));
    ASSERT_TRUE(runXdotool({"click", "1"}));
    EXPECT_TRUE(runMainLoopUntil([&] { return manager->screenSelection()->screen() == screens[1]; }));
}

}  // namespace

namespace {

// The centre of a view of the frame window, in Cocoa points on LEFT.
Point centreOf(const Platform::Kit::View& view) {
    const Rect r = view.convertRectToWindow(view.bounds());
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

TEST_F(SelectionXvfbTest, ZoomGlidesToFullscreenAndBackAndCloseHidesTheWindows) {
    auto& toolbar = manager->wicket()->selectionView()->toolbarViewController();
    const auto clickOn = [&](const Platform::Kit::View& view) {
        return moveTo(centreOf(view)) && waitForInputShape(false) && runXdotool({"click", "1"});
    };
    ASSERT_TRUE(clickOn(*toolbar.semaphoreZoomButton()));
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->isFullscreen(); }));
    ASSERT_TRUE(clickOn(*toolbar.semaphoreZoomButton()));
    ASSERT_TRUE(runMainLoopUntil([&] { return !manager->isFullscreen(); }));
    EXPECT_EQ(manager->screenSelection()->frame(), makeRect(100, 100, 400, 300));
    ASSERT_TRUE(clickOn(*toolbar.semaphoreCloseButton()));
    EXPECT_TRUE(runMainLoopUntil([&] { return !manager->wicket()->window()->isVisible(); }));
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->placeholders()[0]->window()->isVisible());
}

TEST_F(SelectionXvfbTest, ACornerKnobResizesWithTheTabletsAspectFromAnywhereInItsHitArea) {
    const auto& knob = *manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::BottomRight];
    struct Case {
        Point inKnob;  // the press, in the knob's points (its square is 7…17)
        double dx;
        Rect expected;
    };
    // 500 wide at 1024 × 768: 375 high, the top-left corner kept; then back from the knob's
    // margin, outside its drawn square (only the input-only window takes the press there).
    const Case cases[] = {{{12, 12}, 100, makeRect(100, 25, 500, 375)}, {{21, 3}, -100, makeRect(100, 100, 400, 300)}};
    for (const Case& c : cases) {
        // First just inside the left border, where clicks pass: the shape taken at the knob is
        // then the hover check's answer to the knob, never one left from the last case.
        const Rect frame = manager->screenSelection()->frame();
        ASSERT_TRUE(moveTo({frame.origin.x + 15, frame.origin.y + frame.size.height / 4}));
        ASSERT_TRUE(waitForInputShape(true));
        const Rect k = knob.convertRectToWindow(knob.bounds());
        const Point start{k.origin.x + c.inKnob.x, k.origin.y + c.inKnob.y};
        ASSERT_TRUE(moveTo(start));
        ASSERT_TRUE(waitForInputShape(false));
        const int before = recorder->didChange;
        ASSERT_TRUE(runXdotool({"mousedown", "1"}));
        ASSERT_TRUE(moveTo({start.x + c.dx, start.y - 5}));
        ASSERT_TRUE(runXdotool({"mouseup", "1"}));
        ASSERT_TRUE(runMainLoopUntil([&] { return recorder->didChange > before; }));
        EXPECT_EQ(manager->screenSelection()->frame(), c.expected) << c.inKnob.x;
    }
}

}  // namespace

namespace {

// Whether `above` is higher than `below` among the root's children.
bool stackedAbove(::Display* display, ::Window above, ::Window below) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    int a = -1, b = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == above) a = static_cast<int>(i);
        if (children[i] == below) b = static_cast<int>(i);
    }
    if (children) XFree(children);
    return a >= 0 && b >= 0 && a > b;
}

TEST_F(SelectionXvfbTest, AnotherClientsWindowMappedOrRaisedLaterEndsBelowTheFrame) {
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    const ::Window frame = manager->wicket()->window()->widget()->winId();
    const ::Window client = XCreateSimpleWindow(other, DefaultRootWindow(other), 50, 50, 300, 200, 0, 0, 0);
    // Mapped on top, then raised again: each time the frame goes back above it.
    for (const auto& act : {std::function<void()>([&] { XMapRaised(other, client); }),
                            std::function<void()>([&] { XRaiseWindow(other, client); })}) {
        const unsigned long before = Platform::Kit::OverlayRestacker::restackCount();
        act();
        XSync(other, False);
        EXPECT_TRUE(runMainLoopUntil([&] {
            return Platform::Kit::OverlayRestacker::restackCount() > before && stackedAbove(other, frame, client);
        }));
    }

    // A window manager, if one ran, would keep it above too.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(other, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(other, "_NET_WM_STATE_ABOVE", False);
    bool hasAbove = false;
    if (XGetWindowProperty(other, frame, state, 0, 64, False, XA_ATOM, &type, &format, &items, &left, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) hasAbove |= atoms[i] == above;
        XFree(data);
    }
    EXPECT_TRUE(hasAbove);
    XDestroyWindow(other, client);
    XCloseDisplay(other);
}

}  // namespace

namespace {

unsigned long rootPixel(::Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

int windowDepth(::Display* display, unsigned long window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) ? attributes.depth : 0;
}

// With a compositor the frame window is an ARGB window drawn whole: the mask blends over the
// window below, the frame's inside shows it unchanged. QV_MASK_PICTURE=<file.png> keeps a shot.
TEST_F(SelectionXvfbTest, WithACompositorTheMaskIsTranslucent) {
    std::string program = "xcompmgr";
    char* argv[] = {program.data(), nullptr};
    pid_t compositor = -1;
    if (posix_spawnp(&compositor, "xcompmgr", nullptr, nullptr, argv, environ) != 0) GTEST_SKIP() << "no xcompmgr";
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(runMainLoopUntil([] { return Platform::Kit::OverlayWindow::compositorRunning(); }));
    // A blue window over LEFT, under the frame.
    const ::Window blue = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 640, 480, 0, 0, 0x0000ff);
    XMapRaised(other, blue);
    XSync(other, False);
    auto& frame = *manager->wicket()->window();
    // Made without a compositor: the screen's depth.
    EXPECT_EQ(windowDepth(other, frame.widget()->winId()), DefaultDepth(other, DefaultScreen(other)));
    frame.orderFront();  // shown again: the compositor is seen, the window made again with alpha
    const ::Window frameId = frame.widget()->winId();
    EXPECT_EQ(windowDepth(other, frameId), 32);
    ASSERT_TRUE(runMainLoopUntil([&] { return stackedAbove(other, frameId, blue); }));
    unsigned long mask = 0, inside = 0;
    EXPECT_TRUE(runMainLoopUntil([&] {
        mask = rootPixel(other, 40, 40);        // outside the selection (root pixels, y down)
        inside = rootPixel(other, 300, 240);    // inside it
        const unsigned red = (mask >> 16) & 0xff, blueChannel = mask & 0xff;
        return inside == 0x0000ff && red > 30 && red < 220 && blueChannel > red + 30;
    })) << std::hex << "mask " << mask << " inside " << inside;
    if (const char* path = std::getenv("QV_MASK_PICTURE")) {
        XImage* image = XGetImage(other, DefaultRootWindow(other), 0, 0, 640, 480, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        QImage shot(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) | 0xff000000u));
        XDestroyImage(image);
        EXPECT_TRUE(shot.save(QString::fromUtf8(path), "PNG"));
    }
    XDestroyWindow(other, blue);
    XCloseDisplay(other);
    kill(compositor, SIGTERM);
    int status = 0;
    while (waitpid(compositor, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(runMainLoopUntil([] { return !Platform::Kit::OverlayWindow::compositorRunning(); }));
    // Shown again without one: the screen's depth, still shown and shaped.
    frame.orderFront();
    ::Display* own = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    EXPECT_EQ(windowDepth(own, frame.widget()->winId()), DefaultDepth(own, DefaultScreen(own)));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.widget()->mask().isEmpty());
}

}  // namespace

namespace {

// Size and hot spot of the pointer's sprite now, read on another connection.
std::array<int, 4> sprite(::Display* other) {
    std::array<int, 4> facts{};
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(other)) {
        facts = {cursor->width, cursor->height, cursor->xhot, cursor->yhot};
        XFree(cursor);
    }
    return facts;
}

// The views' cursors show over their grab margins too, where the input-only window takes the
// pointer: the knob's differs from the border's and from the desktop's.
TEST_F(SelectionXvfbTest, CursorsShowOverTheGrabMargins) {
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(other, &event, &error));
    ASSERT_TRUE(moveTo({30, 30}));  // the desktop (the mask is not part of the shape)
    ASSERT_TRUE(waitForInputShape(true));
    const auto desktop = sprite(other);
    const auto& knob = *manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::BottomRight];
    const Rect k = knob.convertRectToWindow(knob.bounds());
    ASSERT_TRUE(moveTo({k.origin.x + 21, k.origin.y + 3}));
    std::array<int, 4> knobSprite{};
    EXPECT_TRUE(runMainLoopUntil([&] { return (knobSprite = sprite(other)) != desktop; }));
    ASSERT_TRUE(moveTo({300, 406}));  // the top border's margin
    EXPECT_TRUE(runMainLoopUntil([&] {
        const auto border = sprite(other);
        return border != desktop && border != knobSprite;
    }));
    XCloseDisplay(other);
}

// The cursor last set stays current until another one is: a frame window made afterwards, whose
// hover finds that cursor current, shows it as the first one did over the knob's margin (the
// input-only window) and over its drawn square (the frame window), without it being set again.
TEST_F(SelectionXvfbTest, AFrameWindowMadeLaterShowsTheCursorAlreadyCurrent) {
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(other, &event, &error));
    ASSERT_TRUE(moveTo({30, 30}));
    ASSERT_TRUE(waitForInputShape(true));
    const auto desktop = sprite(other);
    const auto knobPoint = [&](Point inKnob) {
        const auto& knob = *manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::BottomRight];
        const Rect k = knob.convertRectToWindow(knob.bounds());
        return Point{k.origin.x + inKnob.x, k.origin.y + inKnob.y};
    };
    // The square is 7…17 in the knob's points.
    const Point margin = knobPoint({21, 3}), square = knobPoint({12, 12});
    const auto knobCursor = manager->wicket()->selectionView()->knobViews()[QVSelectionLayout::BottomRight]->cursor();
    ASSERT_TRUE(moveTo(margin));
    std::array<int, 4> marginSprite{};
    ASSERT_TRUE(runMainLoopUntil([&] {
        return Platform::Kit::Cursor::currentCursor() == knobCursor && (marginSprite = sprite(other)) != desktop;
    }));
    ASSERT_TRUE(moveTo(square));
    const auto squareSprite = sprite(other);
    ASSERT_NE(squareSprite, desktop);
    // The pointer stays on the knob while the windows are made again.
    ASSERT_TRUE(moveTo(margin));
    manager.reset();
    makeManager();
    ASSERT_TRUE(waitForInputShape(false));
    ASSERT_EQ(Platform::Kit::Cursor::currentCursor(), knobCursor);
    EXPECT_TRUE(runMainLoopUntil([&] { return sprite(other) == marginSprite; }));
    ASSERT_TRUE(moveTo(square));
    EXPECT_TRUE(runMainLoopUntil([&] { return sprite(other) == squareSprite; }));
    XCloseDisplay(other);
}

}  // namespace

namespace {

// A step of the borders is on the frame window as soon as it is made, before any main-loop turn
// could paint it, and shows exactly what a paint of the layers would, at scale 1 and 2; the
// server fills the dashes from its tile. Pixels are read on another connection, in the window's
// own coordinates (y down).
TEST_F(SelectionXvfbTest, TheBordersStepOnTheWindowAtOnceAsThePaintWouldDrawThem) {
    auto& frame = *manager->wicket()->window();
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    const auto& borders = manager->wicket()->selectionView()->marchingAntsViews();
    ASSERT_EQ(borders.size(), 4u);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        frame.setBackingScaleFactorOverride(scale);
        frame.orderFront();  // the shape at this scale
        for (const auto& ants : borders) ants->stopAnimation();  // the test steps them
        const QRegion shape = frame.widget()->mask();
        // At scale 2 the window holds a part of the frame's pixels.
        unsigned long shownLines = 0;
        const QRegion shown = this->shownLines(scale, &shownLines);
        ASSERT_FALSE(shown.isEmpty());
        // The lines' shown pixels on the window.
        const auto windowLines = [&] { return windowPixels(other, shown); };
        // A shape still to follow (queued by the set-up's changes) would hold the first step back.
        QCoreApplication::processEvents();
        // A march's first step puts the dashes where they start: the next three move them.
        const auto step = [&] {
            frame.changeAndDrawNow([&] {
                for (const auto& ants : borders) ants->animationStep();
            });
        };
        if (borders.front()->animationOffset() == 0) step();
        for (int i = 0; i < 3; ++i) {
            frame.widget()->repaint();  // Qt's own paint, now
            const auto painted = windowLines();
            ASSERT_FALSE(painted.empty());
            const unsigned long fills = frame.serverFilledRects();
            step();
            // No main-loop turn has run: the step is on the window already, filled by the server.
            const auto stepped = windowLines();
            EXPECT_NE(stepped, painted) << "step " << i;
            EXPECT_GE(frame.serverFilledRects(), fills + shownLines) << "step " << i;
            EXPECT_EQ(frame.widget()->mask(), shape);
            frame.widget()->repaint();
            EXPECT_EQ(windowLines(), stepped) << "step " << i;
        }
    }
    frame.setBackingScaleFactorOverride(std::nullopt);
    frame.orderFront();
    XCloseDisplay(other);
}

// Qt's paint of the frame window puts on it what the renderer draws (goldens), over areas taller
// than the pieces it is drawn in.
TEST_F(SelectionXvfbTest, APaintPutsWhatTheRendererDraws) {
    auto& frame = *manager->wicket()->window();
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    stopMarching();
    const QRegion shape = frame.widget()->mask();
    ASSERT_GT(shape.boundingRect().height(), 200);
    frame.widget()->repaint();
    EXPECT_EQ(windowPixels(other, shape), renderedPixels(shape));
    XCloseDisplay(other);
}

// A glide's frames change the window's shape and are drawn straight onto it, with the pixels each
// new shape adds, which the server then exposes to nobody: after each frame, moving the selection
// both ways, growing and shrinking it, the window shows what the renderer draws. Frames that keep
// the selection's size move the toolbar unchanged: from the second of them on its pixels are
// copied from what the X server kept. The glide starts once the Exposes of the set-up's changes
// (made before the window was exposed, so not quiet) have come.
TEST_F(SelectionXvfbTest, GlideFramesLeaveWhatTheRendererDraws) {
    auto& frame = *manager->wicket()->window();
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    stopMarching();
    ASSERT_TRUE(serverEventsHandled());
    const unsigned long direct = frame.directFrames();
    const unsigned long exposes = frame.exposesTaken();
    unsigned long copies = 0;
    int index = 0;
    for (const Rect selection : {makeRect(130, 90, 420, 310), makeRect(60, 140, 300, 200), makeRect(200, 60, 380, 330),
                                 makeRect(100, 100, 400, 300), makeRect(110, 95, 400, 300), makeRect(130, 80, 400, 300),
                                 makeRect(90, 110, 400, 300), makeRect(100, 100, 400, 300)}) {
        // From the fourth frame on the size is kept.
        if (index++ == 3) copies = frame.rasterCopies();
        const QRegion before = frame.widget()->mask();
        manager->wicket()->setDisplaySelectionFrame(selection);
        ASSERT_TRUE(runMainLoopUntil([&] { return frame.widget()->mask() != before; })) << QVStringFromRect(selection);
        const QRegion shape = frame.widget()->mask();
        EXPECT_TRUE(runMainLoopUntil([&] { return windowPixels(other, shape) == renderedPixels(shape); })) << QVStringFromRect(selection);
    }
    EXPECT_GE(frame.directFrames(), direct + 8);
    EXPECT_GE(frame.rasterCopies(), copies + 3);
    // Each frame draws what its new shape adds: the server exposed none of it.
    EXPECT_EQ(frame.exposesTaken(), exposes);
    XCloseDisplay(other);
}

// While nothing else changes on the frame window, its borders' march moves to the overlay
// ticker's thread, which draws it with no main-loop step; the pixels it drew are what a paint of
// the borders draws once they are caught up with its steps, and the march then comes back to it.
TEST_F(SelectionXvfbTest, AStillFramesBordersMarchOffTheMainLoopAsThePaintWouldDrawThem) {
    auto& frame = *manager->wicket()->window();
    ::Display* other = XOpenDisplay(kitTestDisplayName().c_str());
    ASSERT_NE(other, nullptr);
    const auto& ants = *manager->wicket()->selectionView()->marchingAntsViews().front();
    ASSERT_TRUE(runMainLoopUntil([&] { return frame.serverStepsRunning(); }));
    const long long offset = ants.animationOffset();
    ASSERT_TRUE(runMainLoopUntil([&] { return frame.serverStepsDrawn() >= 3; }));
    EXPECT_EQ(ants.animationOffset(), offset);
    frame.stopServerSteps();
    EXPECT_GE(ants.animationOffset(), offset + 3);
    const QRegion shown = shownLines(frame.backingScaleFactor());
    ASSERT_FALSE(shown.isEmpty());
    const auto drawn = windowPixels(other, shown);
    ASSERT_FALSE(drawn.empty());
    frame.widget()->repaint();
    EXPECT_EQ(windowPixels(other, shown), drawn);
    ASSERT_TRUE(runMainLoopUntil([&] { return frame.serverStepsRunning(); }));
    XCloseDisplay(other);
}

}  // namespace
