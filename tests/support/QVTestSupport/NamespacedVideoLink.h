#pragma once
// The video service streaming a fake screen to the runtime test tablet over 127.0.0.1, inside a
// user and network namespace of the test's own ("unshare -rn"), where the test changes the
// loopback link (shaping, loss). The including target defines QV_CODEC_RESOURCE_DIR and
// QV_RUNTIME_TEST_TABLET.
#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VideoServiceTestHelpers.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

// Runs a program with a fixed argument vector (searched on PATH, then in the administrator's
// folders, where ip, tc and nft live) and returns its exit status; -1 when it could not be
// started or did not exit normally.
inline int runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : extraEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        bool started = false;
        for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
            const std::string path = folder + arguments[0];
            if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0) {
                started = true;
                break;
            }
        }
        if (!started) return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The inner run's fixture: one fake screen of the given size, the network service in memory, and
// after startStreaming the server host, the video service on the CPU back end and the tablet.
class NamespacedVideoTest : public ::testing::Test {
protected:
    NamespacedVideoTest(const char* displayName, double width, double height)
        : displayName_(displayName), width_(width), height_(height) {}

    void SetUp() override {
        Platform::Display::DisplayStream::setFactory(streams->factory());
        Platform::Display::setBackend(backend);
        Platform::Display::DisplayDescription display;
        display.name = displayName_;
        display.frame = Platform::makeRect(0, 0, width_, height_);
        display.isMain = true;
        backend->setDisplays({display});
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
    }
    void TearDown() override {
        endTabletAndHost(tablet, host, net, [this] {
            // The pulse thread may hold the service while it tells it of the disconnection.
            waitForPulseThread();
            service.reset();
        });
        Platform::Display::DisplayStream::setFactory({});
        Platform::Display::setBackend(nullptr);
    }

    // Listens as serviceName, lets configure set the service's rate control up, starts the tablet
    // and the stream at the screen's size; done once the capture stream is active.
    template <class Configure>
    ::testing::AssertionResult startStreaming(const std::string& serviceName, Configure configure,
                                              std::chrono::nanoseconds limit) {
        net = QVNetServerInterface::initWithPortServiceName(0, serviceName);
        if (!net) return ::testing::AssertionFailure() << "no listener";
        host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        host->setDelegate(hostDelegate);
        QVVideoEncoderService::Options options;
        options.codecConfigPath = std::filesystem::path(QV_CODEC_RESOURCE_DIR) / "qtables.json";
        options.colorMatchingAvailable = false;
        service = QVService::serverServiceWithChannel<QVVideoEncoderService>(host->channelForNumber(6), options);
        service->setDelegate(selectionDelegate);
        service->setComputeMode(1);  // the CPU back end: no OpenCL probe
        configure(*service);
        net->setEnabled(true);

        if (auto started = startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()); !started)
            return started;
        if (!runMainLoopUntil([&] { return host->isConnected(); }, limit))
            return ::testing::AssertionFailure() << "the host did not connect";
        const std::string size = "{" + std::to_string(int(width_)) + ", " + std::to_string(int(height_)) + "}";
        if (!tabletAnswerIsOk(tablet->askValue(R"({"cmd":"video-init","size":")" + size + R"(","scale":1,"colorGamut":0})")))
            return ::testing::AssertionFailure() << "video-init refused";
        if (!tabletAnswerIsOk(tablet->askValue(R"({"cmd":"video-start"})")))
            return ::testing::AssertionFailure() << "video-start refused";
        if (!runMainLoopUntil([&] { return service->displayStream()->isActive() && streams->lastStream(); }, limit))
            return ::testing::AssertionFailure() << "the capture stream did not start";
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<Platform::Display::FakeDisplayStreamFactory> streams =
        std::make_shared<Platform::Display::FakeDisplayStreamFactory>();
    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<AcceptingHostDelegate> hostDelegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<ZoomToTabletSelectionDelegate> selectionDelegate = std::make_shared<ZoomToTabletSelectionDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVVideoEncoderService> service;
    TempFolder config;
    std::unique_ptr<TabletProcess> tablet;

private:
    std::string displayName_;
    double width_, height_;
};
