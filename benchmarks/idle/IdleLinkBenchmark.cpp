// A paired, idle connection: the program "Nexel View" on a private Xvfb (no window manager) with
// the runtime test tablet (QVRuntimeTestTablet) of the display product, as the end-to-end fixture
// pairs it (Allow clicked in the pairing alert), then both left alone:
//   PairedIdle   over a 20 s window after the link settled: each side's share of one core
//                (program_core_pct, tablet_core_pct; utime + stime), the lines the program wrote
//                to its log files and to its output (log_lines_per_s, output_lines_per_s) and the
//                runtime messages the tablet sent and handled (runtime_messages_per_s)
// Target: under 0.2 % of a core on each side, no log line and no runtime message per second.
// The tablet holds no built-in pressure curves (its bundle has none), which differ from the
// program's. Each run starts the program and the tablet afresh, with folders of their own.
#include "ProgramProcess.h"
#include "XdotoolDriver.h"

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVConnectivityIdentity.h>
#include <Platform/Display/XvfbServer.h>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;
constexpr auto kLimit = 90s;
constexpr auto kIdleWindow = 20s;
// The link counts as settled once no runtime message moved for this long.
constexpr auto kSettled = 3s;

size_t lineCount(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Lines in the "*.log" files below the folder.
size_t logLines(const std::filesystem::path& folder) {
    size_t lines = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".log") lines += lineCount(it->path());
    return lines;
}

// Channel-3 messages the tablet has sent and handled; -1 when it did not answer.
int64_t runtimeMessages(TabletProcess& tablet) {
    const auto answer = tablet.askValue(R"({"cmd":"runtime-status"})");
    if (!tabletAnswerIsOk(answer)) return -1;
    const auto* handled = answer->find("handled");
    const auto* sent = answer->find("sent");
    if (!handled || !sent) return -1;
    return handled->int64Value().value_or(0) + sent->int64Value().value_or(0);
}

// Clicks Allow in the program's pairing alert (the rightmost button of its bottom row) until the
// alert goes.
bool allowPairing(const std::string& display) {
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
        const auto alert = findWindow(display, "Allow .* to connect");
        if (!alert) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        xdotool(display, {"windowraise", alert->id});
        xdotool(display, {"mousemove", "--sync", std::to_string(alert->x + alert->width - 45),
                          std::to_string(alert->y + alert->height - 28)});
        xdotool(display, {"click", "1"});
        if (runMainLoopUntil([&] {
                const auto now = findWindow(display, "Allow .* to connect");
                return !now || now->id != alert->id;
            }, 10s))
            return true;
    }
    return false;
}

void PairedIdle(benchmark::State& state) {
    if (!Platform::Testing::XvfbServer::available()) return state.SkipWithError("no Xvfb");
    if (loopbackPortAccepts(kPort)) return state.SkipWithError("the program's port is taken");
    for (auto _ : state) {
        Platform::Testing::XvfbServer xvfb(20s, "640x400x24");
        const std::string display = xvfb.displayName();
        if (display.empty()) return state.SkipWithError("no Xvfb");
        TempFolder scratch;
        const auto home = scratch.path() / "home";
        auto environment = programEnvironment(display, home);
        recordEarlierLaunch(home, "com.nexelview.nexelview.mac");
        const auto output = scratch.path() / "output.txt";
        ProgramProcess program({QV_NEXEL_VIEW, "-computeMode", "metal"}, environment, output);
        if (!program.started()) return state.SkipWithError("the program did not start");
        if (!runMainLoopUntil([&] { return loopbackPortAccepts(kPort) || program.exited(); }, kLimit) || program.exited())
            return state.SkipWithError("the program never listened");

        // The tablet of the same product, as the end-to-end fixture makes it.
        const auto bundle = scratch.path() / "Tablet.bundle";
        writeBundle(bundle, "com.nexelview.nexelview.ios");
        setenv("QV_MAIN_BUNDLE", bundle.c_str(), 1);
        std::filesystem::create_directories(scratch.path() / "tablet-config");
        TabletProcess tablet(QV_RUNTIME_TEST_TABLET, kPort, scratch.path() / "tablet-config");
        unsetenv("QV_MAIN_BUNDLE");
        if (!allowPairing(display)) return state.SkipWithError("the pairing alert was never answered");
        if (!tablet.waitFor("\"connected\"", kLimit)) return state.SkipWithError("the tablet never connected");

        // Settled: no runtime message for a while (or the limit passed: the window shows the rest).
        int64_t last = runtimeMessages(tablet);
        auto since = Clock::now();
        runMainLoopUntil(
            [&] {
                const int64_t now = runtimeMessages(tablet);
                if (now != last) {
                    last = now;
                    since = Clock::now();
                }
                return Clock::now() - since >= kSettled;
            },
            kLimit);

        const long programBefore = processCpuTicks(program.pid());
        const long tabletBefore = processCpuTicks(tablet.pid());
        const size_t logBefore = logLines(home), outputBefore = lineCount(output);
        const int64_t messagesBefore = runtimeMessages(tablet);
        const auto start = Clock::now();
        // The measured window: nothing happens on either side.
        std::this_thread::sleep_for(kIdleWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double ticks = double(::sysconf(_SC_CLK_TCK)) * seconds;
        state.counters["program_core_pct"] = 100.0 * double(processCpuTicks(program.pid()) - programBefore) / ticks;
        state.counters["tablet_core_pct"] = 100.0 * double(processCpuTicks(tablet.pid()) - tabletBefore) / ticks;
        state.counters["log_lines_per_s"] = double(logLines(home) - logBefore) / seconds;
        state.counters["output_lines_per_s"] = double(lineCount(output) - outputBefore) / seconds;
        state.counters["runtime_messages_per_s"] = double(runtimeMessages(tablet) - messagesBefore) / seconds;
        tablet.goAway();
        program.signal(SIGTERM);
        runMainLoopUntil([&] { return program.exited(); }, 10s);
    }
}
BENCHMARK(PairedIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
