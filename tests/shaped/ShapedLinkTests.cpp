// The metered rate follows a shaped link. The video service streams noise from a fake 640 x 360
// screen to the test tablet in a process of its own (QVRuntimeTestTablet, its video client) over
// 127.0.0.1, both inside one user and network namespace ("unshare -rn": the inner run starts the
// tablet, so it shares the namespace), where a token bucket on the loopback link is stepped
// 16 -> 4 -> 16 Mbit/s. The Kalman-filter rate control must bring the meter below 4 Mbit/s within
// 3 s of the drop and, within 10 s of the restore, climb to half of 16 Mbit/s. Skipped where
// namespaces or tc are not allowed.
//
// With QV_SHAPED_OUTPUT=<folder> the run also leaves there the rate control's recording, a CSV of
// the samples, the statistics window's two graphs as PNG and snapshots of the tablet's picture
// (scripts/shaped-demo.sh).
#include <QVTestSupport/NamespacedVideoLink.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <DravelStatsUI/BandwidthFormatter.h>
#include <DravelStatsUI/QVStatsGraph.h>
#include <DravelStatsUI/QVStatsGraphLayer.h>
#include <DravelStatsUI/QVStatsImage.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/PixelBuffer.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Net/NetService.h>
#include <RateControl/QVRateControlRecorder.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Platform::Plist::Value;

constexpr const char* kInsideVariable = "QV_SHAPED_INSIDE";
constexpr int kNotAllowed = 77;  // exit status of the inner run when it cannot shape the link
// Exit status of an inner run whose source never put more on the fast link than the slow link
// carries: the drop could not congest anything, so the run shows nothing either way.
constexpr int kStarved = 78;
constexpr uint64_t kWidth = 640, kHeight = 360;
constexpr double kDropRate = 4e6 / 8;      // 4 Mbit/s in bytes per second
constexpr double kClimbRate = 16e6 / 8 / 2;  // half of 16 Mbit/s
// At most one frame pushed per period: capture holds a pushed frame a moment before the
// compressor shows busy.
constexpr auto kFramePeriod = std::chrono::milliseconds(2);

bool shapeLoopback(const char* rate, bool first) {
    return runProgram({"tc", "qdisc", first ? "add" : "change", "dev", "lo", "root", "tbf", "rate", rate, "burst", "64kb",
                "latency", "100ms"}) == 0;
}

TEST(ShapedLink, MeteredRateFollowsTheShapedLink) {
    if (runProgram({"unshare", "-rn", "true"}) != 0)
        GTEST_SKIP() << "user and network namespaces are not allowed here (unshare -rn failed)";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    // The rates are measured on a shared machine: a run that another process starved of the cores
    // gets one more chance, and the criteria must then hold within that one run.
    // A run starved so badly that its source could not even fill the slow link proves nothing
    // and does not count as one of the two.
    int status = -1, failed = 0;
    for (int attempt = 1; attempt <= 4 && failed < 2; ++attempt) {
        status = runProgram({"unshare", "-rn", self.string(), "--gtest_filter=ShapedLinkInside.*"},
                     {std::string(kInsideVariable) + "=1"});
        if (status == kNotAllowed) GTEST_SKIP() << "tc cannot shape the loopback link inside the namespace";
        if (status == 0) break;
        if (status != kStarved) ++failed;
        std::printf("run %d inside the namespace %s (its output is above)\n", attempt,
                    status == kStarved ? "could not load the link" : "failed");
    }
    if (status == kStarved)
        GTEST_SKIP() << "in no run did the source load the link beyond the slow rate: the machine is too busy";
    EXPECT_EQ(status, 0) << "two runs inside the namespace failed (their output is above)";
}

// Frames of noise over a slow gradient with a moving bar: every tile changes, and
// the tablet's snapshots show where the stream was.
class Source {
public:
    Source() : pixels_(kWidth * kHeight) {
        std::mt19937 random(11);
        noise_.resize(pixels_.size());
        for (auto& n : noise_) n = random() & 0x000F0F0Fu;
    }
    const uint8_t* frame(uint32_t k) {
        const uint32_t bar = (k * 8) % kWidth;
        for (uint64_t y = 0; y < kHeight; ++y)
            for (uint64_t x = 0; x < kWidth; ++x) {
                const uint64_t i = y * kWidth + x;
                const uint32_t g = uint32_t(x * 160 / kWidth);
                const uint32_t base = (x >= bar && x < bar + 48) ? 0xFFE0E0E0u : (0xFF000000u | g << 16 | 64 << 8 | (160 - g));
                pixels_[i] = base ^ noise_[(i + k * 7919) % noise_.size()];
            }
        return reinterpret_cast<const uint8_t*>(pixels_.data());
    }

private:
    std::vector<uint32_t> pixels_;
    std::vector<uint32_t> noise_;
};

struct Sample {
    double t;            // seconds since the start
    double linkMbit;     // the bucket's rate
    double metered;      // bytes per second
    QVNetworkQuality quality;
    double received;     // tiles the tablet took per second over the last sample
};

// The demo's files: graphs as the statistics window draws them, the samples, snapshots.
void writeDemo(const std::filesystem::path& folder, const std::vector<Sample>& samples) {
    std::ofstream csv(folder / "shaped-rate.csv");
    csv << "t,link_mbit,metered_Bps,rtt_s,last_rtt_s,throughput_Bps,last_throughput_Bps,received_tiles_per_s\n";
    std::vector<double> rtt, smoothedRtt, measured, smoothed, metered;
    for (const auto& s : samples) {
        csv << s.t << ',' << s.linkMbit << ',' << s.metered << ',' << s.quality.RTT << ',' << s.quality.lastRTT << ','
            << s.quality.throughput << ',' << s.quality.lastThroughput << ',' << s.received << '\n';
        rtt.push_back(s.quality.lastRTT * 1000);
        smoothedRtt.push_back(s.quality.RTT * 1000);
        measured.push_back(s.quality.lastThroughput);
        smoothed.push_back(s.quality.throughput);
        metered.push_back(s.metered);
    }
    const auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    QVStatsGraphLayer rttLayer(Platform::Size{900, 240}), meterLayer(Platform::Size{900, 240});
    char text[32];
    QVStatsDrawGraph(rtt, smoothedRtt, nullptr, &rttLayer, true,
                     [&](double v) { std::snprintf(text, sizeof text, "%.2f ms", v); return std::string(text); },
                     maxOf(rtt), 1.0);
    QVStatsDrawGraph(measured, smoothed, &metered, &meterLayer, false,
                     [](double v) { return bandwidthStringForBytecount((long long)v); }, maxOf(metered), 1.0);
    rttLayer.contents().writePng(folder / "graph-rtt.png");
    meterLayer.contents().writePng(folder / "graph-throughput.png");
    QVStatsGraphReleaseTextCaches();
}

// The tablet's snapshot (a binary PPM) as an image; an empty one when it cannot be read.
QVStatsImage readSnapshot(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    if (!in || magic != "P6" || width <= 0 || height <= 0 || width > 8192 || height > 8192 || depth != 255)
        return QVStatsImage(1, 1, {0});
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return QVStatsImage(width, height, std::move(pixels));
}

// Runs inside the namespace only (the outer test starts it there); registered only in that run,
// so test discovery never lists it.
class ShapedLinkInside : public NamespacedVideoTest {
public:
    ShapedLinkInside() : NamespacedVideoTest("SHAPED-1", double(kWidth), double(kHeight)) {}

    void TestBody() override;
};

void ShapedLinkInside::TestBody() {
    if (runProgram({"ip", "link", "set", "lo", "up"}) != 0 || !shapeLoopback("16mbit", true)) {
        std::fprintf(stderr, "tc or ip cannot change the loopback link here\n");
        std::fflush(stderr);
        std::_Exit(kNotAllowed);
    }
    const char* outputVariable = std::getenv("QV_SHAPED_OUTPUT");
    const std::filesystem::path output = outputVariable ? outputVariable : "";
    if (!output.empty()) std::filesystem::create_directories(output);

    ASSERT_TRUE(startStreaming("Shaped-link", [&output](QVVideoEncoderService& video) {
        video.setRateControlMode(0);  // the Kalman filter
        if (!output.empty()) video.rateControl()->setRecorder(std::make_shared<QVRateControlRecorder>(output));
    }, 20s));
    auto stream = streams->lastStream();
    const auto streamConfig = stream->config();
    ASSERT_EQ(streamConfig.outputWidth, kWidth);
    ASSERT_EQ(streamConfig.outputHeight, kHeight);

    // A greedy screen: a new frame whenever the compressor is idle, so the scheduler's budget
    // (0.7 of the rate a frame) is planned often enough to keep the meter's queue full and the
    // link loaded at the metered rate.
    std::vector<std::vector<uint8_t>> frames;
    {
        Source source;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint8_t* pixels = source.frame(k * 5);
            frames.emplace_back(pixels, pixels + kWidth * kHeight * 4);
        }
    }
    uint32_t pushed = 0;
    Clock::time_point lastPush;
    auto feed = [&] {
        auto compressor = service->compressor();
        if ((compressor && compressor->busy()) || Clock::now() - lastPush < kFramePeriod) return;
        lastPush = Clock::now();
        auto buffer = Platform::Display::PixelBuffer::create(kWidth, kHeight);
        if (!buffer) return;
        const auto& frame = frames[pushed % frames.size()];
        for (size_t y = 0; y < kHeight; ++y) std::memcpy(buffer->row(y), frame.data() + y * kWidth * 4, kWidth * 4);
        if (stream->pushFrame(std::move(buffer))) ++pushed;
    };
    auto tabletTiles = [&]() -> double {
        const auto answer = tablet->askValue(R"({"cmd":"video-status"})", 2s);
        const Value* tiles = answer ? answer->find("tiles") : nullptr;
        return tiles && tiles->int64Value() ? double(*tiles->int64Value()) : -1;
    };

    std::vector<Sample> samples;
    std::vector<std::pair<std::string, QVStatsImage>> snapshots;
    bool dropSeen = false, climbSeen = false;
    double lowest = 1e18, restored = 0;
    const auto start = Clock::now();
    double linkMbit = 16;
    double lastTiles = std::max(0.0, tabletTiles());
    auto sampleFor = [&](std::chrono::milliseconds span, const std::function<bool(double)>& until) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            const auto next = Clock::now() + 50ms;
            runMainLoopUntil([&] {
                feed();
                return Clock::now() >= next;
            }, 1s);
            const double tiles = tabletTiles();
            const double metered = double(service->meter().bytesPerSecond());
            samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), linkMbit, metered,
                               host->channelForNumber(6)->networkQuality(), tiles >= lastTiles ? (tiles - lastTiles) / 0.05 : 0});
            if (tiles >= 0) lastTiles = tiles;
            if (until && until(metered)) return true;
        }
        return false;
    };
    auto snapshot = [&](const char* name) {
        if (output.empty()) return;
        const auto path = config.path() / "snapshot.ppm";
        if (tabletAnswerIsOk(tablet->askValue(R"({"cmd":"video-snapshot","path":")" + path.string() + R"("})")))
            snapshots.emplace_back(name, readSnapshot(path));
    };

    sampleFor(6s, nullptr);  // the rate control learns the 16 Mbit/s link
    // What the link carried in the last two seconds before the drop must exceed the slow rate, or
    // the drop congests nothing and the run is no evidence.
    double carried = 0;
    for (const auto& sample : samples)
        if (sample.t >= samples.back().t - 2) carried = std::max(carried, sample.quality.throughput);
    if (carried < kDropRate * 1.25) {
        std::fprintf(stderr, "the link carried at most %.0f B/s before the drop: the source is starved\n", carried);
        std::fflush(stderr);
        std::_Exit(kStarved);
    }
    snapshot("tablet-16mbit.png");
    ASSERT_TRUE(shapeLoopback("4mbit", false));
    linkMbit = 4;
    dropSeen = sampleFor(3s, [&](double rate) { return rate < kDropRate; });
    sampleFor(3s, [&](double rate) {
        lowest = std::min(lowest, rate);
        return false;
    });
    snapshot("tablet-4mbit.png");
    ASSERT_TRUE(shapeLoopback("16mbit", false));
    linkMbit = 16;
    // The climb: half of the restored link's rate within 10 s.
    restored = double(service->meter().bytesPerSecond());
    climbSeen = sampleFor(10s, [&](double rate) { return rate >= kClimbRate; });
    sampleFor(1s, nullptr);
    snapshot("tablet-restored.png");

    if (!output.empty()) {
        auto recorder = service->rateControl()->recorder();
        service->rateControl()->setRecorder(nullptr);
        if (recorder) recorder->flush();
        writeDemo(output, samples);
        for (const auto& [name, image] : snapshots) image.writePng(output / name);
    }
    // On failure, the trace every quarter second: time, link, metered and measured rates, RTT, tiles taken.
    std::string trace;
    for (size_t i = 0; i < samples.size(); i += 5) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%.2f s %g Mbit/s: metered %.0f B/s, measured %.0f B/s, rtt %.1f ms, tablet %.0f tiles/s\n",
                      samples[i].t, samples[i].linkMbit, samples[i].metered, samples[i].quality.throughput,
                      samples[i].quality.RTT * 1000, samples[i].received);
        trace += line;
    }
    EXPECT_GT(pushed, 10u);
    EXPECT_TRUE(dropSeen) << "the metered rate stayed at or above 4 Mbit/s for 3 s after the drop\n" << trace;
    EXPECT_TRUE(climbSeen) << "the metered rate did not reach " << kClimbRate << " B/s within 10 s of the restore (lowest "
                           << lowest << " B/s during the drop, " << restored << " B/s at the restore)\n" << trace;
}

const bool insideRegistered =
    std::getenv(kInsideVariable) &&
    (::testing::RegisterTest("ShapedLinkInside", "StepsTheBucket", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new ShapedLinkInside; }),
     true);

}  // namespace
