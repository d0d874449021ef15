// The screen stream end to end: the Mac's video service with real capture of a private X server
// (320 x 200) and its host in the server role, against the tablet's video client in a process of
// its own (QVRuntimeTestTablet) over the network interface on loopback.
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VideoServiceTestHelpers.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVWriteData.h>
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/ColorGamutTransform.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11DisplayStream.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Net/NetService.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <gtest/gtest.h>
#include <lcms2.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

constexpr int kWidth = 320, kHeight = 200;
constexpr int64_t kColumns = 5, kRows = 4;  // 64-pixel tiles over 320 x 200
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;
// Generous for a 2-core machine under the sanitizers; the waits end as soon as the state is seen.
constexpr auto kLimit = 60s;

// A smooth, detailed picture (0x00RRGGBB): too big for the first frame's budget at full quality.
uint32_t pattern(int x, int y, int seed) {
    auto channel = [](double v) { return uint32_t(std::lround(127.5 + 110 * std::sin(v))); };
    return channel(x / 9.0 + seed) << 16 | channel(y / 7.0 + seed * 0.5) << 8 | channel((x + y) / 13.0);
}

int64_t number(const std::optional<Value>& answer, const char* key) {
    const Value* value = answer ? answer->find(key) : nullptr;
    return value && value->int64Value() ? *value->int64Value() : -2;
}

class VideoEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Platform::Testing::XvfbServer::available()) return;
        server_ = new Platform::Testing::XvfbServer(20s, "320x200x24");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_ || server_->displayName().empty()) GTEST_SKIP() << "no Xvfb";
        const std::string name = server_->displayName();
        auto x11 = Platform::Display::X11DisplayBackend::open(name);
        ASSERT_TRUE(x11);
        Platform::Display::setBackend(x11);
        Platform::Display::DisplayStream::setFactory(
            [name](const Platform::Display::DisplayStreamConfig& config, std::shared_ptr<Platform::SerialQueue> queue,
                   Platform::Display::DisplayStreamHandler handler, QVError* error) {
                // The tablet's picture is compared with what the test painted: no cursor in it.
                Platform::Display::DisplayStreamConfig withoutCursor = config;
                withoutCursor.options.showCursor = false;
                return std::shared_ptr<Platform::Display::DisplayStream>(Platform::Display::X11DisplayStream::create(
                    name, withoutCursor, std::move(queue), std::move(handler), error));
            });
        ASSERT_TRUE(runMainLoopUntil([] { return !Platform::Screen::screens().empty(); }));
        painter_ = XOpenDisplay(name.c_str());
        ASSERT_NE(painter_, nullptr);
        paint(0, 0, kWidth, kHeight, 0);

        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        net = QVNetServerInterface::initWithPortServiceName(0, "E2E-video");
        ASSERT_TRUE(net);
        host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        host->setDelegate(hostDelegate);
        auto channel = host->channelForNumber(6);
        QVVideoEncoderService::Options options;
        options.codecConfigPath = std::filesystem::path(QV_CODEC_TABLES);
        // Colour matching stays off until a test switches the setting on.
        options.colorMatchingAvailable = true;
        // The channel's datagram lane, where one armed tile is marked for the transmitter to drop.
        options.meter.send = [this, channel](const std::shared_ptr<QVWriteData>& tile, QVError* error) {
            ++tilesSent;
            uint32_t armed = dropID.load();
            if (armed != kNoDrop && tile->ID() == armed && dropID.compare_exchange_strong(armed, kNoDrop)) {
                tile->setUnitTestDrop(true);
                ++dropped;
            }
            return channel->dgramSendMessageTypeIDError(tile, 0, 0, error);
        };
        service = QVService::serverServiceWithChannel<QVVideoEncoderService>(channel, options);
        service->setDelegate(selectionDelegate);
        service->setComputeMode(1);  // the CPU back end: no OpenCL probe
        // A fixed rate: the first frame of the detailed picture cannot go at full quality, and
        // the refinement that follows is the scheduler's, not the rate control's.
        service->setRateControlMode(3);
        service->setManualRateControlMeteredThroughput(600);
        net->setEnabled(true);
        connectTablet();
    }
    void TearDown() override {
        endTabletAndHost(tablet, host, net, [this] {
            // The pulse thread holds the service while it tells it of the disconnection: the last
            // reference must go here, on the main thread, once that is done.
            EXPECT_TRUE(waitForPulseThread());
            service.reset();
        });
        if (painter_) XCloseDisplay(painter_);
        Platform::Display::DisplayStream::setFactory({});
        Platform::Display::setBackend(nullptr);
    }

    void connectTablet() {
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return host->isConnected(); }, kLimit));
    }

    // Fills a rectangle with the pattern of seed (screen and reference picture alike).
    void paint(int x0, int y0, int w, int h, int seed) {
        std::vector<uint32_t> pixels(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[size_t(y) * size_t(w) + size_t(x)] = pattern(x0 + x, y0 + y, seed);
        const int screen = DefaultScreen(painter_);
        XImage* image = XCreateImage(painter_, DefaultVisual(painter_, screen), unsigned(DefaultDepth(painter_, screen)),
                                     ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), unsigned(w), unsigned(h), 32,
                                     w * 4);
        ASSERT_TRUE(image);
        XPutImage(painter_, DefaultRootWindow(painter_), DefaultGC(painter_, screen), image, 0, 0, x0, y0, unsigned(w),
                  unsigned(h));
        XSync(painter_, False);
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) screen_[size_t(y0 + y) * kWidth + size_t(x0 + x)] = pixels[size_t(y) * size_t(w) + size_t(x)];
    }
    // The screen as the test painted it, as a binary PPM the tablet compares its picture with.
    std::string reference() {
        const auto path = scratch.path() / ("reference-" + std::to_string(++references_) + ".ppm");
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (uint32_t p : screen_) {
            const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
            out.write(rgb, 3);
        }
        return path.string();
    }

    // The tablet's picture, from its binary PPM snapshot, as 0x00RRGGBB; empty when unreadable.
    std::vector<uint32_t> tabletPicture() {
        const auto path = scratch.path() / ("snapshot-" + std::to_string(++references_) + ".ppm");
        if (!tabletAnswerIsOk(ask(R"({"cmd":"video-snapshot","path":")" + path.string() + "\"}"))) return {};
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        if (!in || magic != "P6" || width != kWidth || height != kHeight || maxValue != 255) return {};
        std::vector<uint32_t> picture(size_t(kWidth) * kHeight);
        for (auto& p : picture) {
            unsigned char rgb[3];
            if (!in.read(reinterpret_cast<char*>(rgb), 3)) return {};
            p = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        }
        return picture;
    }
    // Writes `pixels` (0x00RRGGBB over the whole screen) as a reference PPM.
    std::string referenceOf(const std::vector<uint32_t>& pixels) {
        const auto saved = screen_;
        screen_ = pixels;
        auto path = reference();
        screen_ = saved;
        return path;
    }

    std::optional<Value> ask(const std::string& command) { return tablet->askValue(command); }
    std::optional<Value> status() { return ask(R"({"cmd":"video-status"})"); }
    // Per tile: "states", "worstStates" or "arrivals".
    std::vector<int64_t> states(const char* which = "states") { return tabletVideoStates(*tablet, which); }
    double psnr(const std::string& referencePath) { return tabletVideoPsnr(*tablet, referencePath); }
    // Asks until done() holds for the answer, letting the Mac side run in between.
    template <class Done>
    bool poll(Done done, std::chrono::nanoseconds limit = kLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            runMainLoopUntil([] { return false; }, 20ms);
        }
        return done();
    }

    // init (or resize) → handshake number `handshake` → start → the first frame; its tile count.
    int64_t negotiate(const std::string& command, int64_t handshake) {
        EXPECT_TRUE(tabletAnswerIsOk(ask(command))) << command;
        EXPECT_TRUE(poll([&] { return number(status(), "handshakes") == handshake; })) << tablet->all();
        EXPECT_TRUE(tabletAnswerIsOk(ask(R"({"cmd":"video-start"})")));
        int64_t tiles = -1;
        EXPECT_TRUE(poll([&] { return (tiles = number(status(), "firstFrameTiles")) >= 0; })) << tablet->all();
        return tiles;
    }
    int64_t init() { return negotiate(R"({"cmd":"video-init","size":"{320, 200}","scale":1,"colorGamut":0})", 1); }

    // What the tablet holds, for failure messages.
    std::string describe(const std::string& referencePath) {
        std::string text;
        for (const char* which : {"states", "worstStates", "arrivals"}) {
            text += which;
            for (int64_t value : states(which)) text += " " + std::to_string(value);
            text += ", ";
        }
        const auto line = tablet->ask(R"({"cmd":"video-status"})");
        return text + "PSNR " + std::to_string(psnr(referencePath)) + ", status " + line.value_or("none");
    }

    bool converged(const std::string& referencePath) {
        const auto s = states();
        if (s.size() != size_t(kColumns * kRows)) return false;
        for (int64_t state : s)
            if (state != 0) return false;
        return psnr(referencePath) >= kStateZeroFloor;
    }

    static constexpr uint32_t kNoDrop = 0xFFFFFFFF;
    static Platform::Testing::XvfbServer* server_;
    ::Display* painter_ = nullptr;
    std::vector<uint32_t> screen_ = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0);
    int references_ = 0;

    TempFolder config, scratch;
    std::shared_ptr<AcceptingHostDelegate> hostDelegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<ZoomToTabletSelectionDelegate> selectionDelegate = std::make_shared<ZoomToTabletSelectionDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVVideoEncoderService> service;
    std::unique_ptr<TabletProcess> tablet;
    std::atomic<uint32_t> dropID{kNoDrop};
    std::atomic<int> dropped{0};
    std::atomic<uint64_t> tilesSent{0};
};

Platform::Testing::XvfbServer* VideoEndToEnd::server_ = nullptr;

TEST_F(VideoEndToEnd, InitHandshakeAndStartStreamEveryTile) {
    paint(0, 0, kWidth, kHeight, 1);
    EXPECT_EQ(init(), kColumns * kRows) << "the first frame after a start is whole";
    const auto s = status();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->find("size")->string(), "{320, 200}");
    EXPECT_EQ(number(s, "width"), kWidth);
    EXPECT_EQ(number(s, "height"), kHeight);
    EXPECT_EQ(number(s, "columns"), kColumns);
    EXPECT_EQ(number(s, "rows"), kRows);
    EXPECT_EQ(number(s, "rejectedTiles"), 0);
    EXPECT_EQ(number(s, "refusedHandshakes"), 0);
}

TEST_F(VideoEndToEnd, StillScreenIsRefinedUntilThePictureMatchesIt) {
    paint(0, 0, kWidth, kHeight, 1);
    ASSERT_EQ(init(), kColumns * kRows);
    const std::string painted = reference();
    ASSERT_TRUE(poll([&] { return converged(painted); })) << describe(painted);
    // A new picture everywhere cannot go at the best quality within the frame's budget...
    ASSERT_TRUE(tabletAnswerIsOk(ask(R"({"cmd":"video-start"})")));  // already capturing: only resets the record
    paint(0, 0, kWidth, kHeight, 2);
    const std::string screen = reference();
    ASSERT_TRUE(poll([&] {
        const auto worst = states("worstStates");
        return std::any_of(worst.begin(), worst.end(), [](int64_t s) { return s > 0; });
    })) << describe(screen);
    // ...and the empty frames of the still screen bring every tile there.
    EXPECT_TRUE(poll([&] { return converged(screen); })) << describe(screen);
}

TEST_F(VideoEndToEnd, DroppedTileIsReportedLostAndSentAgain) {
    paint(0, 0, kWidth, kHeight, 3);
    ASSERT_EQ(init(), kColumns * kRows);
    const std::string painted = reference();
    ASSERT_TRUE(poll([&] { return converged(painted); })) << describe(painted);

    // A budget that sends the changed tile at full quality at once: only its resend repairs it.
    service->setManualRateControlMeteredThroughput(6000);
    ASSERT_TRUE(tabletAnswerIsOk(ask(R"({"cmd":"video-start"})")));  // already capturing: only resets the record
    QVCrashReporterLogClear();
    dropID = 2 << 8 | 1;
    paint(128, 64, 64, 64, 4);  // exactly tile (2, 1)
    const std::string changed = reference();
    bool logged = false;
    EXPECT_TRUE(poll([&] {
        for (const auto& line : QVCrashReporterLogLines())
            logged = logged || line.ends_with("Resending (2, 1) 0");
        return logged && dropped.load() == 1 && converged(changed);
    })) << "logged " << logged << ", dropped " << dropped.load() << ", " << describe(changed);
    // It came again at the best quality, which no refinement follows: the resend repaired it.
    const size_t tile = 1 * kColumns + 2;
    EXPECT_GE(states("arrivals").at(tile), 1);
    EXPECT_EQ(states("worstStates").at(tile), 0);
}

TEST_F(VideoEndToEnd, ResizeBringsANewHandshakeAndAWholeFrame) {
    paint(0, 0, kWidth, kHeight, 5);
    ASSERT_EQ(init(), kColumns * kRows);
    EXPECT_EQ(negotiate(R"({"cmd":"video-resize","size":"{160, 100}","scale":1})", 2), 3 * 2);
    const auto s = status();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->find("size")->string(), "{160, 100}");
    EXPECT_EQ(number(s, "columns"), 3);
    EXPECT_EQ(number(s, "rows"), 2);
}

TEST_F(VideoEndToEnd, DisconnectStopsTheStreamAndANewInitRestartsIt) {
    paint(0, 0, kWidth, kHeight, 6);
    ASSERT_EQ(init(), kColumns * kRows);
    ASSERT_TRUE(service->isRunning());

    tablet.reset();  // the tablet goes away
    ASSERT_TRUE(runMainLoopUntil([&] { return !host->isConnected(); }, kLimit));
    ASSERT_TRUE(runMainLoopUntil([&] { return !service->isRunning(); }, kLimit));
    EXPECT_FALSE(service->displayStream()->isActive());
    // Whatever was queued leaves (a retiring compressor's last frame, at the metered rate); then
    // nothing more is sent.
    uint64_t sent = tilesSent.load();
    auto still = std::chrono::steady_clock::now();
    ASSERT_TRUE(runMainLoopUntil([&] {
        if (const uint64_t now = tilesSent.load(); now != sent) {
            sent = now;
            still = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - still >= 500ms;
    }, kLimit)) << "the stream never stopped sending";

    connectTablet();
    EXPECT_FALSE(service->isRunning()) << "a connection alone does not start the stream";
    EXPECT_EQ(init(), kColumns * kRows);
    const std::string painted = reference();
    EXPECT_TRUE(poll([&] { return converged(painted); })) << describe(painted);
}

// What the Mac sends is checked by the tablet before it sizes or decodes anything: malformed
// handshakes and tiles are counted and dropped, and the stream carries on as negotiated.
TEST_F(VideoEndToEnd, TabletRefusesMalformedHandshakesAndTiles) {
    using Platform::Plist::Dictionary;
    paint(0, 0, kWidth, kHeight, 7);
    ASSERT_TRUE(tabletAnswerIsOk(ask(R"({"cmd":"video-init","size":"{320, 200}","scale":1})")));
    ASSERT_TRUE(poll([&] { return number(status(), "handshakes") == 1; }));

    const auto tables = Codec::CodecConfig::fromPath(QV_CODEC_TABLES);
    ASSERT_TRUE(tables);
    auto handshake = [&](const char* size, double scale, std::optional<std::string> config) {
        Dictionary d{{"size", Value(size)}, {"scale", Value(scale)}};
        if (config) d["codec-config"] = Value(*config);
        return QVWriteData::writeDataWithPropertyList(Value(std::move(d)));
    };
    const std::shared_ptr<QVWriteData> handshakes[] = {
        QVWriteData::writeDataWithBytesLength("not a block", 11),
        handshake("{320, 200}", 1, std::nullopt),
        handshake("{100000, 100000}", 1, tables->toString()),
        handshake("{0, 0}", 1, tables->toString()),
        handshake("{320, 200}", 0, tables->toString()),
        handshake("{320, 200}", 100, tables->toString()),
        handshake("{4096, 4096}", 2, tables->toString()),  // 8192 x 8192 pixels
        handshake("{320, 200}", 1, "{}"),
        handshake("{320, 200}", 1, "[[[["),
    };
    for (const auto& message : handshakes) ASSERT_TRUE(service->streamSendMessageTypeError(message, 1));

    auto channel = host->channelForNumber(6);
    const std::vector<uint8_t> outside = {0x80, 200, 0, 6, 1, 0, 0, 0, 1, 2, 3};  // column 200 of 5
    const std::pair<std::vector<uint8_t>, uint8_t> tiles[] = {
        {{0x80, 0, 0, 6}, 0},                    // shorter than a header
        {outside, 0},
        {std::vector<uint8_t>(40000, 0x01), 0},  // longer than any tile
        {{0x80, 0, 0, 6, 1, 0, 0, 0}, 7},        // not a tile type
    };
    for (const auto& [bytes, type] : tiles)
        ASSERT_TRUE(channel->dgramSendMessageTypeIDError(QVWriteData::writeDataWithBytesLength(bytes.data(), bytes.size()),
                                                         type, 1));

    std::optional<Value> s;
    EXPECT_TRUE(poll([&] {
        s = status();
        return number(s, "refusedHandshakes") == int64_t(std::size(handshakes)) &&
               number(s, "rejectedTiles") == int64_t(std::size(tiles));
    })) << tablet->all();
    EXPECT_EQ(number(s, "handshakes"), 1);
    EXPECT_EQ(number(s, "tiles"), 0);
    EXPECT_EQ(number(s, "width"), kWidth);
    EXPECT_EQ(number(s, "columns"), kColumns);
    // The negotiated stream is untouched.
    ASSERT_TRUE(tabletAnswerIsOk(ask(R"({"cmd":"video-start"})")));
    const std::string painted = reference();
    EXPECT_TRUE(poll([&] { return converged(painted); })) << describe(painted);
}

// What LittleCMS makes of the pixels (0x00RRGGBB, BGRA in memory) from `profile` to sRGB.
std::vector<uint32_t> convertedToSRGB(const std::vector<uint8_t>& profile, std::vector<uint32_t> pixels) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                                 cmsGetHeaderRenderingIntent(source), 0);
    if (transform) {
        cmsDoTransform(transform, pixels.data(), pixels.data(), cmsUInt32Number(pixels.size()));
        cmsDeleteTransform(transform);
    } else {
        pixels.clear();
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return pixels;
}

struct ChannelError {
    int worst = 0;
    double mean = 0;
};

ChannelError channelError(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    ChannelError e;
    if (a.size() != b.size() || a.empty()) return {255, 255};
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift : {16, 8, 0}) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            e.worst = std::max(e.worst, d);
            sum += uint64_t(d);
        }
    }
    e.mean = double(sum) / double(a.size() * 3);
    return e;
}

// With colour matching on, the screen's published profile is converted to the tablet's sRGB:
// the tablet's pixels are what LittleCMS makes of the painted ones, not the painted ones.
TEST_F(VideoEndToEnd, ColourMatchingConvertsTheScreensProfileToTheTabletsGamut) {
    const std::string name = server_->displayName();
    // A wide-gamut screen: Display P3 (the codec's own profile data, checked here with LittleCMS).
    const auto profile = Codec::ColorGamutTransform::displayP3ProfileData();
    ASSERT_FALSE(profile.empty());
    ASSERT_TRUE(Platform::Display::X11DisplayBackend::setScreenICCProfile(name, 0, profile));
    struct Withdraw {
        std::string name;
        ~Withdraw() { Platform::Display::X11DisplayBackend::setScreenICCProfile(name, 0, {}); }
    } withdraw{name};
    ASSERT_TRUE(runMainLoopUntil([&] { return Platform::Screen::screens().at(0)->iccProfile() == profile; }));

    // One flat colour per tile, saturated and mid-tone ones: the coder keeps them nearly exact.
    std::vector<uint32_t> painted(size_t(kWidth) * kHeight);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int i = row * int(kColumns) + column;
            const uint32_t colour = uint32_t((i * 83 + 40) % 256) << 16 | uint32_t((i * 151 + 200) % 256) << 8 |
                                    uint32_t((i * 47 + 10) % 256);
            for (int y = row * 64; y < std::min(kHeight, row * 64 + 64); ++y)
                for (int x = column * 64; x < column * 64 + 64; ++x) painted[size_t(y) * kWidth + size_t(x)] = colour;
        }
    }
    screen_ = painted;
    {
        const int s = DefaultScreen(painter_);
        std::vector<uint32_t> pixels = painted;
        XImage* image = XCreateImage(painter_, DefaultVisual(painter_, s), unsigned(DefaultDepth(painter_, s)), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
        ASSERT_TRUE(image);
        XPutImage(painter_, DefaultRootWindow(painter_), DefaultGC(painter_, s), image, 0, 0, 0, 0, kWidth, kHeight);
        XSync(painter_, False);
        image->data = nullptr;
        XDestroyImage(image);
    }
    const auto expected = convertedToSRGB(profile, painted);
    ASSERT_EQ(expected.size(), painted.size());
    ASSERT_GT(channelError(expected, painted).worst, 20) << "the profile must move these colours";

    service->setUseColorSync(true);
    ASSERT_EQ(init(), kColumns * kRows);
    const std::string matched = referenceOf(expected);
    ASSERT_TRUE(poll([&] { return converged(matched); })) << describe(matched);
    const auto decoded = tabletPicture();
    const ChannelError toExpected = channelError(decoded, expected), toPainted = channelError(decoded, painted);
    RecordProperty("worstChannelErrorToLittleCMS", toExpected.worst);
    RecordProperty("meanChannelErrorToLittleCMS", std::to_string(toExpected.mean));
    std::printf("colour matching: channel error to LittleCMS worst %d mean %.3f; to the unconverted screen worst %d\n",
                toExpected.worst, toExpected.mean, toPainted.worst);
    EXPECT_LE(toExpected.worst, 3);
    EXPECT_GT(toPainted.worst, 20);
}

}  // namespace
