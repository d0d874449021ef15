#pragma once
// Fixtures for the USB daemon client: a fake daemon in a temporary folder that every wire of the
// process connects to, a delegate that records what a browser reports, and a loopback echo
// server standing in for a port of the device.
#include "../buffers/LogCapture.h"

#include <CorvexKit/QVWire.h>
#include <CorvexKit/QVWireDeviceBrowser.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <QVTestSupport/QVFakeUsbMuxDaemon.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.start());
        QVWireSetServerPath(daemon.path().string());
    }
    void TearDown() override { QVWireSetServerPath(std::nullopt); }

    // Runs the main loop until done() or 30 s (room for a loaded machine; it ends as soon as done()
    // holds); done() is polled, as it may watch other threads.
    static bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Platform::RunLoop::main().runFor(2ms);
        }
        return true;
    }

    TempFolder folder;
    QVFakeUsbMuxDaemon daemon{folder.path() / "usbmuxd"};
};

// A virtual clock, moved past every earlier log-throttle window, for a test that counts
// throttled lines: lines of earlier tests in the same process then hold none back. The main
// loop cannot wait on real time meanwhile, so such a test polls other threads itself.
class ScopedFreshLogWindow {
public:
    ScopedFreshLogWindow() {
        static int uses = 0;
        auto clock = std::make_shared<Platform::VirtualClock>();
        clock->advance(std::chrono::hours(++uses));
        Platform::Clock::setShared(clock);
    }
    ~ScopedFreshLogWindow() { Platform::Clock::setShared(saved_); }
    ScopedFreshLogWindow(const ScopedFreshLogWindow&) = delete;
    ScopedFreshLogWindow& operator=(const ScopedFreshLogWindow&) = delete;

private:
    std::shared_ptr<Platform::Clock> saved_ = Platform::Clock::shared();
};

// Polls done() on real time without running the main loop, for at most 5 s.
inline bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// Error lines holding part.
inline int logLinesContaining(std::string_view part) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines()) found += line.find(part) != std::string::npos;
    return found;
}

class RecordingBrowserDelegate : public QVWireDeviceBrowserDelegate {
public:
    void wireDeviceBrowserWillSearch(QVWireDeviceBrowser&) override { events.push_back("willSearch"); }
    void wireDeviceBrowserDidStopSearch(QVWireDeviceBrowser&) override { events.push_back("didStop"); }
    void wireDeviceBrowserDidFindDeviceWithIDProperties(QVWireDeviceBrowser&, int64_t deviceID,
                                                        const Platform::Plist::Dictionary& properties) override {
        events.push_back("found:" + std::to_string(deviceID));
        found[deviceID] = properties;
    }
    void wireDeviceBrowserDidRemoveDeviceWithID(QVWireDeviceBrowser&, int64_t deviceID) override {
        events.push_back("removed:" + std::to_string(deviceID));
    }
    int count(std::string_view prefix) const {
        int n = 0;
        for (const auto& e : events) n += e.starts_with(prefix);
        return n;
    }

    // Main thread only.
    std::vector<std::string> events;
    std::map<int64_t, Platform::Plist::Dictionary> found;
};

// Accepts connections on a loopback port and echoes each until its peer closes.
class LoopbackEchoServer {
public:
    LoopbackEchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "echo server cannot listen";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;  // shut down
                char buffer[4096];
                ssize_t got;
                while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                    if (::send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
                }
                ::close(fd);
            }
        });
    }
    ~LoopbackEchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};
