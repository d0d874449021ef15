// The screen stream over a lossy link: the video service streams a fake 320 x 200 screen to the
// test tablet in a process of its own (QVRuntimeTestTablet, its video client) over 127.0.0.1,
// both inside one user and network namespace ("unshare -rn": the inner run starts the tablet, so
// it shares the namespace), where nftables drops a random share of UDP datagrams (0, 3 and 10 %
// on arrival, 3 % on the way out, where the sender's system call fails).
// The screen changes for a while and then stands still: every lost tile must be sent again or
// refined, until the tablet holds every tile at the best state and its picture matches the
// screen. Each inner run prints how long that took after the last change. Skipped where
// namespaces or nftables are not allowed.
#include <QVTestSupport/NamespacedVideoLink.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/PixelBuffer.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Net/NetService.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Platform::Plist::Value;

constexpr const char* kInsideVariable = "QV_LOSS_INSIDE";
constexpr const char* kPercentVariable = "QV_LOSS_PERCENT";
constexpr const char* kHookVariable = "QV_LOSS_HOOK";
constexpr int kNotAllowed = 77;  // exit status of the inner run when it cannot drop datagrams
constexpr int kWidth = 320, kHeight = 200;
constexpr size_t kTiles = 5 * 4;
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;
// Generous for a loaded machine under the sanitizers; the waits end as soon as the state is seen.
constexpr auto kLimit = 60s;

// Drops percent % of the UDP datagrams arriving at any socket of the namespace (both directions
// of the loopback link pass the input hook once), as a lossy network drops them. With hook
// "output" they are dropped on the way out instead, as a local firewall does: the sender's system
// call fails (EPERM), and the sender must take that as a lost datagram, not a broken lane.
bool dropDatagrams(int percent, const std::string& hook) {
    if (percent == 0) return true;
    return runProgram({"nft", "add", "table", "inet", "qvloss"}) == 0 &&
           runProgram({"nft", "add", "chain", "inet", "qvloss", "lossy", "{ type filter hook " + hook + " priority 0; }"}) == 0 &&
           runProgram({"nft", "add", "rule", "inet", "qvloss", "lossy", "meta", "l4proto", "udp", "numgen", "random", "mod",
                "100", "<", std::to_string(percent), "counter", "drop"}) == 0;
}

TEST(VideoLoss, PictureConvergesUnderRandomDatagramLoss) {
    if (runProgram({"unshare", "-rn", "true"}) != 0)
        GTEST_SKIP() << "user and network namespaces are not allowed here (unshare -rn failed)";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    const struct {
        int percent;
        const char* hook;
    } runs[] = {{0, "input"}, {3, "input"}, {10, "input"}, {3, "output"}};
    for (const auto& r : runs) {
        const int status = runProgram({"unshare", "-rn", self.string(), "--gtest_filter=VideoLossInside.*"},
                                      {std::string(kInsideVariable) + "=1",
                                       std::string(kPercentVariable) + "=" + std::to_string(r.percent),
                                       std::string(kHookVariable) + "=" + r.hook});
        if (status == kNotAllowed) GTEST_SKIP() << "nftables cannot drop datagrams inside the namespace";
        EXPECT_EQ(status, 0) << "the run at " << r.percent << " % loss (" << r.hook << ") failed (its output is above)";
    }
}

// A smooth, detailed picture (0x00RRGGBB) that moves with seed.
uint32_t pattern(int x, int y, int seed) {
    auto channel = [](double v) { return uint32_t(std::lround(127.5 + 110 * std::sin(v))); };
    return channel(x / 9.0 + seed * 0.3) << 16 | channel(y / 7.0 + seed * 0.2) << 8 | channel((x + y) / 13.0);
}

// Runs inside the namespace only (the outer test starts it there); registered only in that run,
// so test discovery never lists it.
class VideoLossInside : public NamespacedVideoTest {
public:
    VideoLossInside() : NamespacedVideoTest("LOSSY-1", kWidth, kHeight) {}

    void TestBody() override;

    std::vector<int64_t> states() { return tabletVideoStates(*tablet); }
    double psnr(const std::string& referencePath) { return tabletVideoPsnr(*tablet, referencePath); }
    bool converged(const std::string& referencePath) {
        const auto s = states();
        if (s.size() != kTiles) return false;
        for (int64_t state : s)
            if (state != 0) return false;
        return psnr(referencePath) >= kStateZeroFloor;
    }
    std::string describe(const std::string& referencePath) {
        std::string text = "states";
        for (int64_t value : states()) text += " " + std::to_string(value);
        const auto line = tablet->ask(R"({"cmd":"video-status"})");
        return text + ", PSNR " + std::to_string(psnr(referencePath)) + ", status " + line.value_or("none");
    }

    TempFolder scratch;
};

void VideoLossInside::TestBody() {
    const char* percentText = std::getenv(kPercentVariable);
    const int percent = percentText ? std::atoi(percentText) : 0;
    const char* hookText = std::getenv(kHookVariable);
    const std::string hook = hookText && std::string(hookText) == "output" ? "output" : "input";
    if (runProgram({"ip", "link", "set", "lo", "up"}) != 0 || !dropDatagrams(percent, hook)) {
        std::fprintf(stderr, "ip or nft cannot change the loopback link here\n");
        std::fflush(stderr);
        std::_Exit(kNotAllowed);
    }

    ASSERT_TRUE(startStreaming("Lossy-link", [](QVVideoEncoderService& video) {
        // A fixed rate that cannot send a changed picture at the best quality at once, so the
        // picture converges only through refinement as well as resends.
        video.setRateControlMode(3);
        video.setManualRateControlMeteredThroughput(600);
    }, kLimit));
    auto stream = streams->lastStream();

    // The screen changes: a new picture each time the compressor is free, 40 times over.
    std::vector<uint32_t> screen(size_t(kWidth) * kHeight);
    auto push = [&](int seed) {
        auto buffer = Platform::Display::PixelBuffer::create(kWidth, kHeight);
        if (!buffer) return false;
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(buffer->row(size_t(y)));
            for (int x = 0; x < kWidth; ++x) row[x] = screen[size_t(y) * kWidth + size_t(x)] = pattern(x, y, seed);
        }
        return stream->pushFrame(std::move(buffer));
    };
    int pushed = 0;
    for (int seed = 1; seed <= 40;) {
        const auto compressor = service->compressor();
        if (!(compressor && compressor->busy()) && push(seed)) {
            ++seed;
            ++pushed;
        }
        runMainLoopUntil([] { return false; }, 15ms);
    }
    const auto lastChange = Clock::now();

    // ...then stands still: every tile must reach the best state and the picture the screen.
    const auto reference = scratch.path() / "reference.ppm";
    {
        std::ofstream out(reference, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (uint32_t p : screen) {
            const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
            out.write(rgb, 3);
        }
    }
    bool done = false;
    while (!done && Clock::now() - lastChange < kLimit) {
        done = converged(reference.string());
        if (!done) runMainLoopUntil([] { return false; }, 20ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - lastChange).count();
    const auto line = tablet->ask(R"({"cmd":"video-status"})");
    std::printf("%d %% datagram loss (%s): %d frames pushed, converged %s %.2f s after the last change; tablet %s\n",
                percent, hook.c_str(), pushed, done ? "in" : "not within", seconds, line.value_or("silent").c_str());
    std::fflush(stdout);
    if (percent > 0) runProgram({"nft", "list", "chain", "inet", "qvloss", "lossy"});  // the drop count
    EXPECT_EQ(pushed, 40);
    EXPECT_TRUE(done) << describe(reference.string());
}

const bool insideRegistered =
    std::getenv(kInsideVariable) &&
    (::testing::RegisterTest("VideoLossInside", "ConvergesAfterTheLastChange", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new VideoLossInside; }),
     true);

}  // namespace
