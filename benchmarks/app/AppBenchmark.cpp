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
#include <CorvexKit/QVConnectivityIdentity.h>
#include <Platform/Display/XvfbServer.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kProgramPort =
    QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;
constexpr auto kStartLimit = 60s;
constexpr auto kIdleWindow = 20s;

Platform::Testing::XvfbServer& xvfb() {
    static auto* server = new Platform::Testing::XvfbServer(20s, "1920x1080x24");
    return *server;
}

const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "app-benchmark.XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        return made ? std::filesystem::path(made) : std::filesystem::path();
    }();
    return folder;
}

bool portAccepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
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
        const auto home = scratch() / subject.name;
        for (const char* kind : {"config", "data", "state", "cache", "runtime"})
            std::filesystem::create_directories(home / kind);
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "QV_MAIN_BUNDLE" || name.rfind("XDG_", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("DISPLAY=" + xvfb().displayName());
        for (const char* kind : {"config", "data", "state", "cache"}) {
            std::string upper = kind;
            for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            env.push_back("XDG_" + upper + "_HOME=" + (home / kind).string());
        }
        env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
        env.push_back("QV_NET_SERVICE_BACKEND=memory");
        port = subject.program ? kProgramPort : freePort();
        std::vector<std::string> args = {subject.program ? QV_NEXEL_VIEW : QV_TRAY_BASELINE};
        if (!subject.program) args.push_back(std::to_string(port));
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        start_ = Clock::now();
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // The program shuts down within its grace; after that it is ended.
        const auto deadline = Clock::now() + 10s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    // Seconds from exec until the port accepted; nothing when the process ended or the limit passed.
    std::optional<double> waitForPort(uint16_t port) const {
        while (Clock::now() - start_ < kStartLimit) {
            if (portAccepts(port)) return std::chrono::duration<double>(Clock::now() - start_).count();
            if (pid_ <= 0 || ::kill(pid_, 0) != 0) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    // utime + stime in clock ticks.
    long cpuTicks() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields from the third on: state is 3, utime 14, stime 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) utime = std::atol(field.c_str());
            if (index == 15) stime = std::atol(field.c_str());
        }
        return utime + stime;
    }
    long rssKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }

private:
    pid_t pid_ = -1;
    Clock::time_point start_;
};

void StartToPortAccepting(benchmark::State& state) {
    const Subject& subject = kSubjects[state.range(0)];
    state.SetLabel(subject.name);
    if (xvfb().displayName().empty()) return state.SkipWithError("no Xvfb");
    if (subject.program && portAccepts(kProgramPort)) return state.SkipWithError("the program's port is taken");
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
    if (subject.program && portAccepts(kProgramPort)) return state.SkipWithError("the program's port is taken");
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
