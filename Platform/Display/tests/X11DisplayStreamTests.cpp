#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11DisplayStream.h>
#include <Platform/Display/X11ErrorTrap.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// When a call such as XFlush finds the connection broken and the I/O error path returns to it,
// libX11 unlocks the display's mutex a second time on the way out. The server-loss tests provoke
// that on purpose; the report is about the library, not the stream.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;
using namespace Platform;
using namespace Platform::Display;
using Platform::Testing::XvfbServer;

struct Frame {
    FrameStatus status;
    std::shared_ptr<PixelBuffer> buffer;
    FrameUpdate update;
};

// Collects handler calls and lets the test wait for them. The handler shares the record, so a
// stopped call still queued when the test ends lands safely.
class Recorder {
public:
    DisplayStreamHandler handler() {
        return [state = state_](FrameStatus status, uint64_t, std::shared_ptr<PixelBuffer> buffer,
                                const FrameUpdate& update) {
            std::lock_guard lock(state->mutex);
            state->frames.push_back({status, std::move(buffer), update});
            state->changed.notify_all();
        };
    }
    // Waits until at least `count` calls arrived; returns them all.
    std::vector<Frame> waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return state_->frames.size() >= count; });
        return state_->frames;
    }
    std::size_t count() {
        std::lock_guard lock(state_->mutex);
        return state_->frames.size();
    }
    // Drops the recorded buffers so the stream may reuse them.
    void releaseBuffers() {
        std::lock_guard lock(state_->mutex);
        for (Frame& f : state_->frames) f.buffer.reset();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Frame> frames;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A second client of the server that draws on the root window.
class Painter {
public:
    explicit Painter(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
    ~Painter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    explicit operator bool() const { return dpy_ != nullptr; }
    ::Display* connection() const { return dpy_; }

    void fill(int x, int y, int w, int h, unsigned long rgb) {
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        XSetForeground(dpy_, gc, rgb);
        XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc, x, y, unsigned(w), unsigned(h));
        XSync(dpy_, False);
    }
    // Puts 32-bit pixels (0x00RRGGBB) of a w × h image at (x, y).
    void put(int x, int y, int w, int h, std::vector<uint32_t>& pixels) {
        const int screen = DefaultScreen(dpy_);
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), unsigned(DefaultDepth(dpy_, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), unsigned(w), unsigned(h), 32, w * 4);
        ASSERT_TRUE(image);
        XPutImage(dpy_, DefaultRootWindow(dpy_), DefaultGC(dpy_, screen), image, 0, 0, x, y, unsigned(w), unsigned(h));
        XSync(dpy_, False);
        image->data = nullptr;  // owned by the caller
        XDestroyImage(image);
    }
    // Deletes and re-adds a monitor without outputs while holding the server, so other clients
    // see only the moved monitor (this server refuses to replace one in place).
    void replaceMonitor(const std::string& name, int x, int y, int w, int h) {
        const Atom atom = XInternAtom(dpy_, name.c_str(), False);
        XGrabServer(dpy_);
        XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), atom);
        XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy_, 0);
        monitor->name = atom;
        monitor->x = x;
        monitor->y = y;
        monitor->width = w;
        monitor->height = h;
        monitor->mwidth = w / 4;
        monitor->mheight = h / 4;
        XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), monitor);
        XFree(monitor);
        XUngrabServer(dpy_);
        XSync(dpy_, False);
    }
    void warpPointer(int x, int y) {
        XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

private:
    ::Display* dpy_;
};

uint32_t pixelAt(const PixelBuffer& buffer, std::size_t x, std::size_t y) {
    uint32_t v;
    std::memcpy(&v, buffer.row(y) + x * 4, 4);
    return v;
}

class X11DisplayStreamTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XvfbServer::available()) return;
        server_ = new XvfbServer();
        if (server_->displayName().empty()) return;
        if (auto backend = X11DisplayBackend::open(server_->displayName()); backend && !backend->displays().empty()) {
            display_ = backend->displays().front().displayID;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_ || display_ == 0) GTEST_SKIP() << "no Xvfb";
        painter_ = std::make_unique<Painter>(server_->displayName());
        ASSERT_TRUE(*painter_);
        painter_->fill(0, 0, 1024, 768, 0x000000);
    }

    std::shared_ptr<X11DisplayStream> open(DisplayStreamConfig config, Recorder& recorder,
                                           X11DisplayStream::Settings settings = {}) {
        QVError error;
        auto stream = X11DisplayStream::create(server_->displayName(), config, queue_, recorder.handler(), &error, settings);
        EXPECT_TRUE(stream) << error.descriptionText();
        return stream;
    }
    static DisplayStreamConfig config(std::size_t w, std::size_t h, Rect source = {}, bool cursor = false) {
        DisplayStreamConfig c;
        c.display = display_;
        c.outputWidth = w;
        c.outputHeight = h;
        c.options.sourceRect = source;
        c.options.showCursor = cursor;
        return c;
    }
    // Waits for frames until their dirty rects, together, hold r; returns the last of them.
    static std::optional<Frame> frameCovering(Recorder& recorder, std::size_t from, const PixelRect& r) {
        for (std::size_t n = from + 1; n < from + 50; ++n) {
            auto frames = recorder.waitFor(n, 5s);
            if (frames.size() < n) return std::nullopt;
            PixelRect bounds;
            for (std::size_t i = from; i < n; ++i) {
                for (const PixelRect& d : frames[i].update.dirtyRects) bounds = unionRect(bounds, d);
            }
            if (intersection(bounds, r) == r) return frames[n - 1];
        }
        return std::nullopt;
    }

    static inline XvfbServer* server_ = nullptr;
    static inline DisplayID display_ = 0;
    std::shared_ptr<SerialQueue> queue_ = SerialQueue::create("QVDisplayStream-0");
    std::unique_ptr<Painter> painter_;
};

TEST_F(X11DisplayStreamTests, PatternIsCapturedByteForByteWithTheBufferStride) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "GetImage");
        Recorder recorder;
        // 1000 pixels wide: rows are padded to 4032 bytes.
        auto stream = open(config(1000, 700, makeRect(10, 20, 1000, 700)), recorder, {shm});
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->usesSharedMemory(), shm);
        ASSERT_TRUE(stream->start());
        auto first = recorder.waitFor(1);
        ASSERT_GE(first.size(), 1u);
        ASSERT_EQ(first[0].status, FrameStatus::frameComplete);
        EXPECT_EQ(first[0].update.dirtyRects, (std::vector<PixelRect>{{0, 0, 1000, 700}}));
        EXPECT_EQ(first[0].buffer->bytesPerRow(), 4032u);
        EXPECT_EQ(pixelAt(*first[0].buffer, 999, 699), 0xFF000000u);  // black, X byte set

        // Narrow rectangles (one read, and more than one through the scratch area) and a wide one
        // (whole rows), each drawn at screen (x, y), which is (x - 10, y - 20) in the output. The
        // tall one is filled in one request: Xlib splits a large image into several.
        struct Area {
            int x, y, w, h;
            bool solid;
        };
        const Area areas[] = {{200, 100, 97, 51, false}, {300, 20, 400, 700, true}, {15, 300, 990, 40, false}};
        std::size_t seen = recorder.count();
        for (const Area& a : areas) {
            SCOPED_TRACE(a.w);
            std::vector<uint32_t> pattern(std::size_t(a.w * a.h));
            for (int y = 0; y < a.h; ++y) {
                for (int x = 0; x < a.w; ++x) {
                    const uint32_t r = uint32_t(x * 5 + y) & 0xFF, g = uint32_t(x ^ (y * 3)) & 0xFF,
                                   b = uint32_t(y * 7 + a.w) & 0xFF;
                    pattern[std::size_t(y * a.w + x)] = a.solid ? 0x3366CC : (x == 0 && y == 0) ? 0 : (r << 16) | (g << 8) | b;
                }
            }
            if (a.solid) {
                painter_->fill(a.x, a.y, a.w, a.h, pattern[0]);
            } else {
                painter_->put(a.x, a.y, a.w, a.h, pattern);
            }
            const auto frame = frameCovering(recorder, seen, {a.x - 10, a.y - 20, a.w, a.h});
            ASSERT_TRUE(frame);
            seen = recorder.count();
            const PixelBuffer& buffer = *frame->buffer;
            for (int y = 0; y < a.h; ++y) {
                const uint8_t* row = buffer.row(std::size_t(a.y - 20 + y));
                for (int x = 0; x < a.w; ++x) {
                    const uint32_t p = pattern[std::size_t(y * a.w + x)];
                    const uint8_t* px = row + std::size_t(a.x - 10 + x) * 4;
                    ASSERT_EQ(px[0], p & 0xFF) << x << "," << y;
                    ASSERT_EQ(px[1], (p >> 8) & 0xFF) << x << "," << y;
                    ASSERT_EQ(px[2], (p >> 16) & 0xFF) << x << "," << y;
                    ASSERT_EQ(px[3], 0xFF) << x << "," << y;
                }
            }
            recorder.releaseBuffers();
        }
        stream->stop();
        queue_->sync([] {});
        auto all = recorder.waitFor(recorder.count());
        EXPECT_EQ(all.back().status, FrameStatus::stopped);
    }
}

TEST_F(X11DisplayStreamTests, DrawnRectangleYieldsExactlyItsDirtyRect) {
    struct Case {
        std::size_t w, h;
        PixelRect expected;
    };
    // Whole screen at full size, then at half size (nearest-neighbour sampling).
    const Case cases[] = {{1024, 768, {300, 200, 40, 30}}, {512, 384, {150, 100, 20, 15}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Recorder recorder;
        auto stream = open(config(c.w, c.h), recorder);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->start());
        ASSERT_EQ(recorder.waitFor(1).size(), 1u);
        painter_->fill(300, 200, 40, 30, 0x123456);
        auto frames = recorder.waitFor(2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].update.dirtyRects, (std::vector<PixelRect>{c.expected}));
        EXPECT_EQ(pixelAt(*frames[1].buffer, std::size_t(c.expected.x), std::size_t(c.expected.y)), 0xFF123456u);
        EXPECT_EQ(pixelAt(*frames[1].buffer, std::size_t(c.expected.x - 1), std::size_t(c.expected.y)), 0xFF000000u);
        painter_->fill(300, 200, 40, 30, 0);
        ASSERT_EQ(recorder.waitFor(3).size(), 3u);
    }
}

TEST_F(X11DisplayStreamTests, AreaOfAnotherShapeIsLetterboxedOrStretched) {
    struct Case {
        bool preserve;
        PixelRect expected;  // where a 5 x 5 square at area (10, 10) lands in the 200 x 200 output
    };
    const Case cases[] = {{true, {10, 60, 5, 5}}, {false, {10, 20, 5, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preserve);
        Recorder recorder;
        DisplayStreamConfig conf = config(200, 200, makeRect(300, 200, 200, 100));
        conf.options.preserveAspectRatio = c.preserve;
        painter_->fill(300, 200, 200, 100, 0x808080);
        auto stream = open(conf, recorder);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->start());
        auto frames = recorder.waitFor(1);
        ASSERT_EQ(frames.size(), 1u);
        // Black bars above and below the area, or none.
        EXPECT_EQ(pixelAt(*frames[0].buffer, 100, 10), c.preserve ? 0xFF000000u : 0xFF808080u);
        EXPECT_EQ(pixelAt(*frames[0].buffer, 100, 100), 0xFF808080u);
        painter_->fill(310, 210, 5, 5, 0xFFFFFF);
        frames = recorder.waitFor(2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].update.dirtyRects, (std::vector<PixelRect>{c.expected}));
        EXPECT_EQ(pixelAt(*frames[1].buffer, std::size_t(c.expected.x), std::size_t(c.expected.y)), 0xFFFFFFFFu);
        stream->stop();
    }
}

TEST_F(X11DisplayStreamTests, StaticScreenDeliversNothingNew) {
    Recorder recorder;
    auto stream = open(config(1024, 768, {}, true), recorder);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    // Several pointer polls and damage checks pass without a change.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(recorder.count(), 1u);
    // Drawing the same pixels again is damage, but drawing elsewhere proves the stream is alive.
    painter_->fill(10, 10, 4, 4, 0xFFFFFF);
    EXPECT_EQ(recorder.waitFor(2).size(), 2u);
}

TEST_F(X11DisplayStreamTests, CursorIsCompositedAndMovesWithoutTrails) {
    Recorder recorder;
    painter_->fill(0, 0, 1024, 768, 0x404040);
    painter_->warpPointer(100, 100);
    auto stream = open(config(1024, 768, {}, true), recorder);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    auto frames = recorder.waitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].update.cursorPosition);
    EXPECT_EQ(*frames[0].update.cursorPosition, (Point{100, 100}));
    EXPECT_EQ(stream->cursorOnDisplay(), (std::optional<Point>(Point{100, 100})));
    const auto differs = [](const PixelBuffer& b, int cx, int cy) {
        int count = 0;
        for (int y = cy - 8; y < cy + 8; ++y) {
            for (int x = cx - 8; x < cx + 8; ++x) count += pixelAt(b, std::size_t(x), std::size_t(y)) != 0xFF404040u;
        }
        return count;
    };
    EXPECT_GT(differs(*frames[0].buffer, 100, 100), 0);
    recorder.releaseBuffers();

    painter_->warpPointer(600, 400);
    const auto moved = frameCovering(recorder, 1, {600, 400, 1, 1});
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved->update.cursorPosition, (Point{600, 400}));
    EXPECT_EQ(differs(*moved->buffer, 100, 100), 0);  // the old place shows the screen again
    EXPECT_GT(differs(*moved->buffer, 600, 400), 0);
}

TEST_F(X11DisplayStreamTests, ChangesWaitWhileTheConsumerHoldsEveryBuffer) {
    Recorder recorder;
    DisplayStreamConfig c = config(1024, 768);
    c.options.queueDepth = 1;
    auto stream = open(c, recorder);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);  // the recorder keeps the only buffer
    painter_->fill(50, 60, 10, 10, 0xFF0000);
    painter_->fill(500, 600, 20, 5, 0x00FF00);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.count(), 1u);
    recorder.releaseBuffers();
    const auto frame = frameCovering(recorder, 1, {50, 60, 10, 10});
    ASSERT_TRUE(frame);
    PixelRect bounds;
    for (const PixelRect& r : frame->update.dirtyRects) bounds = unionRect(bounds, r);
    EXPECT_EQ(intersection(bounds, {500, 600, 20, 5}), (PixelRect{500, 600, 20, 5}));
    EXPECT_EQ(pixelAt(*frame->buffer, 55, 65), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(*frame->buffer, 519, 604), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(*frame->buffer, 0, 0), 0xFF000000u);
}

TEST_F(X11DisplayStreamTests, ChangesCloserThanTheMinimumIntervalArriveInOneFrame) {
    Recorder recorder;
    DisplayStreamConfig c = config(1024, 768);
    c.options.minimumFrameInterval = 2s;
    auto stream = open(c, recorder);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    painter_->fill(10, 10, 8, 8, 0xFFFFFF);
    painter_->fill(900, 700, 8, 8, 0xFFFFFF);
    const auto frames = recorder.waitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].update.dirtyRects, (std::vector<PixelRect>{{10, 10, 8, 8}, {900, 700, 8, 8}}));
}

TEST_F(X11DisplayStreamTests, FollowsItsMonitorThroughRandRChangesAndStopsWhenItGoes) {
    const std::string name = "QV-STREAM-TEST";
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server_->displayName(), name, makeRect(100, 50, 400, 300)));
    Recorder recorder;
    DisplayStreamConfig c = config(200, 100, makeRect(20, 10, 200, 100));
    c.display = displayIDForMonitorName(name);
    auto stream = open(c, recorder);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->config().options.sourceRect, makeRect(20, 10, 200, 100));
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    // Global (125, 65) is local (25, 15) of the monitor, output (5, 5).
    painter_->fill(125, 65, 3, 2, 0x00FF00);
    auto frames = recorder.waitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].update.dirtyRects, (std::vector<PixelRect>{{5, 5, 3, 2}}));
    EXPECT_EQ(pixelAt(*frames[1].buffer, 5, 5), 0xFF00FF00u);
    recorder.releaseBuffers();

    // The monitor moves: the same local area is now elsewhere, and the next frame is whole.
    painter_->fill(600, 400, 1, 1, 0x0000FF);  // global (600, 400) = local (20, 10) after the move
    painter_->replaceMonitor(name, 580, 390, 400, 300);
    const auto moved = frameCovering(recorder, 2, {0, 0, 200, 100});
    ASSERT_TRUE(moved);
    EXPECT_EQ(pixelAt(*moved->buffer, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixelAt(*moved->buffer, 5, 5), 0xFF000000u);

    ASSERT_TRUE(X11DisplayBackend::deleteMonitor(server_->displayName(), name));
    // From the calls already in: the stopped one may be among them.
    for (std::size_t n = recorder.count(); n < 20; ++n) {
        frames = recorder.waitFor(n);
        if (frames.size() < n || frames.back().status == FrameStatus::stopped) break;
    }
    EXPECT_EQ(frames.back().status, FrameStatus::stopped);
    EXPECT_FALSE(stream->isRunning());
}

TEST_F(X11DisplayStreamTests, MonitorWhoseNameCollidesIsFoundUnderTheNumberItTook) {
    // The two names share one FNV-1a hash: the later monitor is numbered hash + 1.
    const DisplayID shared = displayIDForMonitorName("QV-332789");
    ASSERT_EQ(displayIDForMonitorName("QV-529192"), shared);
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server_->displayName(), "QV-332789", makeRect(0, 0, 100, 100)));
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server_->displayName(), "QV-529192", makeRect(200, 100, 100, 100)));
    painter_->fill(210, 110, 1, 1, 0x00FF00);
    Recorder recorder;
    DisplayStreamConfig c = config(100, 100);
    c.display = shared + 1;
    auto stream = open(c, recorder);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    const auto frames = recorder.waitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(pixelAt(*frames[0].buffer, 10, 10), 0xFF00FF00u);
    stream->stop();
    EXPECT_TRUE(X11DisplayBackend::deleteMonitor(server_->displayName(), "QV-332789"));
    EXPECT_TRUE(X11DisplayBackend::deleteMonitor(server_->displayName(), "QV-529192"));
}

TEST_F(X11DisplayStreamTests, CreationFailuresAreReportedNotFatal) {
    Recorder recorder;
    struct Case {
        const char* name;
        std::string display;
        DisplayStreamConfig config;
        long code;
    };
    const Case cases[] = {
        {"no server", ":99999", config(64, 64), DisplayStream::cannotOpenDisplay},
        {"unknown display", server_->displayName(), [] { auto c = config(64, 64); c.display = 12345; return c; }(),
         DisplayStream::displayNotFound},
        {"area off the display", server_->displayName(), config(64, 64, makeRect(2000, 2000, 64, 64)),
         DisplayStream::invalidArgument},
    };
    for (const Case& k : cases) {
        QVError error;
        EXPECT_FALSE(X11DisplayStream::create(k.display, k.config, queue_, recorder.handler(), &error)) << k.name;
        EXPECT_EQ(error.code, k.code) << k.name << ": " << error.descriptionText();
    }
}

int gGlobalHandlerCalls = 0;
int countingHandler(::Display*, XErrorEvent*) {
    ++gGlobalHandlerCalls;
    return 0;
}

TEST_F(X11DisplayStreamTests, XErrorsAreTrappedPerConnection) {
    ::Display* dpy = XOpenDisplay(server_->displayName().c_str());
    ASSERT_TRUE(dpy);
    auto trap = std::make_unique<X11ErrorTrap>();
    trap->install(dpy);
    const auto previous = XSetErrorHandler(countingHandler);
    gGlobalHandlerCalls = 0;
    constexpr Drawable kBad = 0x1fffff0;
    // An error in a reply and one of a request without reply.
    EXPECT_EQ(XGetImage(dpy, kBad, 0, 0, 4, 4, AllPlanes, ZPixmap), nullptr);
    EXPECT_EQ(trap->errorCount(), 1u);
    EXPECT_EQ(trap->lastErrorCode(), BadDrawable);
    XFillRectangle(dpy, kBad, DefaultGC(dpy, DefaultScreen(dpy)), 0, 0, 1, 1);
    XSync(dpy, False);
    EXPECT_EQ(trap->errorCount(), 2u);
    EXPECT_EQ(gGlobalHandlerCalls, 0);
    // Another connection's errors still reach the process's handler.
    XFillRectangle(painter_->connection(), kBad, DefaultGC(painter_->connection(), 0), 0, 0, 1, 1);
    XSync(painter_->connection(), False);
    EXPECT_EQ(gGlobalHandlerCalls, 1);
    EXPECT_EQ(trap->errorCount(), 2u);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    trap.reset();
}

TEST(X11DisplayStreamServerLossTests, AServerThatGoesAwayStopsTheStreamWithoutEndingTheProcess) {
    if (!XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    auto server = std::make_unique<XvfbServer>();
    ASSERT_FALSE(server->displayName().empty());
    auto backend = X11DisplayBackend::open(server->displayName());
    ASSERT_TRUE(backend && !backend->displays().empty());
    DisplayStreamConfig c;
    c.display = backend->displays().front().displayID;
    c.outputWidth = 320;
    c.outputHeight = 240;
    c.options.showCursor = false;  // no pointer polls: the loss is seen while waiting
    backend.reset();
    auto queue = SerialQueue::create("loss");
    Recorder recorder;
    QVError error;
    auto stream = X11DisplayStream::create(server->displayName(), c, queue, recorder.handler(), &error);
    ASSERT_TRUE(stream) << error.descriptionText();
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    server.reset();
    // Frames of the server's last moments may come first; the stopped call comes by itself.
    std::vector<Frame> frames;
    for (std::size_t n = 2; n < 10; ++n) {
        frames = recorder.waitFor(n);
        if (frames.size() < n || frames.back().status == FrameStatus::stopped) break;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().status, FrameStatus::stopped);
    EXPECT_FALSE(stream->isRunning());
    stream->stop();
    stream.reset();
    queue->sync([] {});
    const auto all = recorder.waitFor(0);
    EXPECT_EQ(all.size(), frames.size());  // no second stopped call
    for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].status, FrameStatus::frameComplete);
}

}  // namespace
