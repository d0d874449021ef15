#pragma once
// Session test helpers: a delegate that records every notice, a scripted raw peer built on the
// socket and the message buffers only, and waits that run the main loop on a real or a virtual
// clock.
#include "../runtime/TransportTestSupport.h"

#include <QVTestSupport/MainLoopWait.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/PropertyList/PlistValue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using namespace std::chrono_literals;

inline bool runMainUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout = 10s) {
    return runMainLoopUntil(done, timeout);
}

// A virtual shared clock for one test; the real one comes back at the end.
struct ScopedVirtualClock {
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    ScopedVirtualClock() { Platform::Clock::setShared(clock); }
    ~ScopedVirtualClock() { Platform::Clock::setShared(nullptr); }
    // Moves the clock on by step (after each step: before(), a short real pause, the main loop's
    // due work) until done(); false after `steps` steps.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::nanoseconds step, int steps = 400,
                      const std::function<void()>& before = {}) {
        for (int i = 0; i < steps; ++i) {
            Platform::RunLoop::main().runFor(0ns);
            if (done()) return true;
            if (before) before();
            clock->advance(step);
            std::this_thread::sleep_for(5ms);
        }
        Platform::RunLoop::main().runFor(0ns);
        return done();
    }
};

// Records the notices a session sends, and answers the pairing question as told.
struct Recorder : QVSessionDelegate {
    enum class Answer { NotHandled, Accept, Deny, Never };

    std::atomic<Answer> answer{Answer::NotHandled};
    std::atomic<int> asked{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> succeeded{0};
    std::atomic<bool> pairingWhenCancelled{false};
    std::function<void(bool)> pendingAnswer;

    void sessionWillValidateRemoteHost(QVSession&) override { add("willValidate"); }
    void sessionDidValidateRemoteHost(QVSession&, const std::shared_ptr<QVRemoteHost>&) override { add("didValidate"); }
    void sessionDidFailToValidateRemoteHostError(QVSession&, const std::shared_ptr<QVRemoteHost>&,
                                                 const QVError& error) override {
        add("failValidate:" + std::to_string(error.code));
    }
    bool sessionPairToRemoteHostCompletionBlock(QVSession&, const std::shared_ptr<QVRemoteHost>&,
                                                std::function<void(bool)> completion) override {
        ++asked;
        switch (answer.load()) {
            case Answer::NotHandled: return false;
            case Answer::Accept: completion(true); return true;
            case Answer::Deny: completion(false); return true;
            case Answer::Never: {
                std::lock_guard<std::mutex> guard(mutex);
                pendingAnswer = std::move(completion);
                return true;
            }
        }
        return false;
    }
    // Answers a question left open by Answer::Never; false when none is open.
    bool answerPending(bool accept) {
        std::function<void(bool)> completion;
        {
            std::lock_guard<std::mutex> guard(mutex);
            completion = std::exchange(pendingAnswer, nullptr);
        }
        if (!completion) return false;
        completion(accept);
        return true;
    }
    void sessionRemoteHostDeniedPairing(QVSession&, const std::shared_ptr<QVRemoteHost>&) override { add("denied"); }
    void sessionWillPair(QVSession&) override { add("willPair"); }
    void sessionDidPair(QVSession&) override { add("didPair"); }
    void sessionDidFailToPair(QVSession&, const QVError& error) override { add("failPair:" + std::to_string(error.code)); }
    void sessionWillSetup(QVSession&) override { add("willSetup"); }
    void sessionDidSetup(QVSession&) override { add("didSetup"); }
    void sessionDidFailToSetup(QVSession&, const QVError& error) override {
        add("failSetup:" + std::to_string(error.code));
    }
    void sessionWasCancelled(QVSession& session) override {
        pairingWhenCancelled = session.isPairing();
        ++cancelled;
        add("cancelled");
    }
    void sessionDidSucceed(QVSession&) override {
        ++succeeded;
        add("succeed");
    }
    void sessionStateDidChange(QVSession&, int64_t state) override { add("state:" + std::to_string(state)); }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex);
        return events_;
    }
    bool saw(const std::string& event) {
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    int count(const std::string& event) {
        auto all = events();
        return int(std::count(all.begin(), all.end(), event));
    }
    // Whether any notice's name starts with prefix.
    bool sawPrefix(const std::string& prefix) {
        for (const auto& e : events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> guard(mutex);
        events_.push_back(std::move(event));
    }
    std::mutex mutex;
    std::vector<std::string> events_;
};

// A TCP listener on the loopback address.
inline std::shared_ptr<QVSocket> loopbackListener() {
    auto listener = QVSocket::streamSocketIPv4();
    listener->setCanReuseAddress(true);
    auto any = transport_test::loopback(0);
    listener->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any);
    listener->listenWithQueueCapacityError(4);
    return listener;
}

inline std::shared_ptr<QVSocket> connectTo(uint16_t port) {
    auto socket = QVSocket::streamSocketIPv4();
    auto to = transport_test::loopback(port);
    socket->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&to), sizeof to, 2.0);
    return socket;
}

// The peer played by hand: bootstrap messages sent and read one by one on a plain socket.
struct RawPeer {
    std::shared_ptr<QVSocket> socket;
    std::shared_ptr<QVSocket> dgram;

    bool send(const Value& value) {
        return socket->sendMessageError(QVWriteData::writeDataWithPropertyList(value));
    }
    bool sendBytes(const std::string& bytes) {
        return socket->sendMessageError(QVWriteData::writeDataWithBytesLength(bytes.data(), bytes.size()));
    }
    // The next message's property list; nullopt when none came within the time or it held none.
    std::optional<Value> receive(double seconds = 5.0) {
        auto message = socket->recvMessageWithErrorTimeout(nullptr, seconds);
        if (!message) return std::nullopt;
        return message->propertyList();
    }
    // Whether the other side closed the stream (within the time) without sending anything more.
    bool closedWithoutMessage(double seconds = 5.0) {
        QVError error;
        auto message = socket->recvMessageWithErrorTimeout(&error, seconds);
        return !message && error.code == QVSocketStreamDownError;
    }

    static Value info(Value version, const char* bundleIdentifier = nullptr) {
        Dictionary dictionary{{"QVConnectivityVersion", std::move(version)}, {"QVHostName", Value("raw-peer")}};
        if (bundleIdentifier) dictionary["CFBundleIdentifier"] = Value(bundleIdentifier);
        return Value(dictionary);
    }

    // The client's side of the version exchange against a server session, up to "done".
    bool clientVersionExchange() {
        if (!send(info(Value(int64_t(1005))))) return false;
        auto theirs = receive();
        auto ping = receive();
        if (!theirs || !ping || !send(*ping)) return false;
        auto done = receive();
        return done && done->string() && *done->string() == "QVConnectivityVersionDone";
    }
    // The client's side of the pairing: hello (with a secret when given), the server's hello and
    // reply, then our success. Returns the server's reply.
    std::optional<Value> clientPairing(std::optional<std::string> secret, bool answer = true) {
        Dictionary hello{{"Command", Value("Hello")}, {"Name", Value("raw-tablet")}};
        if (secret) hello["Secret"] = Value(*secret);
        if (!send(Value(hello))) return std::nullopt;
        if (!receive()) return std::nullopt;
        auto reply = receive(10.0);
        if (answer) send(Value(Dictionary{{"Result", Value("QVNetSessionSuccessResult")}}));
        return reply;
    }
    // Through the version exchange and a pairing with the given secret: the Mac then waits for
    // our datagram port.
    bool toSetup(const std::optional<std::string>& secret) {
        return clientVersionExchange() && clientPairing(secret).has_value();
    }
    // One step further: the Mac then waits for the handshake.
    bool toHandshake(const std::optional<std::string>& secret) { return toSetup(secret) && portExchange() != 0; }
    // Our datagram port, then the server's; the server's port (0 when none came).
    uint16_t portExchange() {
        dgram = QVSocket::dgramSocketIPv4();
        auto any = transport_test::loopback(0);
        dgram->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any);
        send(Value(Dictionary{{"QVNetDgramPortKey", Value(dgram->localPort())}}));
        auto theirs = receive();
        const Value* port = theirs ? theirs->find("QVNetDgramPortKey") : nullptr;
        return port ? uint16_t(port->int64Value().value_or(0)) : 0;
    }
};

}  // namespace session_test
