// The program "Nexel View" end to end: the real program on a private Xvfb (no window manager, no
// compositor) with a test tablet (QVRuntimeTestTablet) of the same product. The pairing alert
// names the tablet, a click on Allow lets it connect, a picture drawn on the screen reaches the
// tablet's decoded frame, and Quit from the menu-bar window shuts the program down cleanly.
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVSocket.h>
#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

constexpr int kWidth = 640, kHeight = 400;
// The worst PSNR of the best quality state over the codec's own test pictures.
constexpr double kStateZeroFloor = 36.0;
// Generous for a 2-core machine under the sanitizers; every wait ends as soon as its state is seen.
constexpr auto kLimit = 90s;
// The display product's network port (no port offset in its bundle identifier).
constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;

// A smooth, detailed picture (0x00RRGGBB).
uint32_t pattern(int x, int y) {
    auto channel = [](double v) { return uint32_t(std::lround(127.5 + 110 * std::sin(v))); };
    return channel(x / 9.0 + 1) << 16 | channel(y / 7.0 + 0.5) << 8 | channel((x + y) / 13.0);
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
        if (loopbackPortAccepts(kPort)) GTEST_SKIP() << "another copy of the program holds port " << kPort;
        const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        xvfb = std::make_unique<Platform::Testing::XvfbServer>(20s, geometry.c_str());
        display = xvfb->displayName();
        ASSERT_FALSE(display.empty());
        auto environment = programEnvironment(display, home.path());
        recordEarlierLaunch(home.path(), "com.nexelview.nexelview.mac");
        program = std::make_unique<ProgramProcess>(std::vector<std::string>{QV_NEXEL_VIEW, "-computeMode", "metal"},
                                                   environment, log);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(runMainLoopUntil([&] { return loopbackPortAccepts(kPort) || program->exited(); }, kLimit)) << programLog();
        ASSERT_FALSE(program->exited()) << programLog();

        // The tablet is of the same product: a bundle of the display product's tablet identity.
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
    bool programLogged(const std::string& text) const { return programLog().find(text) != std::string::npos; }

    // Covers the screen with a window of our own showing the pattern; stays on top of the
    // program's windows (override-redirect, raised last).
    void drawPattern() {
        const int screen = DefaultScreen(painter);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window = XCreateWindow(painter, RootWindow(painter, screen), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(painter, window);
        XSync(painter, False);
        std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + size_t(x)] = pattern(x, y);
        XImage* image = XCreateImage(painter, DefaultVisual(painter, screen), unsigned(DefaultDepth(painter, screen)),
                                     ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
        ASSERT_TRUE(image);
        XPutImage(painter, window, DefaultGC(painter, screen), image, 0, 0, 0, 0, kWidth, kHeight);
        XSync(painter, False);
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
    }

    // The screen as it is now, as a binary PPM for the tablet to compare its picture with.
    std::string screenReference() {
        const auto path = scratch.path() / ("screen-" + std::to_string(++references) + ".ppm");
        XImage* image = XGetImage(painter, DefaultRootWindow(painter), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return {};
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
                out.write(rgb, 3);
            }
        }
        XDestroyImage(image);
        return path.string();
    }

    double psnr(const std::string& reference) {
        const auto answer = tablet->askValue(R"({"cmd":"video-psnr","reference":")" + reference + "\"}");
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
    ::Window window = 0;
    int references = 0;
};

TEST_F(AppEndToEnd, PairsWithAllowStreamsTheScreenAndQuitsFromTheMenu) {
    // The pairing alert names the tablet.
    tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
    const std::string name = QVHostName().value_or("");
    ASSERT_FALSE(name.empty());
    std::optional<FoundWindow> alert;
    ASSERT_TRUE(runMainLoopUntil([&] { return (alert = findWindow(display, "Allow .* to connect")).has_value(); }, kLimit))
        << programLog();
    const auto title = xdotool(display, {"getwindowname", alert->id});
    ASSERT_TRUE(title);
    EXPECT_NE(title->find(name), std::string::npos) << *title;

    // The onboarding window may come forward after the alert (activation): the alert on top first.
    ASSERT_TRUE(xdotool(display, {"windowraise", alert->id}));
    // Allow is the rightmost button of the bottom row, inside the alert's margins.
    ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(alert->x + alert->width - 45),
                                  std::to_string(alert->y + alert->height - 28)}));
    ASSERT_TRUE(xdotool(display, {"click", "1"}));
    ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("buttonIndex: 0"); }, kLimit)) << programLog();

    // The pointer out of the picture's way, then the pattern on top of everything.
    ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(kWidth - 1), std::to_string(kHeight - 1)}));
    drawPattern();
    const std::string size = "{" + std::to_string(kWidth) + ", " + std::to_string(kHeight) + "}";
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-init","size":")" + size + R"(","scale":1,"colorGamut":0})"));
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const auto status = tablet->askValue(R"({"cmd":"video-status"})");
            const Value* handshakes = status ? status->find("handshakes") : nullptr;
            return handshakes && handshakes->int64Value().value_or(0) >= 1;
        },
        kLimit))
        << tablet->all();
    ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-start"})"));
    std::string reference;
    double best = -1;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            reference = screenReference();
            best = std::max(best, psnr(reference));
            return best >= kStateZeroFloor;
        },
        kLimit))
        << "best PSNR " << best << "\n" << tablet->all();

    // Quit from the menu-bar window (no tray host runs): its first menu, then its last item.
    XDestroyWindow(painter, window);
    XSync(painter, False);
    std::optional<FoundWindow> menuWindow;
    ASSERT_TRUE(runMainLoopUntil([&] { return (menuWindow = findWindow(display, "^Nexel View$")).has_value(); }, kLimit));
    const auto visibleWindows = [&] {
        const auto ids = xdotool(display, {"search", "--onlyvisible", "--pid", std::to_string(program->pid())});
        return ids ? std::count(ids->begin(), ids->end(), '\n') : 0;
    };
    // The onboarding window (the Plug stage: no device here) covers this small screen: out of the
    // menu's way.
    if (const auto onboarding = findWindow(display, "^Onboarding$"))
        ASSERT_TRUE(xdotool(display, {"windowunmap", "--sync", onboarding->id}));
    const auto before = visibleWindows();
    ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(menuWindow->x + 20),
                                  std::to_string(menuWindow->y + 10)}));
    ASSERT_TRUE(xdotool(display, {"click", "1"}));
    // The menu is open once its popup window shows; Up from no item selects the last one.
    ASSERT_TRUE(runMainLoopUntil([&] { return visibleWindows() > before; }, kLimit)) << programLog();
    ASSERT_TRUE(xdotool(display, {"key", "Up", "Return"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return programLogged("Shutting down..."); }, kLimit)) << programLog();
    ASSERT_TRUE(runMainLoopUntil([&] { return program->exited(); }, kLimit)) << programLog();
    const std::string text = programLog();
    const auto down = text.find("Shutting down...");
    const auto bye = text.find("Shut down. Bye!");
    ASSERT_NE(down, std::string::npos);
    ASSERT_NE(bye, std::string::npos) << text;
    EXPECT_LT(down, bye);
    ASSERT_TRUE(program->status());
    EXPECT_TRUE(WIFEXITED(*program->status())) << text;
    EXPECT_EQ(WEXITSTATUS(*program->status()), 0) << text;
}

}  // namespace
