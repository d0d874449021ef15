// The display stream end to end on a private X server: what is drawn on the screen reaches the
// compressor as exactly the tiles it touched, a still screen yields empty frames at the tick's
// pace, and a restart sends every tile again.
#include "DisplayStreamTestSupport.h"

#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/QVDisplayStream.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11DisplayStream.h>
#include <Platform/Display/XvfbServer.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xlib.h>

namespace {

using namespace DisplayStreamTesting;
using Platform::Testing::XvfbServer;

constexpr uint64_t kW = 1024, kH = 768;  // the private server's screen

class DisplayStreamX11Test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XvfbServer::available()) return;
        server_ = new XvfbServer();
        if (server_->displayName().empty()) return;
        if (auto backend = Platform::Display::X11DisplayBackend::open(server_->displayName());
            backend && !backend->displays().empty())
            display_ = backend->displays().front().displayID;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_ || display_ == 0) GTEST_SKIP() << "no Xvfb";
        const std::string name = server_->displayName();
        Platform::Display::DisplayStream::setFactory(
            [name](const Platform::Display::DisplayStreamConfig& config, std::shared_ptr<Platform::SerialQueue> queue,
                   Platform::Display::DisplayStreamHandler handler, QVError* error) {
                return std::shared_ptr<Platform::Display::DisplayStream>(
                    Platform::Display::X11DisplayStream::create(name, config, std::move(queue), std::move(handler), error));
            });
        painter_ = XOpenDisplay(name.c_str());
        ASSERT_NE(painter_, nullptr);
        fill(0, 0, int(kW), int(kH), 0x000000);
    }
    void TearDown() override {
        if (painter_) XCloseDisplay(painter_);
        Platform::Display::DisplayStream::setFactory({});
    }

    void fill(int x, int y, int w, int h, unsigned long rgb) {
        GC gc = DefaultGC(painter_, DefaultScreen(painter_));
        XSetForeground(painter_, gc, rgb);
        XFillRectangle(painter_, DefaultRootWindow(painter_), gc, x, y, unsigned(w), unsigned(h));
        XSync(painter_, False);
    }

    std::shared_ptr<QVDisplayStream> startStream(CodecRig& rig, int engineVersion = 0) {
        QVDisplayStream::displayStreamInitialization();
        auto s = QVDisplayStream::create();
        s->setDravelEngineVersion(engineVersion);
        s->setCanUseDravelV3(true);
        s->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
            QVDisplaySizeMake(kW, kH, 1), QVCaptureScreen{display_, Platform::makeRect(0, 0, kW, kH), 1},
            Platform::makeRect(0, 0, kW, kH), 0, {});
        s->setFrame(rig.frame);
        s->setCompressor(rig.compressor);
        s->setComputeMode(1);
        s->start();
        return s;
    }

    static XvfbServer* server_;
    static uint32_t display_;
    ::Display* painter_ = nullptr;
};

XvfbServer* DisplayStreamX11Test::server_ = nullptr;
uint32_t DisplayStreamX11Test::display_ = 0;

TEST_F(DisplayStreamX11Test, DrawnRectangleMakesExactlyItsTilesDirty) {
    for (int version : {0, 1}) {  // the frame-ring engine and the serial-queue worker
        SCOPED_TRACE(version);
        fill(0, 0, int(kW), int(kH), 0x000000);
        CodecRig rig(kW, kH);
        auto s = startStream(rig, version);
        ASSERT_TRUE(s->isActive());
        ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
        EXPECT_EQ(rig.scheduler->changes()[0].dirty.size(), 16u * 12u) << "the first frame is whole";

        // Columns 130...189 lie in tile 2, rows 70...89 in tile 1.
        fill(130, 70, 60, 20, 0x3366CC);
        ASSERT_TRUE(eventually([&] {
            const auto changes = rig.scheduler->changes();
            return changes.size() >= 2 && changes.back().dirty.count({2, 1}) == 1;
        }));
        EXPECT_EQ(rig.scheduler->changes().back().dirty, (TileSet{{2, 1}}));
        s->stop();  // nothing pastes any more once the compressor is idle
        rig.compressor->waitUntilIdle();
        EXPECT_EQ(rig.bgr(130, 70), bgrOf(0x3366CC));
        EXPECT_EQ(rig.bgr(189, 89), bgrOf(0x3366CC));
        EXPECT_EQ(rig.bgr(190, 89), bgrOf(0));
        EXPECT_TRUE(eventually([&] { return s->shuttingDownWorkerCount() == 0; }));
    }
}

TEST_F(DisplayStreamX11Test, StillScreenYieldsEmptyFramesAtTheTickPace) {
    CodecRig rig(kW, kH);
    auto s = startStream(rig);
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
    const size_t before = rig.scheduler->emptyCount();
    const auto start = std::chrono::steady_clock::now();
    // They keep coming: wait for three (a loaded machine may take longer than 48 ms)...
    ASSERT_TRUE(eventually([&] { return rig.scheduler->emptyCount() - before >= 3; }));
    // ...and over a while, never more than one per 16 quiet milliseconds.
    std::this_thread::sleep_for(200ms);
    const size_t empties = rig.scheduler->emptyCount() - before;
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s->stop();
    EXPECT_EQ(rig.scheduler->changes().size(), 1u) << "nothing changed on the screen";
    EXPECT_LE(double(empties), elapsedMs / 16.0 + 2);
}

TEST_F(DisplayStreamX11Test, RestartSendsEveryTileAgain) {
    CodecRig rig(kW, kH);
    auto s = startStream(rig);
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 1; }));
    s->stop();
    s->start();
    ASSERT_TRUE(eventually([&] { return rig.scheduler->changes().size() == 2; }));
    EXPECT_EQ(rig.scheduler->changes()[1].dirty.size(), 16u * 12u);
    s->stop();
}

}  // namespace
