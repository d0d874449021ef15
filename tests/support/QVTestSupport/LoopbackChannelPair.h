#pragma once
// Channel services tested without a host: one channel on each end of a loopback TCP connection,
// each over a stream run time of its own, with drivers whose connected state the test switches
// (the server side plays the Mac, the client side the tablet); a raw peer that records what
// reaches it and sends hand-made payloads; and a count of log lines.
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVWriteData.h>

#include <QVTestSupport/MainLoopWait.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qv_test {

struct LoopbackDriver : QVChannelDriver {
    std::shared_ptr<QVSocketRunTime> runTime;
    std::atomic<bool> connected{false};
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override { return runTime; }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    bool isConnected() const override { return connected.load(); }
};

inline std::pair<std::shared_ptr<QVSocket>, std::shared_ptr<QVSocket>> loopbackStreamPair() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto listener = QVSocket::streamSocketIPv4();
    listener->bindToSockaddrError(reinterpret_cast<sockaddr*>(&address), sizeof address);
    listener->listenWithQueueCapacityError(1);
    auto client = QVSocket::streamSocketIPv4();
    address.sin_port = htons(listener->localPort());
    client->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&address), sizeof address, 2.0);
    return {listener->acceptWithTimeoutError(2.0), client};
}

// Channel `number` of a server and of a client, joined by one stream lane. beforeSide, when set,
// runs on the constructing thread before each side's lane threads start (which inherit that
// thread's cores), the server's first.
struct ChannelPair {
    explicit ChannelPair(uint8_t number, const std::function<void(QVPeerRole)>& beforeSide = nullptr)
        : serverChannel(QVChannel::channelWithNumberNameDriver(number, "server", serverDriver)),
          clientChannel(QVChannel::channelWithNumberNameDriver(number, "client", clientDriver)) {
        auto [serverSocket, clientSocket] = loopbackStreamPair();
        for (auto [driver, channel, socket, role] :
             {std::tuple{serverDriver, serverChannel, serverSocket, QVPeerRoleServer},
              std::tuple{clientDriver, clientChannel, clientSocket, QVPeerRoleClient}}) {
            if (beforeSide) beforeSide(role);
            driver->runTime = QVSocketRunTime::runTimeForSocketRole(socket, role);
            QVChannel* target = channel.get();
            driver->runTime->setReceiverTargetForChannelReceiveSelectorLossSelector(
                channel, number,
                [target](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t n, uint8_t type) {
                    target->streamRunTimeDidReceiveMessagesChannelType(runTime, messages, n, type);
                },
                nullptr);
            driver->runTime->startWithPulse(false);
        }
    }
    ~ChannelPair() {
        serverDriver->runTime->close();
        clientDriver->runTime->close();
    }
    ChannelPair(const ChannelPair&) = delete;
    ChannelPair& operator=(const ChannelPair&) = delete;

    // Both sides told on the pulse thread; returns once told.
    void connect() { setConnected(true); }
    void disconnect() { setConnected(false); }

    std::shared_ptr<LoopbackDriver> serverDriver = std::make_shared<LoopbackDriver>();
    std::shared_ptr<LoopbackDriver> clientDriver = std::make_shared<LoopbackDriver>();
    std::shared_ptr<QVChannel> serverChannel;
    std::shared_ptr<QVChannel> clientChannel;

private:
    void setConnected(bool connected) {
        serverDriver->connected = connected;
        clientDriver->connected = connected;
        auto s = serverChannel, c = clientChannel;
        QVSocketRunTime::pulseThread().performAndWait([s, c, connected] {
            if (connected) {
                s->didConnect();
                c->didConnect();
            } else {
                s->didDisconnect();
                c->didDisconnect();
            }
        });
    }
};

// Plays a peer by hand: records each stream message's type and property list, sends raw ones.
class RawPeer : public QVService {
public:
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        std::lock_guard guard(lock_);
        received_.emplace_back(type, message.propertyList().value_or(Platform::Plist::Value("unreadable")));
    }
    std::vector<std::pair<uint8_t, Platform::Plist::Value>> received() const {
        std::lock_guard guard(lock_);
        return received_;
    }
    // Waits (running the main loop) for the n-th message, counting from 1, and returns it.
    std::pair<uint8_t, Platform::Plist::Value> waitForMessage(size_t n) const {
        EXPECT_TRUE(runMainLoopUntil([&] { return received().size() >= n; })) << "message " << n << " never came";
        auto all = received();
        return all.size() >= n ? all[n - 1] : std::pair<uint8_t, Platform::Plist::Value>{255, {}};
    }
    bool sendPlist(const Platform::Plist::Value& value, uint8_t type) {
        return streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(value), type);
    }
    bool sendBytes(std::vector<uint8_t> payload, uint8_t type) {
        return streamSendMessageTypeError(QVWriteData::writeDataWithData(payload), type);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<uint8_t, Platform::Plist::Value>> received_;
};

// Lines of the crash reporter's log (Error and Info lines with a file) that end with text.
inline int logCount(std::string_view text) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines())
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++found;
    return found;
}

}  // namespace qv_test
