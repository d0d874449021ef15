// A paired, idle connection: the program "Nexel View" on a private Xvfb (no window manager) with
// the runtime test tablet (QVRuntimeTestTablet) of the display product, as the end-to-end fixture
// pairs it (Allow clicked in the pairing alert), then both left alone:
//   PairedIdle   over a 20 s window after the link settled: each side's share of one core
//                (program_core_pct, tablet_core_pct; utime + stime), the lines the program wrote
//                (program_run_pct, tablet_run_pct: the same from the scheduler's exact run time,
//                schedstat; the tick counts sample whichever thread runs at each clock tick), the
//                lines the program wrote
//                to its log files and to its output (log_lines_per_s, output_lines_per_s) and the
//                runtime messages the tablet sent and handled (runtime_messages_per_s); the
//                threads of each side with the most wake-ups and the first log lines of the
//                window are printed after the run
//   RawSocketPulses  the baseline: the same exchange with nothing else, on raw loopback sockets
//                (a UDP and a TCP lane; one thread sends a 40-byte pulse on both every 0.05 s, the
//                other side's receive thread of each lane answers with a 48-byte pulse back, a
//                receive thread per lane reads it); each side's exact run time
//                (server_run_pct, client_run_pct), the floor the protocol's pulses set here
//   RawSocketPulsesTwoProcesses  the same with the client side in a child process, as the
//                tablet is a process of its own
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

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort + QVConnectivityIdentity::displayProductPortShift;
constexpr auto kLimit = 90s;
constexpr auto kIdleWindow = 20s;
// The link counts as settled once no runtime message moved and no line was written for this long:
// longer than the program's slowest one-off timer (its first look at the frontmost application,
// 15 s after start), so the lines of starting and connecting fall before the window.
constexpr auto kSettled = 16s;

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

// Each "*.log" file below the folder with its size, to show what was written after.
std::map<std::filesystem::path, uintmax_t> logSizes(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, uintmax_t> sizes;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".log") sizes[it->path()] = it->file_size();
    return sizes;
}

// The first lines the logs gained since the sizes were taken.
void printNewLogLines(const std::map<std::filesystem::path, uintmax_t>& before, const std::filesystem::path& folder) {
    int shown = 0;
    for (const auto& [file, size] : logSizes(folder)) {
        const auto earlier = before.find(file);
        std::ifstream in(file, std::ios::binary);
        in.seekg(std::streamoff(earlier == before.end() || earlier->second > size ? 0 : earlier->second));
        for (std::string line; shown < 5 && std::getline(in, line); ++shown) std::printf("  log: %.200s\n", line.c_str());
    }
}

struct ThreadCost {
    std::string name;
    long ticks = 0;
    long wakeups = 0;
    long long runNs = 0;  // time on a CPU (schedstat), exact where ticks are sampled
};

// Each thread's name, CPU ticks (utime + stime) and voluntary context switches (its wake-ups).
std::map<std::string, ThreadCost> threadCosts(pid_t pid) {
    std::map<std::string, ThreadCost> costs;
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tid = it->path().filename().string();
        ThreadCost cost;
        std::ifstream comm(it->path() / "comm");
        std::getline(comm, cost.name);
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cost.wakeups = std::atol(line.c_str() + 24);
        std::ifstream schedstat(it->path() / "schedstat");
        schedstat >> cost.runNs;
        std::ifstream stat(it->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index == 14 || index == 15) cost.ticks += std::atol(field.c_str());
        costs[tid] = cost;
    }
    return costs;
}

// Exact run time of all the process's threads, in nanoseconds (threads ended meanwhile drop out).
long long processRunNs(const std::map<std::string, ThreadCost>& threads) {
    long long ns = 0;
    for (const auto& [tid, cost] : threads) ns += cost.runNs;
    return ns;
}

// The threads that cost most over the window, for finding where an idle link still spends.
void printBusiestThreads(const char* side, const std::map<std::string, ThreadCost>& before,
                         const std::map<std::string, ThreadCost>& after, double seconds) {
    std::vector<ThreadCost> spent;
    for (const auto& [tid, cost] : after) {
        const auto earlier = before.find(tid);
        ThreadCost delta = cost;
        if (earlier != before.end()) {
            delta.ticks -= earlier->second.ticks;
            delta.wakeups -= earlier->second.wakeups;
            delta.runNs -= earlier->second.runNs;
        }
        spent.push_back(delta);
    }
    std::sort(spent.begin(), spent.end(),
              [](const ThreadCost& a, const ThreadCost& b) { return a.wakeups > b.wakeups; });
    std::printf("%s: busiest threads (core %% sampled, core %% exact, wake-ups a second)\n", side);
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    for (size_t i = 0; i < std::min<size_t>(spent.size(), 6); ++i)
        std::printf("  %-24s %6.2f %6.3f %8.1f\n", spent[i].name.c_str(),
                    100.0 * double(spent[i].ticks) / ticksPerSecond / seconds, 100.0 * double(spent[i].runNs) / 1e9 / seconds,
                    double(spent[i].wakeups) / seconds);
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

// Clicks Allow in every pairing alert of the program (the rightmost button of its bottom row)
// until the tablet says it is connected: a first session lost before it connected brings the
// next alert. The reason it failed otherwise.
std::optional<std::string> pairAndConnect(const std::string& display, TabletProcess& tablet) {
    const auto deadline = Clock::now() + kLimit;
    int answered = 0;
    while (Clock::now() < deadline) {
        if (tablet.waitFor("\"connected\"", 100ms)) return std::nullopt;
        const auto alert = findWindow(display, "Allow .* to connect");
        if (!alert) continue;
        xdotool(display, {"windowraise", alert->id});
        xdotool(display, {"mousemove", "--sync", std::to_string(alert->x + alert->width - 45),
                          std::to_string(alert->y + alert->height - 28)});
        xdotool(display, {"click", "1"});
        runMainLoopUntil([&] {
            const auto now = findWindow(display, "Allow .* to connect");
            return !now || now->id != alert->id;
        }, 10s);
        ++answered;
    }
    return answered == 0 ? "the pairing alert was never answered" : "the tablet never connected";
}

// Lines in the program's log files and its output.
size_t programLines(const std::filesystem::path& home, const std::filesystem::path& output) {
    return logLines(home) + lineCount(output);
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
        if (const auto failure = pairAndConnect(display, tablet)) return state.SkipWithError(failure->c_str());

        // Settled: no runtime message and no line for a while (or the limit passed: the window
        // shows the rest).
        int64_t lastMessages = runtimeMessages(tablet);
        size_t lastLines = programLines(home, output);
        auto since = Clock::now();
        runMainLoopUntil(
            [&] {
                const int64_t messages = runtimeMessages(tablet);
                const size_t lines = programLines(home, output);
                if (messages != lastMessages || lines != lastLines) {
                    lastMessages = messages;
                    lastLines = lines;
                    since = Clock::now();
                }
                return Clock::now() - since >= kSettled;
            },
            kLimit);

        const auto programThreadsBefore = threadCosts(program.pid());
        const auto tabletThreadsBefore = threadCosts(tablet.pid());
        const long programBefore = processCpuTicks(program.pid());
        const long tabletBefore = processCpuTicks(tablet.pid());
        const size_t logBefore = logLines(home), outputBefore = lineCount(output);
        const auto logSizesBefore = logSizes(home);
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
        const auto programThreadsAfter = threadCosts(program.pid());
        const auto tabletThreadsAfter = threadCosts(tablet.pid());
        state.counters["program_run_pct"] =
            100.0 * double(processRunNs(programThreadsAfter) - processRunNs(programThreadsBefore)) / 1e9 / seconds;
        state.counters["tablet_run_pct"] =
            100.0 * double(processRunNs(tabletThreadsAfter) - processRunNs(tabletThreadsBefore)) / 1e9 / seconds;
        printBusiestThreads("program", programThreadsBefore, programThreadsAfter, seconds);
        printBusiestThreads("tablet", tabletThreadsBefore, tabletThreadsAfter, seconds);
        printNewLogLines(logSizesBefore, home);
        tablet.goAway();
        program.signal(SIGTERM);
        runMainLoopUntil([&] { return program.exited(); }, 10s);
    }
}
BENCHMARK(PairedIdle)->Iterations(1)->Unit(benchmark::kSecond);

// A connected loopback pair of the given type; false when the system refuses one.
bool loopbackPair(int type, int& a, int& b) {
    const int listener = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    a = ::socket(AF_INET, type, 0);
    if (type == SOCK_STREAM) {
        if (::listen(listener, 1) != 0 || ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        b = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int on = 1;
        ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return b >= 0;
    }
    // UDP: the listener is one end, connected both ways.
    sockaddr_in other{};
    socklen_t otherLength = sizeof other;
    b = listener;
    if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(a, reinterpret_cast<sockaddr*>(&other), &otherLength) != 0)
        return false;
    return ::connect(b, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0;
}

// Exact run time of one thread of this process, in nanoseconds.
long long threadRunNs(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

// Reads exactly size bytes (a stream may deliver them in parts); false once the socket ends.
bool readWhole(int fd, char* data, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// The client side's loop on one lane: answers each pulse with a pulse back until the socket ends.
void answerPulses(int lane, int fd, size_t pulseSize, size_t pulseBackSize) {
    char pulse[64];
    char back[64] = {8};
    while (lane == 0 ? ::recv(fd, pulse, pulseSize, 0) > 0 : readWhole(fd, pulse, pulseSize))
        ::send(fd, back, pulseBackSize, MSG_NOSIGNAL);
}

// twoProcesses: the client side runs in a child process of its own, as the tablet does, so a
// core that serves both sides switches address spaces between them as it does in the real link.
void rawSocketPulses(benchmark::State& state, bool twoProcesses) {
    constexpr size_t kPulse = 40, kPulseBack = 48;
    for (auto _ : state) {
        int lanes[2][2];  // [lane][side]: lane 0 UDP, lane 1 TCP; side 0 server, side 1 client
        if (!loopbackPair(SOCK_DGRAM, lanes[0][0], lanes[0][1]) || !loopbackPair(SOCK_STREAM, lanes[1][0], lanes[1][1]))
            return state.SkipWithError("no loopback sockets");
        pid_t child = -1;
        if (twoProcesses) {
            child = ::fork();
            if (child < 0) return state.SkipWithError("fork failed");
            if (child == 0) {
                for (auto& lane : lanes) ::close(lane[0]);
                std::thread udp(answerPulses, 0, lanes[0][1], kPulse, kPulseBack);
                answerPulses(1, lanes[1][1], kPulse, kPulseBack);
                udp.join();
                ::_exit(0);
            }
            for (auto& lane : lanes) {
                ::close(lane[1]);
                lane[1] = -1;
            }
        }
        std::atomic<bool> stop{false};
        std::vector<pid_t> server(3), client(2);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            server[0] = pid_t(::syscall(SYS_gettid));
            char pulse[kPulse] = {7};
            for (auto next = Clock::now(); !stop.load(); ) {
                next += 50ms;
                std::this_thread::sleep_until(next);
                for (auto& lane : lanes) ::send(lane[0], pulse, sizeof pulse, MSG_NOSIGNAL);
            }
        });
        for (int lane = 0; lane < 2; ++lane) {
            threads.emplace_back([&, lane] {
                server[size_t(1 + lane)] = pid_t(::syscall(SYS_gettid));
                char back[kPulseBack];
                while (lane == 0 ? ::recv(lanes[0][0], back, sizeof back, 0) > 0 : readWhole(lanes[1][0], back, kPulseBack)) {
                }
            });
            if (!twoProcesses)
                threads.emplace_back([&, lane] {
                    client[size_t(lane)] = pid_t(::syscall(SYS_gettid));
                    answerPulses(lane, lanes[lane][1], kPulse, kPulseBack);
                });
        }
        std::this_thread::sleep_for(1s);
        const auto sum = [](const std::vector<pid_t>& tids) {
            long long ns = 0;
            for (pid_t tid : tids) ns += threadRunNs(tid);
            return ns;
        };
        const auto clientNs = [&] { return twoProcesses ? processRunNs(threadCosts(child)) : sum(client); };
        const auto eachNs = [](const std::vector<pid_t>& tids) {
            std::vector<long long> ns;
            for (pid_t tid : tids) ns.push_back(threadRunNs(tid));
            return ns;
        };
        const auto serverThreadsBefore = eachNs(server);
        const auto clientThreadsBefore = twoProcesses ? threadCosts(child) : std::map<std::string, ThreadCost>{};
        const auto clientOwnBefore = eachNs(client);
        const long long serverBefore = sum(server), clientBefore = clientNs();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Each thread's share, to set beside the busiest threads of the paired link.
        const auto serverThreadsAfter = eachNs(server);
        static const char* const kServerThreads[] = {"sender (both lanes)", "UDP receiver", "TCP receiver"};
        std::printf("%s: server threads (core %% exact)\n", twoProcesses ? "two processes" : "one process");
        for (size_t i = 0; i < server.size(); ++i)
            std::printf("  %-24s %6.3f\n", kServerThreads[i],
                        100.0 * double(serverThreadsAfter[i] - serverThreadsBefore[i]) / 1e9 / seconds);
        if (twoProcesses) {
            printBusiestThreads("client", clientThreadsBefore, threadCosts(child), seconds);
        } else {
            const auto clientOwnAfter = eachNs(client);
            for (size_t i = 0; i < client.size(); ++i)
                std::printf("  client %-17s %6.3f\n", i == 0 ? "UDP" : "TCP",
                            100.0 * double(clientOwnAfter[i] - clientOwnBefore[i]) / 1e9 / seconds);
        }
        state.counters["server_run_pct"] = 100.0 * double(sum(server) - serverBefore) / 1e9 / seconds;
        state.counters["client_run_pct"] = 100.0 * double(clientNs() - clientBefore) / 1e9 / seconds;
        stop = true;
        // A datagram socket of the child's does not end with ours: the child is ended here.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        for (auto& lane : lanes)
            for (int fd : lane)
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        for (auto& thread : threads) thread.join();
        for (auto& lane : lanes)
            for (int fd : lane)
                if (fd >= 0) ::close(fd);
    }
}

void RawSocketPulses(benchmark::State& state) {
    rawSocketPulses(state, false);
}
BENCHMARK(RawSocketPulses)->Iterations(1)->Unit(benchmark::kSecond);

void RawSocketPulsesTwoProcesses(benchmark::State& state) {
    rawSocketPulses(state, true);
}
BENCHMARK(RawSocketPulsesTwoProcesses)->Iterations(1)->Unit(benchmark::kSecond);


}  // namespace

BENCHMARK_MAIN();
