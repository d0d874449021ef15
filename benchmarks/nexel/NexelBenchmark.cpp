// The display device's costs on a private Xvfb:
//   PlugToStreamable/Framework   from the device's plug record on the server to its virtual
//                                display being a screen of the display layer (plug heard on the
//                                main loop, validate, workspace, enable at 1366 x 1024)
//   PlugToStreamable/Monitor     baseline: the window system alone, one output-less RandR
//                                monitor made and read back by another client
//   AgentIdle/<program>          CPU ticks (utime + stime) of the launcher agent in the 20 s after
//                                it started watching, and its resident memory then, against
//                                xprop -spy watching the root window's properties
#include "ProgramProcess.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXManager.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Device/JXX11StateStore.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <Platform/Display/XvfbMonitors.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Platform::Testing::XvfbServer& xvfb() {
    static Platform::Testing::XvfbServer& server = [] () -> Platform::Testing::XvfbServer& {
        static Platform::Testing::XvfbServer s(20s, "6400x2400x24");
        if (!s.displayName().empty())
            Platform::Testing::setPrimaryMonitorOnFirstOutput(s.displayName(), "FIRST", Platform::makeRect(0, 0, 1440, 900));
        return s;
    }();
    return server;
}

// Runs the main loop until done() or the limit; false at the limit.
bool loopUntil(const std::function<bool()>& done, std::chrono::nanoseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        Platform::RunLoop::main().runUntil([] { return false; }, std::chrono::microseconds(200));
    }
    return true;
}

struct PlugCounter : JXManagerObserver {
    std::atomic<int> plugs{0};
    void nexelManagerDeviceDidPlug(JXManager&, const std::shared_ptr<JXDeviceProxy>&) override { plugs.fetch_add(1); }
    void nexelManagerDeviceDidUnplug(JXManager&, const std::shared_ptr<JXDeviceProxy>&) override {}
    void nexelManagerCriticalError(JXManager&, const QVError&) override {}
};

void PlugToStreamableFramework(benchmark::State& state) {
    state.SetLabel("Framework");
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    auto backend = Platform::Display::X11DisplayBackend::open(xvfb().displayName());
    auto store = JXX11StateStore::open(xvfb().displayName());
    if (!backend || !store) return state.SkipWithError("no X server");
    Platform::Display::setBackend(backend);
    Platform::Screen::refresh();
    JXSetStateStore(store);
    auto counter = std::make_shared<PlugCounter>();
    JXManager::sharedManager().addObserver(counter);
    JXDeviceSimulator device(store);
    const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
    for (auto _ : state) {
        const int before = counter->plugs.load();
        const auto start = Clock::now();
        device.plug(2);
        if (!loopUntil([&] { return counter->plugs.load() > before; })) return state.SkipWithError("the plug was not heard");
        const JXResult result = JXDeviceCore::shared().performAndWait([&](JXStateStore& s) {
            if (auto r = JXDeviceCore::validate(s); !r.isSuccess()) return r;
            if (auto r = JXDeviceCore::workspace(s); !r.isSuccess()) return r;
            return JXDeviceCore::enable(s, config);
        });
        if (!result.isSuccess()) return state.SkipWithError("enable failed");
        if (!loopUntil([] { return JXDisplay::deviceDisplay()->screen() != nullptr; })) return state.SkipWithError("no screen");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        device.unplug();
        loopUntil([] { return JXDisplay::deviceDisplay()->screen() == nullptr; });
    }
    JXManager::sharedManager().removeObserver(counter);
    JXSetStateStore(std::make_shared<JXMemoryStateStore>(nullptr, Platform::Size{}, Platform::Size{}));
    Platform::Display::setBackend(nullptr);
}
BENCHMARK(PlugToStreamableFramework)->Name("PlugToStreamable/Framework")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void PlugToStreamableMonitor(benchmark::State& state) {
    state.SetLabel("Monitor");
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    ::Display* writer = XOpenDisplay(xvfb().displayName().c_str());
    ::Display* reader = XOpenDisplay(xvfb().displayName().c_str());
    if (!writer || !reader) return state.SkipWithError("no X server");
    const Window root = DefaultRootWindow(writer);
    const Atom name = XInternAtom(writer, "BASELINE", False);
    for (auto _ : state) {
        const auto start = Clock::now();
        XRRMonitorInfo* monitor = XRRAllocateMonitor(writer, 0);
        monitor->name = name;
        monitor->x = 1440;
        monitor->width = 1366;
        monitor->height = 1024;
        monitor->mwidth = 361;
        monitor->mheight = 271;
        XRRSetMonitor(writer, root, monitor);
        XFree(monitor);
        XSync(writer, False);
        bool seen = false;
        while (!seen) {
            int count = 0;
            XRRMonitorInfo* list = XRRGetMonitors(reader, DefaultRootWindow(reader), False, &count);
            for (int i = 0; i < count; ++i) seen |= list[i].name == name;
            XRRFreeMonitors(list);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        XRRDeleteMonitor(writer, root, name);
        XSync(writer, False);
    }
    XCloseDisplay(reader);
    XCloseDisplay(writer);
}
BENCHMARK(PlugToStreamableMonitor)->Name("PlugToStreamable/Monitor")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

bool fileHasLine(const std::filesystem::path& path, const std::string& ending) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.ends_with(ending)) return true;
    return false;
}

void AgentIdle(benchmark::State& state) {
    const bool agent = state.range(0) == 0;
    state.SetLabel(agent ? "CorvexLauncher" : "xprop-spy");
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    const auto home = std::filesystem::temp_directory_path() / ("nexel-benchmark-" + std::to_string(::getpid()));
    const auto output = home / "output.txt";
    for (auto _ : state) {
        std::vector<std::string> arguments = agent ? std::vector<std::string>{CORVEX_LAUNCHER_PATH, "-logToStdout"}
                                                   : std::vector<std::string>{"/usr/bin/xprop", "-root", "-spy"};
        ProgramProcess process(std::move(arguments), programEnvironment(xvfb().displayName(), home), output);
        if (!process.started()) return state.SkipWithError("could not start");
        // The agent says when it watches; xprop prints the root's properties once it does.
        const auto ready = Clock::now() + 20s;
        while (!(agent ? fileHasLine(output, "Launcher agent watching the display device")
                       : std::filesystem::exists(output) && std::filesystem::file_size(output) > 0)) {
            if (Clock::now() >= ready || process.exited()) return state.SkipWithError("never ready");
            std::this_thread::sleep_for(5ms);
        }
        const long before = processCpuTicks(process.pid());
        std::this_thread::sleep_for(20s);
        state.counters["ticks_20s"] = double(processCpuTicks(process.pid()) - before);
        state.counters["rss_kib"] = double(processResidentKiB(process.pid()));
        process.signal(SIGTERM);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(AgentIdle)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
