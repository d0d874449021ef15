// The video service: start, stop and the restart rule, the handshake's exact form, the tablet's
// messages (accepted and malformed), lost tiles, statistics, recording and the GPU report.
#include "VideoServiceTestSupport.h"

#include <Analytics/QVAnalytics.h>
#include <Codec/QVMeterCore.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <DravelCodec/ColorGamutTransform.h>
#include <DravelCodec/QVQTables.h>
#include <DravelGPU/QVCLDevice.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Display/PixelBuffer.h>

#include <QVTestSupport/VirtualTime.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using namespace video_test;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

std::vector<uint8_t> initPayload(const char* size, double scale, int gamut = 0) {
    return plistPayload(Dictionary{{"size", Value(size)}, {"scale", Value(scale)}, {"colorGamut", Value(gamut)}});
}

TEST_F(VideoServiceFixture, HandshakeIsAFastLZBlockOfTheExactDictionary) {
    service->start();
    ASSERT_TRUE(service->isRunning());
    ASSERT_EQ(handshakes(), 1u);
    const Sent sent = lastStreamSend();
    EXPECT_EQ(sent.type, 1);
    const auto plist = QVDecompress(sent.bytes);
    ASSERT_TRUE(plist.has_value());
    ASSERT_GE(plist->size(), 8u);
    EXPECT_EQ(std::string(plist->begin(), plist->begin() + 8), "bplist00");
    const auto value = Platform::Plist::read(*plist);
    ASSERT_TRUE(value && value->isDictionary());
    const Dictionary& d = *value->dictionary();
    EXPECT_EQ(d.size(), 3u);
    ASSERT_TRUE(d.count("size") && d.at("size").string());
    EXPECT_EQ(*d.at("size").string(), "{1280, 800}");
    ASSERT_TRUE(d.count("scale") && d.at("scale").isReal());
    EXPECT_TRUE(d.at("scale").isSinglePrecision());
    EXPECT_EQ(*d.at("scale").doubleValue(), 1.0);  // useRetinaResolution is off: forced to 1x
    const auto config = Codec::CodecConfig::fromPath(tablesPath().c_str());
    ASSERT_TRUE(config && d.count("codec-config") && d.at("codec-config").string());
    EXPECT_EQ(*d.at("codec-config").string(), config->toString());
}

TEST_F(VideoServiceFixture, StartNeedsAConnectionAndReadableTables) {
    driver->connected = false;
    service->start();
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(streamSends(), 0u);

    // Tables that cannot be read or parsed leave a running service running on the same codec
    // objects, and a stopped one stopped; no handshake either way.
    const auto tmp = std::filesystem::temp_directory_path() /
                     ("qv-video-tables-" + std::to_string(::getpid()) + ".json");
    std::filesystem::copy_file(tablesPath(), tmp, std::filesystem::copy_options::overwrite_existing);
    makeService(tmp);
    service->start();
    ASSERT_TRUE(service->isRunning());
    const auto compressor = service->compressor();
    for (const char* broken : {"", "{\"qtables\": [", "{\"qtables\": [{\"luma\": [1]}]}"}) {
        std::ofstream(tmp, std::ios::trunc) << broken;
        service->start();
        EXPECT_TRUE(service->isRunning()) << broken;
        EXPECT_EQ(service->compressor(), compressor) << broken;
    }
    std::filesystem::remove(tmp);
    service->start();
    EXPECT_EQ(service->compressor(), compressor);
    service->stop();
    service->start();
    EXPECT_FALSE(service->isRunning());
    service->setUseRetinaResolution(true);  // stopped: stored only
    EXPECT_EQ(handshakes(), 1u);
}

TEST_F(VideoServiceFixture, StartWithoutAnOverrideReadsTheCodecBundle) {
    const auto bundle = Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&QVInitQTables));
    ASSERT_TRUE(bundle) << "DravelCodec.bundle is not beside libDravelCodec";
    EXPECT_EQ(bundle->bundleIdentifier(), "com.nexelview.DravelCodec");
    const auto path = bundle->pathForResource("qtables", "json");
    ASSERT_TRUE(path);

    bundledTables = true;
    makeService();
    service->start();
    ASSERT_TRUE(service->isRunning());
    ASSERT_EQ(handshakes(), 1u);
    const auto plist = QVDecompress(lastStreamSend().bytes);
    ASSERT_TRUE(plist);
    const auto value = Platform::Plist::read(*plist);
    ASSERT_TRUE(value && value->isDictionary());
    const auto config = Codec::CodecConfig::fromPath(tablesPath().c_str());
    ASSERT_TRUE(config && value->dictionary()->count("codec-config"));
    EXPECT_EQ(*value->dictionary()->at("codec-config").string(), config->toString());
}

TEST_F(VideoServiceFixture, RestartRuleOfTheBoundSettings) {
    service->start();
    service->start();  // a second start rebuilds and sends again
    EXPECT_EQ(handshakes(), 2u);

    service->setComputeMode(0);  // unchanged: nothing
    service->setUseColorSync(false);
    EXPECT_EQ(handshakes(), 2u);
    service->setDravelEngineVersion(1);  // changed while running: stop, store, start
    EXPECT_EQ(service->dravelEngineVersion(), 1);
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(handshakes(), 3u);
    service->stop();
    service->setComputeMode(2);  // changed while stopped: stored only
    EXPECT_EQ(service->computeMode(), 2);
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(handshakes(), 3u);

    // The mode always reaches the rate control, which has no algorithm until it does.
    EXPECT_EQ(service->rateControl()->algorithm(), nullptr);
    service->setRateControlMode(0);
    EXPECT_NE(service->rateControl()->algorithm(), nullptr);
}

TEST_F(VideoServiceFixture, ManualRateIsScaledClampedAndNeverRestarts) {
    service->start();
    const struct {
        int64_t setting, bytesPerSecond;
    } cases[] = {
        {3000, 3000000},
        {1, QVMeterCore::kMinBytesPerSecond},
        {-5, QVMeterCore::kMinBytesPerSecond},
        {std::numeric_limits<int64_t>::max(), 104857600},
        {std::numeric_limits<int64_t>::min(), QVMeterCore::kMinBytesPerSecond},
    };
    for (const auto& c : cases) {
        service->setManualRateControlMeteredThroughput(c.setting);
        EXPECT_EQ(service->manualRateControlMeteredThroughput(), c.setting);  // the setting keeps its value
        EXPECT_EQ(service->meter().manualRateControlBytesPerSecond(), c.bytesPerSecond) << c.setting;
    }
    EXPECT_EQ(handshakes(), 1u);
}

TEST_F(VideoServiceFixture, TabletExchangeStartsCaptureAndSendsTiles) {
    deliver(0, {initPayload("{1280, 800}", 2.0, 1), initPayload("{1280, 800}", 2.0, 1)});
    // Two client inits in one batch: two stops, two delegate calls, two starts, two handshakes.
    ASSERT_EQ(delegate->sizes.size(), 2u);
    EXPECT_FALSE(delegate->wasRunning[0]);
    EXPECT_EQ(delegate->sizes[1].size.width, 1280u);
    EXPECT_EQ(delegate->sizes[1].scale, 2.0f);
    EXPECT_EQ(handshakes(), 2u);
    EXPECT_EQ(service->destColorGamut(), 1);

    deliver(2, {{}});
    ASSERT_TRUE(service->displayStream()->isActive());
    auto stream = factory->lastStream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(runMainLoopUntil([&] {
        stream->pushSolidFrame(0x204060);
        return tileCount() >= 1;
    }));
    {
        std::lock_guard lock(mutex);
        for (const Sent& t : tiles) {
            ASSERT_GE(t.bytes.size(), 8u);
            EXPECT_EQ(t.ID, uint32_t(t.bytes[1]) * 256 + t.bytes[2]);  // column, row of the tile header
        }
    }

    // A resize keeps the gamut and restarts; a start message brings capture back.
    deliver(3, {plistPayload(Dictionary{{"size", Value("{1024, 768}")}, {"scale", Value(1.0)}})});
    EXPECT_FALSE(service->displayStream()->isActive());
    EXPECT_EQ(service->destColorGamut(), 1);
    EXPECT_EQ(service->clientDisplaySize().size.width, 1024u);
    EXPECT_EQ(handshakes(), 3u);
    deliver(2, {{}});
    EXPECT_TRUE(service->displayStream()->isActive());

    // Compute mode while capturing: capture ends, the value is stored, one handshake.
    deliver(4, {plistPayload(Dictionary{{"computeMode", Value(3)}})});
    EXPECT_EQ(service->computeMode(), 3);
    EXPECT_FALSE(service->displayStream()->isActive());
    EXPECT_EQ(handshakes(), 4u);
    // A new value while running but not capturing: the restart's handshake and the reaction's.
    deliver(5, {plistPayload(Dictionary{{"engineVersion", Value(2)}})});
    EXPECT_EQ(service->dravelEngineVersion(), 2);
    EXPECT_EQ(handshakes(), 6u);

    // Type 9 and the Mac's own handshake type are ignored.
    deliver(9, {initPayload("{1280, 800}", 2.0)});
    deliver(1, {initPayload("{1280, 800}", 2.0)});
    EXPECT_EQ(handshakes(), 6u);
    EXPECT_EQ(service->refusedMessageCount(), 0u);
}

// Storms of setting messages: the latest value of each wins, the restarts run a burst, then a few a
// second, and the stdout line is throttled.
TEST_F(VideoServiceFixture, SettingStormsAreCoalesced) {
    VirtualTime time;
    deliver(0, {initPayload("{1280, 800}", 2.0, 1)});
    deliver(2, {{}});
    const size_t before = handshakes();
    auto repeated = [](int count, const Dictionary& payload) {
        return std::vector<std::vector<uint8_t>>(size_t(count), plistPayload(payload));
    };
    testing::internal::CaptureStdout();
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        deliver(4, repeated(100, Dictionary{{"computeMode", Value(round % 4)}}));
        deliver(5, repeated(100, Dictionary{{"engineVersion", Value(round % 3)}}));
        deliver(3, repeated(100, Dictionary{{"size", Value("{" + std::to_string(1000 + round) + ", 700}")},
                                            {"scale", Value(1.0)}}));
    }
    // The first three batches restarted at once; what came after waits for the rate limit. (One
    // restart sends one to three handshakes, as a single setting message does.)
    const size_t afterBurst = handshakes();
    EXPECT_LE(afterBurst - before, 3u * 3u);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(handshakes(), afterBurst);
    EXPECT_NE(service->clientDisplaySize().size.width, uint32_t(1000 + kRounds - 1));
    time.clock->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(runMainLoopUntil([&] { return service->clientDisplaySize().size.width == uint32_t(1000 + kRounds - 1); }));
    EXPECT_LE(handshakes() - afterBurst, 3u);
    EXPECT_EQ(service->computeMode(), (kRounds - 1) % 4);
    EXPECT_EQ(service->dravelEngineVersion(), (kRounds - 1) % 3);
    EXPECT_EQ(service->clientDisplaySize().size.width, uint32_t(1000 + kRounds - 1));
    EXPECT_EQ(service->destColorGamut(), 1);
    // The tablet's start behind a waiting restart runs after it.
    deliver(4, {plistPayload(Dictionary{{"computeMode", Value(1)}})});
    deliver(2, {{}});
    EXPECT_FALSE(service->displayStream()->isActive());
    time.clock->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(runMainLoopUntil([&] { return service->displayStream()->isActive(); }));
    EXPECT_EQ(service->computeMode(), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    size_t settingLines = 0;
    for (size_t at = printed.find("QVVideoServiceClientSet"); at != std::string::npos;
         at = printed.find("QVVideoServiceClientSet", at + 1))
        ++settingLines;
    EXPECT_GE(settingLines, 1u);
    EXPECT_LE(settingLines, 5u);
}

TEST_F(VideoServiceFixture, AutostartDisabledLeavesTheServiceStopped) {
    service->start();
    service->setAutostartDisabled(true);
    deliver(0, {initPayload("{800, 600}", 1.0)});
    EXPECT_EQ(delegate->sizes.size(), 1u);
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(handshakes(), 1u);
}

TEST_F(VideoServiceFixture, MalformedTabletInputIsRefusedAndTheStreamGoesOn) {
    deliver(0, {initPayload("{1280, 800}", 2.0, 1)});
    deliver(2, {{}});
    ASSERT_TRUE(service->displayStream()->isActive());
    const size_t before = handshakes();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        uint8_t type;
        std::vector<uint8_t> payload;
    } cases[] = {
        {0, {0x13, 0x37, 0xff}},
        {0, {}},
        {3, plistPayload(Platform::Plist::Array{Value("{1, 1}")})},
        {0, plistPayload(Dictionary{{"scale", Value(2.0)}})},
        {3, initPayload("{nan, 800}", 2.0)},
        {0, initPayload("{1280, 800}", nan)},
        {0, initPayload("{-1280, 800}", 2.0)},
        {3, initPayload("{100000, 800}", 2.0)},
        {0, initPayload("{0, 0}", 2.0)},
        {0, initPayload("{1280, 800}", 0.0)},
        {3, initPayload("{1280, 800}", 1e9)},
        {4, plistPayload(Dictionary{{"computeMode", Value(-1)}})},
        {4, plistPayload(Dictionary{{"computeMode", Value(4)}})},
        {4, plistPayload(Dictionary{{"computeMode", Value("2")}})},
        {5, plistPayload(Dictionary{})},
    };
    for (const auto& c : cases) deliver(c.type, {c.payload});
    EXPECT_EQ(service->refusedMessageCount(), std::size(cases));
    // No stop, no delegate call, no start: capture and the session go on untouched.
    EXPECT_TRUE(service->isRunning());
    EXPECT_TRUE(service->displayStream()->isActive());
    EXPECT_EQ(handshakes(), before);
    EXPECT_EQ(delegate->sizes.size(), 1u);
    EXPECT_EQ(service->computeMode(), 0);
    EXPECT_EQ(service->clientDisplaySize().size.width, 1280u);
}

TEST_F(VideoServiceFixture, LostTilesAreBoundedByTheGrid) {
    lose({0x0305});  // stopped: logged and dropped
    EXPECT_EQ(service->droppedTileCount(), 0u);
    service->start();  // 1280 x 800 pixels: 20 x 13 tiles
    lose({0x0305, 0x10305, 0x0305});  // only the low 16 bits count; a waiting tile is queued once
    EXPECT_EQ(service->droppedTileCount(), 1u);
    lose({0x1400, 0x000d, 0xffff});  // column 20, row 13: outside
    EXPECT_EQ(service->droppedTileCount(), 1u);
    std::vector<uint32_t> flood(100000);
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = uint32_t(i * 2654435761u);
    lose(flood);
    EXPECT_LE(service->droppedTileCount(), 20u * 13u);
    EXPECT_TRUE(service->isRunning());
    service->stop();
    EXPECT_EQ(service->droppedTileCount(), 0u);
}

TEST_F(VideoServiceFixture, StatsReadTheLinkAndTheMeter) {
    QVNetworkQuality q;
    q.RTT = 0.02;
    q.lastRTT = 0.03;
    q.throughput = 5e6;
    q.lastThroughput = 4e6;
    driver->setQuality(q);
    const Dictionary stats = service->stats();
    EXPECT_EQ(stats.size(), 5u);
    EXPECT_EQ(*stats.at("rtt").doubleValue(), 0.02);
    EXPECT_EQ(*stats.at("lastRtt").doubleValue(), 0.03);
    EXPECT_EQ(*stats.at("measuredThroughput").doubleValue(), 5e6);
    EXPECT_EQ(*stats.at("measuredLastThroughput").doubleValue(), 4e6);
    EXPECT_TRUE(stats.at("meteredThroughput").isSinglePrecision());
    EXPECT_EQ(*stats.at("meteredThroughput").doubleValue(), double(float(service->meter().bytesPerSecond())));
}

TEST_F(VideoServiceFixture, RecordingGoesToTheDiagnosticsFolder) {
    service->startRecordingNetworkStats();
    auto recorder = service->rateControl()->recorder();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->filePath().parent_path().filename(), "diagnostics");
    service->stopRecordingNetworkStats();
    EXPECT_EQ(service->rateControl()->recorder(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(recorder->filePath()));
}

TEST_F(VideoServiceFixture, ConnectionReportsTheOpenCLDevices) {
    QVAnalytics::clearRecordedEvents();
    QVCLDevice devices[QVCLDeviceListCapacity] = {};
    int count = 0;
    ASSERT_EQ(QVCLDeviceList(devices, &count), 0);
    // The OpenCL CPU device (pocl, installed by the setup script) is always listed: a report of
    // nothing cannot pass.
    ASSERT_GE(count, 1);
    QVCLDevice online = {};
    const bool hasOnline = QVCLDeviceOnlineGPU(&online) == 0;

    service->didConnect();
    drainMain();
    size_t gpuInfo = 0, onlineInfo = 0;
    for (const auto& event : QVAnalytics::recordedEvents()) {
        if (event.name == "GpuInfo") {
            ASSERT_LT(gpuInfo, size_t(count));
            EXPECT_EQ(*event.attributes.at("model").string(), devices[gpuInfo].name);
            const std::string version = *event.attributes.at("version").string();
            EXPECT_TRUE(version.empty() || (!std::isspace(uint8_t(version.front())) && !std::isspace(uint8_t(version.back()))));
            EXPECT_NE(std::string(devices[gpuInfo].version).find(version), std::string::npos);
            ++gpuInfo;
        }
        onlineInfo += event.name == "OnlineGpuInfo" ? 1 : 0;
    }
    EXPECT_EQ(gpuInfo, size_t(count));
    EXPECT_EQ(onlineInfo, hasOnline ? 1u : 0u);

    // A disconnect stops the service on the main queue.
    service->start();
    service->didDisconnect();
    drainMain();
    EXPECT_FALSE(service->isRunning());
}

size_t logLinesEndingWith(const std::string& text) {
    size_t n = 0;
    for (const auto& line : QVCrashReporterLogLines()) n += line.ends_with(text) ? 1 : 0;
    return n;
}

// A storm of restarting messages for 10 s: the stream keeps restarting (coalesced, a few times a
// second) while the log gets a few lines a second; the first start says everything.
TEST_F(VideoServiceFixture, RestartStormLogsAFewLinesASecond) {
    VirtualTime time;
    QVCrashReporterLogClear();
    deliver(0, {initPayload("{1280, 800}", 2.0, 1)});
    deliver(2, {{}});
    for (const char* line : {"screenSize: {1280, 800}", "colorGamut: 1", "Forcing 1x", "ColorSync: 0",
                             "QVVideoServiceHandshake"})
        EXPECT_EQ(logLinesEndingWith(line), 1u) << line;

    const size_t before = handshakes();
    constexpr int kSeconds = 10;
    size_t lines = 0;
    size_t busiestSecond = 0;
    for (int second = 0; second < kSeconds; ++second) {
        QVCrashReporterLogClear();
        for (int step = 0; step < 10; ++step) {
            const int n = second * 10 + step;
            deliver(4, {plistPayload(Dictionary{{"computeMode", Value(n % 4)}})});
            deliver(5, {plistPayload(Dictionary{{"engineVersion", Value(n % 3)}})});
            deliver(3, {plistPayload(Dictionary{{"size", Value("{" + std::to_string(1000 + n % 7) + ", 700}")},
                                                {"scale", Value(1.0)}})});
            time.advance(std::chrono::milliseconds(100));
            drainMain();
        }
        const size_t now = QVCrashReporterLogLines().size();
        lines += now;
        busiestSecond = std::max(busiestSecond, now);
    }
    EXPECT_GE(handshakes() - before, size_t(kSeconds));
    EXPECT_LE(lines, size_t(3 * kSeconds));
    EXPECT_LE(busiestSecond, 12u);
}

// Colour matching needs the setting, a screen other than the display device's own and the
// platform's support; the decision is logged and reaches capture on every start.
TEST_F(VideoServiceFixture, ColorMatchingIsOffOnTheDisplayDevicesOwnScreen) {
    const struct {
        bool setting, deviceScreen, available;
        int expected;
    } cases[] = {
        {true, false, true, 1},
        {false, false, true, 0},
        {true, true, true, 0},
        {true, false, false, 0},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.setting) + std::to_string(c.deviceScreen) + std::to_string(c.available);
        Platform::Display::DisplayDescription display;
        display.name = "TEST-1";
        display.frame = Platform::makeRect(0, 0, 1440, 900);
        display.isMain = true;
        display.vendorNumber = c.deviceScreen ? JXDisplayCorvexCoVendorID : 0;
        backend->setDisplays({display});
        colorMatchingAvailable = c.available;
        makeService();
        service->setUseColorSync(c.setting);
        QVCrashReporterLogClear();
        service->start();
        ASSERT_TRUE(service->isRunning()) << name;
        EXPECT_EQ(logLinesEndingWith("ColorSync: " + std::to_string(c.expected)), 1u) << name;
        EXPECT_EQ(logLinesEndingWith("ColorSync: " + std::to_string(1 - c.expected)), 0u) << name;
        EXPECT_EQ(service->displayStream()->useColorSync(), c.expected == 1) << name;
    }

    // A screen without a profile is matched as sRGB, and that is said once.
    const std::string noProfile = "has no ICC profile: colour matching takes it as sRGB";
    colorMatchingAvailable = true;
    Platform::Display::DisplayDescription display;
    display.name = "TEST-NO-PROFILE";
    display.frame = Platform::makeRect(0, 0, 1440, 900);
    display.isMain = true;
    backend->setDisplays({display});
    selection = QVScreenSelection::zoom100SelectionForClientSizeScreen(Platform::Size{1280, 800},
                                                                     Platform::Screen::screens()[0]);
    makeService();
    QVCrashReporterLogClear();
    service->setUseColorSync(true);
    service->start();
    service->start();
    EXPECT_EQ(logLinesEndingWith(noProfile), 1u);
    display.iccProfile = Codec::ColorGamutTransform::displayP3ProfileData();
    backend->setDisplays({display});
    service->start();
    EXPECT_EQ(logLinesEndingWith(noProfile), 1u);
    EXPECT_EQ(Platform::Screen::screens()[0]->iccProfile(), display.iccProfile);
}

TEST_F(VideoServiceFixture, DestructionWhileCapturingReturns) {
    deliver(0, {initPayload("{1280, 800}", 2.0)});
    deliver(2, {{}});
    auto stream = factory->lastStream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->isRunning());
    ASSERT_TRUE(stream->pushSolidFrame(0x102030));
    const std::weak_ptr<QVVideoEncoderService> gone = service;
    const std::weak_ptr<Codec::Compressor> compressor = service->compressor();
    ASSERT_FALSE(compressor.expired());
    service.reset();
    // Destruction stops capture and lets go of the codec objects, frame in flight or not: nothing
    // of the service stays behind to receive the next frame.
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(stream->isRunning());
    EXPECT_FALSE(stream->pushSolidFrame(0x405060));
    EXPECT_TRUE(runMainLoopUntil([&] { return compressor.expired(); }));
}

}  // namespace

#include <Codec/QVVideoEncoderServiceBindings.h>
#include <RuntimeSystem_v2/XRGlobal.h>

namespace {

using namespace video_test;

TEST_F(VideoServiceFixture, GlobalVideoSettingsAreBoundBothWays) {
    auto video = XRGlobal::globalSystem()->video();
    video->computeMode()->setValue(0);
    video->manualRateControlMeteredThroughput()->setValue(3000);
    QVVideoEncoderServiceBindVideoSystem(*video, service);
    // Binding pushes every value at once: the rate control gets its mode, the meter its rate.
    EXPECT_EQ(service->useRetinaResolution(), video->useRetinaResolution()->value());
    EXPECT_EQ(service->manualRateControlMeteredThroughput(), 3000);
    EXPECT_EQ(service->meter().manualRateControlBytesPerSecond(), 3000000);
    EXPECT_NE(service->rateControl()->algorithm(), nullptr);

    video->dravelEngineVersion()->setValue(7);  // out of range: stored, capture gets 0
    ASSERT_TRUE(runMainLoopUntil([&] { return service->dravelEngineVersion() == 7; }));
    service->start();
    EXPECT_EQ(service->displayStream()->dravelEngineVersion(), 0);

    // The tablet's compute mode flows back into the tree.
    deliver(4, {plistPayload(Platform::Plist::Dictionary{{"computeMode", Platform::Plist::Value(2)}})});
    EXPECT_TRUE(runMainLoopUntil([&] { return video->computeMode()->value() == 2; }));
    video->dravelEngineVersion()->setValue(0);
    drainMain();
}

}  // namespace
