#pragma once
// The fixture of the display product's end-to-end tests: the real program "Nexel View" on a
// private Xvfb (no window manager, no compositor) with its folders of its own, a test tablet
// (QVRuntimeTestTablet) of the same product allowed in the pairing alert, and a connection of
// the test's own to the server. Include after GoogleTest (Xlib's macros break its headers).
#include "ProgramEndToEndTest.h"

#include <CorvexKit/QVConnectivityIdentity.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DisplayProductTest : public ProgramEndToEndTest {
protected:
    // The display product's network port (no port offset in its bundle identifier).
    static constexpr uint16_t kPort =
        QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;

    // Starts the server with the screen geometry ("WxHxD"), lets arrange set its monitors up,
    // then starts the program and waits until its port accepts.
    void startProgram(const std::string& geometry, const std::function<void(const std::string& display)>& arrange = {}) {
        startServer(geometry, kPort);
        if (IsSkipped() || HasFatalFailure()) return;
        if (arrange) {
            arrange(display);
            if (HasFatalFailure()) return;
        }
        auto environment = programEnvironment(display, home.path());
        recordEarlierLaunch(home.path(), "com.nexelview.nexelview.mac");
        ASSERT_NO_FATAL_FAILURE(launchProgram(environment));
        ASSERT_NO_FATAL_FAILURE(waitForBoot(kPort));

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
        if (painter) XCloseDisplay(painter);
        painter = nullptr;
        ProgramEndToEndTest::TearDown();
    }

    // Starts the tablet and allows it in the pairing alert (which inspect may look at first).
    void connectTablet(const std::function<void(const FoundWindow& alert)>& inspect = {}) {
        tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
        ASSERT_NO_FATAL_FAILURE(allowPairing(
            [&](int x, int y) {
                ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
                ASSERT_TRUE(xdotool(display, {"click", "1"}));
            },
            inspect));
        ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    }

    // Asks the tablet's video client for the stream at size ("{w, h}") and scale and starts it
    // once the program answered the handshake.
    void startVideo(const std::string& size, int scale = 1) {
        ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-init","size":")" + size + R"(","scale":)" + std::to_string(scale) +
                                     R"(,"colorGamut":0})"));
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                const auto status = tablet->askValue(R"({"cmd":"video-status"})");
                const Platform::Plist::Value* handshakes = status ? status->find("handshakes") : nullptr;
                return handshakes && handshakes->int64Value().value_or(0) >= 1;
            },
            kLimit))
            << tablet->all();
        ASSERT_TRUE(tablet->askValue(R"({"cmd":"video-start"})"));
    }

#ifdef JX_INJECT_PATH
    // jx-inject on the test's server; its exit status, its output in scratch/inject.txt.
    int inject(const std::vector<std::string>& args) {
        std::vector<std::string> arguments{JX_INJECT_PATH, "-display", display};
        arguments.insert(arguments.end(), args.begin(), args.end());
        return runProgram(std::move(arguments), scratch.path() / "inject.txt");
    }
    // jx-inject's status line for key ("display": "off" or "{{x, y}, {w, h}} scale s").
    std::string status(const std::string& key) {
        if (inject({"status"}) != 0) return "(jx-inject failed)";
        std::ifstream in(scratch.path() / "inject.txt");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        return "(no " + key + ")";
    }
#endif

    // A new path for a reference picture.
    std::filesystem::path nextReferencePath() { return scratch.path() / ("screen-" + std::to_string(++references) + ".ppm"); }

    ::Display* painter = nullptr;
    int references = 0;
};
