// The Mac's runtime service against a tablet in a process of its own (QVRuntimeTestTablet, the
// client role with its own tree), over the network interface on loopback.
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The tablet process: JSON commands in, JSON lines out.
class RuntimeTablet {
public:
    RuntimeTablet(uint16_t port, const std::filesystem::path& configFolder) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + configFolder.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = QV_RUNTIME_TEST_TABLET, portText = std::to_string(port);
        char* argv[] = {program.data(), portText.data(), nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    ~RuntimeTablet() {
        ::close(stdin_);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        ::close(stdout_);
    }
    void command(const std::string& json) {
        const std::string line = json + "\n";
        ASSERT_EQ(::write(stdin_, line.data(), line.size()), ssize_t(line.size()));
    }
    // Waits for an output line containing text; true when seen.
    bool waitFor(const std::string& text, std::chrono::nanoseconds limit = 20s) {
        // The wait may ask more than once: the predicate only marks the line found.
        std::optional<size_t> found;
        const bool seen = runMainLoopUntil(
            [&] {
                if (found) return true;
                read();
                for (size_t i = seen_; i < lines_.size() && !found; ++i)
                    if (lines_[i].find(text) != std::string::npos) found = i;
                return found.has_value();
            },
            limit);
        if (found) seen_ = *found + 1;
        return seen;
    }

private:
    void read() {
        pollfd fd{stdout_, POLLIN, 0};
        while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, size_t(n));
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                lines_.push_back(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            }
        }
    }
public:
    std::string all() const {
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

class AcceptingDelegate : public QVHostDelegate {
public:
    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        completion(true);
        return true;
    }
};

}  // namespace

// Settings travel both ways; concurrent writes of a Mac setting end on the Mac's value on both.
TEST(RuntimeEndToEnd, TabletAndMacSettleOnTheOwnersValues) {
    Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    auto net = QVNetServerInterface::initWithPortServiceName(0, "E2E-runtime");
    ASSERT_TRUE(net);
    auto host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
    auto delegate = std::make_shared<AcceptingDelegate>();
    host->setDelegate(delegate);
    auto mac = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    auto service = QVRuntimeService::serverServiceWithChannelSystem(host->channelForNumber(3), mac);
    net->setEnabled(true);
    {
        TempFolder config;
        RuntimeTablet tablet(net->listenerSocket()->localPort(), config.path());
        ASSERT_TRUE(tablet.waitFor("\"connected\"")) << tablet.all();
        ASSERT_TRUE(runMainLoopUntil([&] { return service->didReceiveInit(); }));

        tablet.command(R"({"cmd":"set","path":"drawing.hideCursorEnabled","value":true})");
        EXPECT_TRUE(runMainLoopUntil([&] { return mac->drawing()->hideCursorEnabled()->value(); }));

        mac->video()->rateControlMode()->setValue(1);
        tablet.command(R"({"cmd":"set","path":"video.rateControlMode","value":3})");
        ASSERT_TRUE(tablet.waitFor("\"ok\":true"));
        runMainLoopUntil([] { return false; }, 500ms);
        EXPECT_EQ(mac->video()->rateControlMode()->value(), 1);
        tablet.command(R"({"cmd":"get","path":"video.rateControlMode"})");
        EXPECT_TRUE(tablet.waitFor("\"value\":1"));
    }
    host->disconnect();
    runMainLoopUntil([&] { return !host->isConnected(); }, 5s);
    net->stopListener();
    Platform::Net::setNetServiceBackend(std::nullopt);
}
