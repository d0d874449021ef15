// The program's start and idle cost on a private Xvfb (no tray host, so its menu is the menu-bar
// window), with no tablet:
//   StartToPortAccepting/<program>   time from exec to its network port accepting a connection
//                                    (the service is advertised then too; here in memory, as no
//                                    Avahi daemon is asked), against a bare Qt program with a tray
//                                    icon that listens once its event loop runs
//   IdleAfterStart/<program>         CPU ticks (utime + stime, in clock ticks) of the 20 s that
//                                    follow, and the resident memory at their end
// Each process gets folders of its own (XDG) under a scratch folder; the program's settings stay
// from one start to the next, as a user's do.
#include "ProgramProcess.h"

#include <CorvexKit/QVConnectivityIdentity.h>
#include <Platform/Display/XvfbServer.h>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kProgramPort =
    QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;
constexpr auto kStartLimit = 60s;
constexpr auto kIdleWindow = 20s;

// Stopped when the benchmark program exits.
Platform::Testing::XvfbServer& xvfb() {
    static Platform::Testing::XvfbServer server(20s, "1920x1080x24");
    return server;
}

// Removed when the benchmark program exits.
const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "app-benchmark.XXXXXX").string();
            if (const char* made = ::mkdtemp(pattern.data())) path = made;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// A loopback port nobody listens on now.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

struct Subject {
    const char* name;
    bool program;  // the program itself, else the baseline
};
const Subject kSubjects[] = {{"NexelView", true}, {"TrayBaseline", false}};

class Started {
public:
    Started(const Subject& subject, uint16_t& port) {
        port = subject.program ? kProgramPort : freePort();
        std::vector<std::string> arguments = {subject.program ? QV_NEXEL_VIEW : QV_TRAY_BASELINE};
        if (!subject.program) arguments.push_back(std::to_string(port));
        auto environment = programEnvironment(xvfb().displayName(), scratch() / subject.name);
        if (subject.program) recordEarlierLaunch(scratch() / subject.name, "com.nexelview.nexelview.mac");
        start_ = Clock::now();
        process_ = std::make_unique<ProgramProcess>(std::move(arguments), std::move(environment));
        pid_ = process_->pid();
    }
    ~Started() {
        if (!process_->started()) return;
        process_->signal(SIGTERM);
        // The program shuts down within its grace; the process object ends it after that.
        const auto deadline = Clock::now() + 10s;
        while (!process_->exited() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    }
    // Seconds from exec until the port accepted; nothing when the process ended or the limit passed.
    std::optional<double> waitForPort(uint16_t port) {
        while (Clock::now() - start_ < kStartLimit) {
            if (loopbackPortAccepts(port)) return std::chrono::duration<double>(Clock::now() - start_).count();
            if (process_->exited()) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    // utime + stime in clock ticks.
    long cpuTicks() const { return processCpuTicks(pid_); }
    long rssKiB() const { return processResidentKiB(pid_); }

private:
    std::unique_ptr<ProgramProcess> process_;
    pid_t pid_ = -1;
    Clock::time_point start_;
};

void StartToPortAccepting(benchmark::State& state) {
    const Subject& subject = kSubjects[state.range(0)];
    state.SetLabel(subject.name);
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    if (subject.program && loopbackPortAccepts(kProgramPort)) return state.SkipWithError("the program's port is taken");
    double worst = 0;
    for (auto _ : state) {
        uint16_t port = 0;
        Started process(subject, port);
        const auto seconds = process.waitForPort(port);
        if (!seconds) return state.SkipWithError("the port never accepted");
        state.SetIterationTime(*seconds);
        worst = std::max(worst, *seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(StartToPortAccepting)->DenseRange(0, 1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void IdleAfterStart(benchmark::State& state) {
    const Subject& subject = kSubjects[state.range(0)];
    state.SetLabel(subject.name);
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    if (subject.program && loopbackPortAccepts(kProgramPort)) return state.SkipWithError("the program's port is taken");
    for (auto _ : state) {
        uint16_t port = 0;
        Started process(subject, port);
        if (!process.waitForPort(port)) return state.SkipWithError("the port never accepted");
        const long before = process.cpuTicks();
        const long rssAtStart = process.rssKiB();
        // The measurement's window: what the idle process costs over it.
        std::this_thread::sleep_for(kIdleWindow);
        state.counters["idle_ticks_20s"] = double(process.cpuTicks() - before);
        state.counters["ticks_per_s"] = double(::sysconf(_SC_CLK_TCK));
        state.counters["rss_start_KiB"] = double(rssAtStart);
        state.counters["rss_idle_KiB"] = double(process.rssKiB());
    }
}
BENCHMARK(IdleAfterStart)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
