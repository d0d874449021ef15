#pragma once
// Helpers of the host, channel and service tests: transports played over loopback sockets, a
// session that runs the library's own bootstrap over sockets it is handed, services and a host
// delegate that record what reaches them, and a wait on the main run loop.
#include "../buffers/LogCapture.h"
#include "../runtime/TransportTestSupport.h"

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSession.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace host_test {

// A channel driver over one super socket the test controls (no host).
struct SuperSocketDriver : QVChannelDriver {
    std::shared_ptr<QVSuperSocket> superSocket;
    std::atomic<bool> connected{false};
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override {
        return superSocket ? superSocket->dgramRunTime() : nullptr;
    }
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override {
        return superSocket ? superSocket->streamRunTime() : nullptr;
    }
    bool isConnected() const override { return connected.load(); }
    QVNetworkQuality networkQuality() const override {
        return superSocket ? superSocket->dgramRunTime()->networkQuality() : QVNetworkQuality{};
    }
};


// A transport: isNetInterface() tells the host whether it counts as the network (1) or not (2).
class FakeInterface : public QVInterface {
public:
    explicit FakeInterface(bool net) : net_(net) { setName(net ? "fake-net" : "fake-usb"); }
    bool isNetInterface() const override { return net_; }
    const char* className() const override { return net_ ? "FakeNetInterface" : "FakeUSBInterface"; }

private:
    const bool net_;
};

// A session over sockets already connected: the library's bootstrap (information exchange,
// ping-pong, handshake) runs over them; the transport's own set-up has nothing left to do.
class LoopbackSession : public QVSession {
public:
    LoopbackSession(int64_t role, std::shared_ptr<QVSocket> stream, std::shared_ptr<QVSocket> dgram)
        : QVSession(role) {
        setStreamSocket(std::move(stream));
        setDgramSocket(std::move(dgram));
    }
    bool begin() override {
        if (!QVSession::begin()) return false;
        detachBootstapThread();
        return true;
    }
    const char* className() const override { return "LoopbackSession"; }

protected:
    bool setup(QVError*) override { return true; }
};

// Runs the main loop until done() or a generous bound.
inline bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return Platform::RunLoop::main().runUntil(done, bound);
}

// Runs what is queued on the main loop now.
inline void drainMain() {
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
}

// Waits until everything queued on the pulse thread so far has run.
inline void drainPulse() {
    QVSocketRunTime::pulseThread().performAndWait([] {});
}

inline bool onPulseThread() {
    return QVSocketRunTime::pulseThread().runLoop().isCurrent();
}

// A channel lookup or creation: either null with exactly the one log line given, or channel
// `number` without any line.
inline void expectChannelOrLine(const std::function<std::shared_ptr<QVChannel>()>& make, uint8_t number,
                                const char* line) {
    SCOPED_TRACE(int(number));
    LogCapture log;
    auto channel = make();
    if (line) {
        EXPECT_EQ(channel, nullptr);
        EXPECT_EQ(log.count(line), 1);
    } else {
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->number(), number);
        EXPECT_TRUE(log.empty());
    }
}

// One established session pair over loopback: the server session on the host's interface, the
// client session on its own interface (or none). A network-like link has a UDP datagram lane,
// a USB-like one a second TCP connection.
struct Link {
    std::shared_ptr<LoopbackSession> server;
    std::shared_ptr<LoopbackSession> client;

    Link(std::shared_ptr<LoopbackSession> serverSession, std::shared_ptr<LoopbackSession> clientSession)
        : server(std::move(serverSession)), client(std::move(clientSession)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    Link(Link&&) = default;
    // Ends both sides and lets the notices on the main loop go, so no session (and no bootstrap
    // thread) outlives the test.
    ~Link() {
        if (!server || !client) return;
        client->cancel();
        server->cancel();
        EXPECT_TRUE(runMainUntil([&] { return server.use_count() == 1 && client.use_count() == 1; },
                                 std::chrono::seconds(10)))
            << "still held: server " << server.use_count() << ", client " << client.use_count();
    }
};

inline Link makeLink(bool udpLane) {
    auto [serverStream, clientStream] = transport_test::tcpPair();
    std::shared_ptr<QVSocket> serverDgram, clientDgram;
    if (udpLane) std::tie(serverDgram, clientDgram) = transport_test::udpPair();
    else std::tie(serverDgram, clientDgram) = transport_test::tcpPair();
    return {std::make_shared<LoopbackSession>(QVPeerRoleServer, serverStream, serverDgram),
            std::make_shared<LoopbackSession>(QVPeerRoleClient, clientStream, clientDgram)};
}

// Bootstraps a link with the server side on serverInterface and the client side on
// clientInterface (begun alone when null); true once the server session is active there and the
// client has its super socket.
inline bool connectLink(Link& link, QVInterface& serverInterface, QVInterface* clientInterface) {
    if (!serverInterface.addSession(link.server)) return false;
    if (clientInterface) {
        if (!clientInterface->addSession(link.client)) return false;
    } else if (!link.client->begin()) {
        return false;
    }
    return runMainUntil([&] {
        return serverInterface.activeSession() == link.server && link.client->superSocket() &&
               (!clientInterface || clientInterface->activeSession() == link.client);
    });
}

// Events in the order they were seen, from any thread.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    size_t count(const std::string& event) {
        auto all = snapshot();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }
    // Position of the first occurrence, or -1.
    long indexOf(const std::string& event) {
        auto all = snapshot();
        auto found = std::find(all.begin(), all.end(), event);
        return found == all.end() ? -1 : static_cast<long>(found - all.begin());
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        events.clear();
    }
};

// Records the host's notifications into a log while it lives.
struct NotificationRecorder {
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations;
    explicit NotificationRecorder(EventLog& log) {
        for (const char* name : {QVHostDidConnectNotification, QVHostDidDisconnectNotification,
                                 QVHostPrimaryInterfaceDidChangeNotification, QVHostInterfaceStateDidChangeNotification})
            observations.push_back(Platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [&log, name](const Platform::Notification&) { log.add(name); }));
    }
};

// A delegate that records the calls it gets; pairing is answered with `pairAnswer` when set.
struct RecordingHostDelegate : QVHostDelegate {
    EventLog& log;
    std::optional<bool> pairAnswer;
    explicit RecordingHostDelegate(EventLog& eventLog) : log(eventLog) {}
    void hostWillConnectToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>& r) override {
        log.add("willConnect " + r->name().value_or("?"));
    }
    bool hostDidFailToValidateRemoteHostError(QVHost&, const std::shared_ptr<QVRemoteHost>& r, const QVError& e,
                                              std::function<void()>) override {
        log.add("failedValidation " + r->name().value_or("?") + " " + std::to_string(e.code));
        return false;
    }
    void hostRemoteHostCancelledPairing(QVHost&, const std::shared_ptr<QVRemoteHost>& r) override {
        log.add("cancelledPairing " + r->name().value_or("?"));
    }
    void hostRemoteHostDeniedPairingOnInterface(QVHost&, const std::shared_ptr<QVRemoteHost>& r,
                                                QVInterface& i) override {
        log.add("deniedPairing " + r->name().value_or("?") + " on " + i.name());
    }
    void hostPendingPairingToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>& r) override {
        log.add("pendingPairing " + r->name().value_or("?"));
    }
    void hostDidConnect(QVHost&) override { log.add("hostDidConnect"); }
    void hostDidDisconnect(QVHost&) override { log.add("hostDidDisconnect"); }
    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        log.add("hostPairToRemoteHost");
        if (!pairAnswer) return false;
        completion(*pairAnswer);
        return true;
    }
};

}  // namespace host_test
