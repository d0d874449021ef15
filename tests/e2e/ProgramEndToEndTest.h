#pragma once
// The base fixture of the whole-program tests: a private Xvfb (no window manager, no compositor),
// the program "Nexel View" on it with folders of its own and its output in a log, and the
// folders of a test tablet. The test's executable defines QV_NEXEL_VIEW (the program's path).
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <Platform/Display/XvfbServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProgramEndToEndTest : public ::testing::Test {
protected:
    // Generous for a 2-core machine under the sanitizers; every wait ends as soon as its state is seen.
    static constexpr auto kLimit = std::chrono::seconds(90);

    // Starts the private server with the screen geometry ("WxHxD"). The test is skipped when
    // Xvfb is missing or another copy of the program holds port (the one started here could not
    // listen): the caller returns when IsSkipped() or HasFatalFailure().
    void startServer(const std::string& geometry, uint16_t port) {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
        if (loopbackPortAccepts(port)) GTEST_SKIP() << "another copy of the program holds port " << port;
        xvfb = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), geometry.c_str());
        display = xvfb->displayName();
        ASSERT_FALSE(display.empty());
    }
    // Starts the program on the server with the environment (programEnvironment()'s, with any
    // additions), its output in log.
    void launchProgram(const std::vector<std::string>& environment) {
        program = std::make_unique<ProgramProcess>(std::vector<std::string>{QV_NEXEL_VIEW, "-computeMode", "metal", "-logToStdout"},
                                                   environment, log);
        ASSERT_TRUE(program->started());
    }
    // Waits until the program listens on port (it booted); a failure when it ended first.
    void waitForBoot(uint16_t port) {
        ASSERT_TRUE(runMainLoopUntil([&] { return loopbackPortAccepts(port) || program->exited(); }, kLimit)) << programLog();
        ASSERT_FALSE(program->exited()) << programLog();
    }

    void TearDown() override {
        tablet.reset();
        unsetenv("QV_MAIN_BUNDLE");
        program.reset();
        xvfb.reset();
    }

    std::string programLog() const { return fileText(log); }
    bool programLogged(const std::string& text) const { return programLog().find(text) != std::string::npos; }
    // Waits until the program's log holds text: a line can reach the file after what it tells of
    // (a window shown, a port listening) is seen here.
    bool programLogs(const std::string& text) { return runMainLoopUntil([&] { return programLogged(text); }, kLimit); }

    // Answers the program's pairing alert with Allow, the rightmost button of its bottom row
    // (inside its margins), through click (root pixels). The alert is clicked again while it stays
    // up: found while the program still places or readies it, a click can miss. inspect, when
    // given, looks at the alert first.
    void allowPairing(const std::function<void(int x, int y)>& click,
                      const std::function<void(const FoundWindow& alert)>& inspect = {}) {
        const std::string name = "Allow .* to connect";
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<FoundWindow> alert;
            ASSERT_TRUE(runMainLoopUntil([&] { return (alert = findWindow(display, name)).has_value(); }, kLimit))
                << programLog();
            if (inspect && attempt == 0) {
                ASSERT_NO_FATAL_FAILURE(inspect(*alert));
            }
            // The onboarding window may come forward after the alert (activation): the alert on top first.
            ASSERT_TRUE(xdotool(display, {"windowraise", alert->id}));
            ASSERT_NO_FATAL_FAILURE(click(alert->x + alert->width - 45, alert->y + alert->height - 28));
            // Answered, that alert goes (another may come for another attempt of the tablet's).
            if (runMainLoopUntil([&] {
                    const auto now = findWindow(display, name);
                    return !now || now->id != alert->id;
                }, std::chrono::seconds(10)))
                return;
        }
        FAIL() << "the pairing alert stayed up through three clicks on Allow\n" << programLog();
    }

    std::unique_ptr<Platform::Testing::XvfbServer> xvfb;
    std::string display;
    TempFolder home, scratch, tabletBundle, tabletConfig;
    std::filesystem::path log = scratch.path() / "program.log";
    std::unique_ptr<ProgramProcess> program;
    std::unique_ptr<TabletProcess> tablet;
};
