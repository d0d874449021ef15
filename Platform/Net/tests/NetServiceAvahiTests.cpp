// The Avahi back end against a real daemon. The daemon needs root; it and a private system bus
// run from a temporary folder, serve the loopback interface only, and are stopped at the end of
// the test. Where they cannot run, the test is skipped and says why.
#include <Platform/Base/RunLoop.h>
#include <Platform/Net/NetServiceBrowser.h>

#include "NetServiceTestRecorder.h"

#include <QVTestSupport/TempFolder.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <optional>
#include <thread>

using namespace Platform::Net;
using namespace std::chrono_literals;

// libdbus takes its own locks, and its connection lock against Avahi's poll lock, in either order
// inside the client library (while a connection closes, and for watch updates from the bus against
// our calls under the poll lock); ThreadSanitizer reports that as a potential deadlock within
// libdbus. Only that one report about that one library, neither ours nor instrumented, is suppressed.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace {

// A bound, not a pause: every wait ends as soon as its event arrives. Probing and renaming on a
// loaded machine under ThreadSanitizer took longer than 10 s.
constexpr auto kWait = 30s;

std::optional<std::string> findProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A program started with its output in a file; killed with the test process at the latest.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& logPath) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    // SIGTERM, then SIGKILL after 3 s; always reaps.
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && running(); ++i) std::this_thread::sleep_for(10ms);
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// libdbus reads the system bus address once per process, so every test of the process uses
// this one, whether a bus listens there or not.
std::filesystem::path processBusFolder() {
    return std::filesystem::temp_directory_path() / ("qv-avahi-test-" + std::to_string(getpid()));
}
std::string processBusAddress() { return "unix:path=" + (processBusFolder() / "bus").string(); }

class PrivateAvahiDaemon {
public:
    ~PrivateAvahiDaemon() {
        // The daemon first, so that it leaves the bus and removes its pid file.
        daemon_.stop();
        bus_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Empty when the daemon runs; otherwise why it does not.
    std::string start() {
        if (geteuid() != 0) return "avahi-daemon needs root and this test runs as another user";
        const auto busProgram = findProgram("dbus-daemon");
        const auto daemonProgram = findProgram("avahi-daemon");
        if (!busProgram || !daemonProgram) return "dbus-daemon or avahi-daemon is not installed";
        std::filesystem::create_directories(folder_);
        const auto busSocket = (folder_ / "bus").string();
        const auto busConfig = write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + busSocket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_type="method_call"/><allow send_type="signal"/>
    <allow send_type="method_return"/><allow send_type="error"/>
    <allow receive_type="method_call"/><allow receive_type="signal"/>
    <allow receive_type="method_return"/><allow receive_type="error"/>
  </policy>
</busconfig>
)");
        // Loopback only, so nothing leaves the machine; a fixed host name for the test to check.
        daemonConfig_ = write("avahi-daemon.conf", R"([server]
host-name=qvtest
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)");
        const auto busLog = (folder_ / "bus.log").string();
        if (!bus_.start({*busProgram, "--config-file=" + busConfig.string(), "--nofork"}, {}, busLog))
            return "cannot start dbus-daemon";
        if (!waitFor([&] { return std::filesystem::exists(busSocket); }, [&] { return bus_.running(); }))
            return "the private system bus did not come up: " + readFile(busLog);
        daemonProgram_ = *daemonProgram;
        return startDaemon();
    }

    // Stops the daemon and starts it again on the same bus.
    std::string restartDaemon() {
        daemon_.stop();
        return startDaemon();
    }

private:
    std::string startDaemon() {
        const auto daemonLog = (folder_ / "avahi.log").string();
        if (!daemon_.start({daemonProgram_, "-f", daemonConfig_.string(), "--no-drop-root", "--no-chroot", "--no-rlimits"},
                           {"DBUS_SYSTEM_BUS_ADDRESS=" + processBusAddress()}, daemonLog))
            return "cannot start avahi-daemon";
        if (!waitFor([&] { return readFile(daemonLog).find("Server startup complete") != std::string::npos; },
                     [&] { return daemon_.running(); }))
            return "avahi-daemon did not start: " + readFile(daemonLog);
        return {};
    }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const auto path = folder_ / name;
        std::ofstream(path) << text;
        return path;
    }
    static bool waitFor(const std::function<bool()>& ready, const std::function<bool()>& alive) {
        for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
            if (ready()) return true;
            if (!alive()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    const std::filesystem::path folder_ = processBusFolder();
    std::string daemonProgram_;
    std::filesystem::path daemonConfig_;
    Child bus_;
    Child daemon_;
};

std::string describe(const std::vector<std::string>& events) {
    std::string text;
    for (const auto& e : events) text += "\n  " + e;
    return text.empty() ? " (none)" : text;
}

class NetServiceAvahi : public ::testing::Test {
protected:
    void SetUp() override { setNetServiceBackend(NetServiceBackend::avahi); }
    void TearDown() override { setNetServiceBackend(std::nullopt); }

    bool waitFor(const NetServiceRecorder& recorder, const std::string& event) {
        return Platform::RunLoop::main().runUntil([&] { return recorder.has(event); }, kWait);
    }
};

}  // namespace

// Nothing listens at the process's bus address here.
TEST_F(NetServiceAvahi, WithoutTheDaemonPublishingAndBrowsingFailAtOnce) {
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", processBusAddress().c_str());
    auto recorder = std::make_shared<NetServiceRecorder>();
    NetService service("", "_Quillon._tcp", "Quillon", 44555);
    service.setDelegate(recorder);
    service.publish();
    NetServiceBrowser browser;
    browser.setDelegate(recorder);
    browser.searchForServicesOfTypeInDomain("_Quillon._tcp", "");
    const auto code = std::to_string(static_cast<long>(NetServiceErrorCode::daemonNotRunning));
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"not published Quillon " + code, "not searched " + code}));
    service.stop();
    EXPECT_EQ(recorder->events().size(), 2u) << "nothing was published, so nothing stops";
}

TEST_F(NetServiceAvahi, PublishesBrowsesAndResolvesTheMacsRecordThroughTheDaemon) {
    PrivateAvahiDaemon daemon;
    if (const auto why = daemon.start(); !why.empty()) GTEST_SKIP() << "no Avahi daemon: " << why;
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", processBusAddress().c_str());
    auto& loop = Platform::RunLoop::main();

    auto mac = std::make_shared<NetServiceRecorder>();
    NetService service("", "_Quillon._tcp", "Quillon", 44555);
    service.setDelegate(mac);
    service.setDelegateRunLoop(&loop);
    ASSERT_TRUE(service.setTXTRecordData({{"CorvexProtocolVersion", {'1', '0', '0', '5'}}}));
    service.publish();
    ASSERT_TRUE(waitFor(*mac, "published Quillon")) << describe(mac->events()) << mac->lastError;

    // A second service under the same name takes the name Avahi proposes.
    NetService twin("", "_Quillon._tcp", "Quillon", 44556);
    twin.setDelegate(mac);
    twin.setDelegateRunLoop(&loop);
    twin.publish();
    ASSERT_TRUE(waitFor(*mac, "published Quillon #2")) << describe(mac->events());
    EXPECT_TRUE(mac->has("renamed Quillon -> Quillon #2"));
    EXPECT_EQ(twin.name(), "Quillon #2");

    auto tablet = std::make_shared<NetServiceRecorder>();
    NetServiceBrowser browser;
    browser.setDelegate(tablet);
    browser.setDelegateRunLoop(&loop);
    browser.searchForServicesOfTypeInDomain("_Quillon._tcp", "");
    ASSERT_TRUE(waitFor(*tablet, "found Quillon")) << describe(tablet->events());
    ASSERT_TRUE(waitFor(*tablet, "found Quillon #2")) << describe(tablet->events());

    const auto found = tablet->found("Quillon");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type(), "_Quillon._tcp");
    EXPECT_EQ(found->domain(), "local.");
    found->setDelegate(tablet);
    found->setDelegateRunLoop(&loop);
    found->resolveWithTimeout(5s);
    ASSERT_TRUE(waitFor(*tablet, "resolved Quillon")) << describe(tablet->events());
    EXPECT_EQ(found->port(), 44555);
    EXPECT_EQ(found->hostName(), "qvtest.local");
    EXPECT_EQ(found->TXTRecordData(), (TXTRecord{{"CorvexProtocolVersion", {'1', '0', '0', '5'}}}));
    const auto addresses = found->addresses();
    ASSERT_FALSE(addresses.empty());
    expectLoopbackIPv4(addresses[0], 44555);

    // Withdrawing the record reaches the browser.
    service.stop();
    ASSERT_TRUE(waitFor(*mac, "stopped Quillon"));
    ASSERT_TRUE(waitFor(*tablet, "removed Quillon")) << describe(tablet->events());
    EXPECT_FALSE(tablet->has("removed Quillon #2"));

    // The daemon restarts: the search ends with it, the remaining publication is registered
    // again by itself, and a new search finds it.
    ASSERT_EQ(daemon.restartDaemon(), "");
    ASSERT_TRUE(waitFor(*tablet, "not searched " + std::to_string(static_cast<long>(NetServiceErrorCode::daemonNotRunning))))
        << describe(tablet->events());
    tablet->take();
    mac->take();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!tablet->has("found Quillon #2") && std::chrono::steady_clock::now() < deadline) {
        // Until the daemon is back on the bus a search is refused; try again.
        NetServiceBrowser again;
        again.setDelegate(tablet);
        again.setDelegateRunLoop(&loop);
        again.searchForServicesOfTypeInDomain("_Quillon._tcp", "");
        loop.runUntil([&] { return tablet->has("found Quillon #2"); }, 2s);
    }
    EXPECT_TRUE(tablet->has("found Quillon #2")) << describe(tablet->events());
    EXPECT_FALSE(tablet->has("found Quillon")) << "the stopped service stays withdrawn";
    EXPECT_TRUE(mac->events().empty()) << "the restart is not the publisher's business:" << describe(mac->events());
}

