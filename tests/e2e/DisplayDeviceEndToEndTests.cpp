// The display product end to end: the real program "Nexel View" on a private Xvfb with a test
// tablet (QVRuntimeTestTablet) of the same product and the device injected with jx-inject. A plug
// and the tablet's init at 1366 x 1024 bring the virtual display up at that size, the selection
// goes fullscreen on it and the tablet decodes what it shows; the arrangement "right" moves it,
// and the unplug takes it away.
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVConnectivityIdentity.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <Platform/Display/XvfbMonitors.h>

#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

constexpr auto kLimit = 90s;
constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;
// The desktop's own screen; the virtual display comes up right of it.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kTabletWidth = 1366, kTabletHeight = 1024;
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;

uint32_t pattern(int x, int y) {
    auto channel = [](double v) { return uint32_t(std::lround(127.5 + 110 * std::sin(v))); };
    return channel(x / 9.0 + 1) << 16 | channel(y / 7.0 + 0.5) << 8 | channel((x + y) / 13.0);
}

class DisplayDeviceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
        if (loopbackPortAccepts(kPort)) GTEST_SKIP() << "another copy of the program holds port " << kPort;
        xvfb = std::make_unique<Platform::Testing::XvfbServer>(20s, "6400x2400x24");
        display = xvfb->displayName();
        ASSERT_FALSE(display.empty());
        ASSERT_TRUE(Platform::Testing::setPrimaryMonitorOnFirstOutput(display, "FIRST",
                                                                      Platform::makeRect(0, 0, kScreenWidth, kScreenHeight)));
        program = std::make_unique<ProgramProcess>(std::vector<std::string>{QV_NEXEL_VIEW, "-computeMode", "metal"},
                                                   programEnvironment(display, home.path()), log);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(runMainLoopUntil([&] { return loopbackPortAccepts(kPort) || program->exited(); }, kLimit)) << programLog();
        ASSERT_FALSE(program->exited()) << programLog();
        std::filesystem::create_directories(tabletBundle.path() / "Tablet.bundle");
        std::ofstream(tabletBundle.path() / "Tablet.bundle" / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
            << "<key>CFBundleIdentifier</key><string>com.nexelview.nexelview.ios</string></dict></plist>";
        setenv("QV_MAIN_BUNDLE", (tabletBundle.path() / "Tablet.bundle").c_str(), 1);
        painter = XOpenDisplay(display.c_str());
        ASSERT_NE(painter, nullptr);
    }
    void TearDown() override {
        tablet.reset();
        unsetenv("QV_MAIN_BUNDLE");
        if (painter) XCloseDisplay(painter);
        program.reset();
        xvfb.reset();
    }

    std::string programLog() const { return fileText(log); }
    int inject(const std::vector<std::string>& args) {
        std::vector<std::string> arguments{JX_INJECT_PATH, "-display", display};
        arguments.insert(arguments.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        ProgramProcess tool(std::move(arguments), std::move(environment), scratch.path() / "inject.txt");
        while (!tool.exited()) std::this_thread::sleep_for(2ms);
        return tool.status() && WIFEXITED(*tool.status()) ? WEXITSTATUS(*tool.status()) : -1;
    }
    // jx-inject's status line for key ("display": "off" or "{{x, y}, {w, h}} scale s").
    std::string status(const std::string& key) {
        if (inject({"status"}) != 0) return "(jx-inject failed)";
        std::ifstream in(scratch.path() / "inject.txt");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        return "(no " + key + ")";
    }
    void connectTablet() {
        tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
        std::optional<FoundWindow> alert;
        ASSERT_TRUE(runMainLoopUntil([&] { return (alert = findWindow(display, "Allow .* to connect")).has_value(); }, kLimit))
            << programLog();
        // Allow is the rightmost button of the bottom row, inside the alert's margins.
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(alert->x + alert->width - 45),
                                      std::to_string(alert->y + alert->height - 28)}));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
        ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    }
    // Connects the tablet, plugs the device and sends the tablet's init; the display comes up.
    void plugAndInit() {
        connectTablet();
        ASSERT_EQ(inject({"plug", "2"}), 0);
        ASSERT_TRUE(sendNexel(1, R"({"size":)" + size + R"(,"scale":2.0})"));
        ASSERT_TRUE(runMainLoopUntil([&] { return status("display") == placed; }, kLimit)) << status("display") << programLog();
    }
    bool sendNexel(int type, const std::string& plist) {
        return tablet->askValue(R"({"cmd":"raw","channel":14,"type":)" + std::to_string(type) + R"(,"plist":)" + plist + "}")
            .has_value();
    }
    // Covers rect with a window of our own showing the pattern.
    void drawPattern(int x0, int y0, int width, int height) {
        const int screen = DefaultScreen(painter);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(painter, RootWindow(painter, screen), x0, y0, unsigned(width), unsigned(height), 0,
                                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(painter, window);
        XSync(painter, False);
        std::vector<uint32_t> pixels(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = pattern(x, y);
        XImage* image = XCreateImage(painter, DefaultVisual(painter, screen), unsigned(DefaultDepth(painter, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), unsigned(width), unsigned(height), 32, width * 4);
        ASSERT_TRUE(image);
        XPutImage(painter, window, DefaultGC(painter, screen), image, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XSync(painter, False);
        image->data = nullptr;
        XDestroyImage(image);
    }
    // The root's rectangle as a binary PPM, for the tablet to compare its picture with.
    std::string reference(int x0, int y0, int width, int height) {
        const auto path = scratch.path() / ("screen-" + std::to_string(++references) + ".ppm");
        XImage* image = XGetImage(painter, DefaultRootWindow(painter), x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return {};
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
                out.write(rgb, 3);
            }
        XDestroyImage(image);
        return path.string();
    }
    double psnr(const std::string& referencePath) {
        const auto answer = tablet->askValue(R"({"cmd":"video-psnr","reference":")" + referencePath + "\"}");
        const Value* value = answer ? answer->find("psnr") : nullptr;
        return value && value->doubleValue() ? *value->doubleValue() : -1;
    }

    std::unique_ptr<Platform::Testing::XvfbServer> xvfb;
    std::string display;
    TempFolder home, scratch, tabletBundle, tabletConfig;
    std::filesystem::path log = scratch.path() / "program.log";
    std::unique_ptr<ProgramProcess> program;
    std::unique_ptr<TabletProcess> tablet;
    ::Display* painter = nullptr;
    int references = 0;
    const std::string size = "\"{" + std::to_string(kTabletWidth) + ", " + std::to_string(kTabletHeight) + "}\"";
    const std::string placed = "{{" + std::to_string(kScreenWidth) + ", 0}, {1366, 1024}} scale 1";
};

TEST_F(DisplayDeviceEndToEnd, PlugAndInitBringTheDisplayUpStreamedArrangedAndUnplugged) {
    plugAndInit();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLog().find("Move Wicket to Nexel View Success") != std::string::npos; }, kLimit))
        << programLog();

    // What the virtual display shows reaches the tablet.
    drawPattern(kScreenWidth, 0, kTabletWidth, kTabletHeight);
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-init","size":)" + size + R"(,"scale":1,"colorGamut":0})"));
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const auto answer = tablet->askValue(R"({"cmd":"video-status"})");
            const Value* handshakes = answer ? answer->find("handshakes") : nullptr;
            return handshakes && handshakes->int64Value().value_or(0) >= 1;
        },
        kLimit))
        << tablet->all();
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-start"})"));
    double best = -1;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            best = std::max(best, psnr(reference(kScreenWidth, 0, kTabletWidth, kTabletHeight)));
            return best >= kStateZeroFloor;
        },
        kLimit))
        << "best PSNR " << best << "\n" << tablet->all();

    // "Right", centred on the desktop's screen.
    ASSERT_TRUE(sendNexel(3, R"({"direction":1,"alignment":0})"));
    const std::string moved = "{{" + std::to_string(kScreenWidth) + ", " + std::to_string((kScreenHeight - kTabletHeight) / 2) +
                              "}, {1366, 1024}} scale 1";
    EXPECT_TRUE(runMainLoopUntil([&] { return status("display") == moved; }, kLimit)) << status("display") << programLog();

    ASSERT_EQ(inject({"unplug"}), 0);
    EXPECT_TRUE(runMainLoopUntil([&] { return status("display") == "off"; }, kLimit)) << status("display") << programLog();
}

TEST_F(DisplayDeviceEndToEnd, QuittingTurnsTheDisplayOff) {
    plugAndInit();
    program->signal(SIGTERM);
    ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
    EXPECT_EQ(status("display"), "off") << programLog();
    EXPECT_EQ(status("plugged"), "yes");
}

}  // namespace
