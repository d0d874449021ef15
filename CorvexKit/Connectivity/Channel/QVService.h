#pragma once
// Base of every service that talks on one channel of the host. A subclass overrides didConnect /
// didDisconnect to start and stop its protocol, the receive hooks it uses and, where it repairs
// lost datagrams, the loss hook; it sends with the two send helpers.
//
// Per-message or batch delivery: a subclass that wants received messages one at a time overrides
// the per-message hook (dgramDidReceiveMessageType / streamDidReceiveMessageType) and returns true
// from the matching handlesSingle…Messages(); the choice is read once, when the service is made.
//
// Made through the factories (a std::shared_ptr, kept by whoever created it); the service holds
// its channel, the channel holds the service weakly. didConnect / didDisconnect run on the pulse
// thread; receive and loss hooks on a run time's receive thread under the process-wide delivery
// lock (at most one hook of any service runs at a time). Sends from any thread. Received messages
// are valid only during the hook: copy what you keep.
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <memory>
#include <utility>

class QVService : public QVChannelDelegate, public std::enable_shared_from_this<QVService> {
public:
    // A new Service (QVService or a subclass, made from args) bound to the channel in the role.
    template <class Service = QVService, class... Args>
    static std::shared_ptr<Service> serviceWithChannelRole(std::shared_ptr<QVChannel> channel, int64_t role,
                                                           Args&&... args) {
        auto service = std::make_shared<Service>(std::forward<Args>(args)...);
        static_cast<QVService&>(*service).initWithChannelRole(std::move(channel), role);
        return service;
    }
    template <class Service = QVService, class... Args>
    static std::shared_ptr<Service> clientServiceWithChannel(std::shared_ptr<QVChannel> channel, Args&&... args) {
        return serviceWithChannelRole<Service>(std::move(channel), QVPeerRoleClient, std::forward<Args>(args)...);
    }
    template <class Service = QVService, class... Args>
    static std::shared_ptr<Service> serverServiceWithChannel(std::shared_ptr<QVChannel> channel, Args&&... args) {
        return serviceWithChannelRole<Service>(std::move(channel), QVPeerRoleServer, std::forward<Args>(args)...);
    }

    QVService() = default;
    ~QVService() override = default;
    QVService(const QVService&) = delete;
    QVService& operator=(const QVService&) = delete;

    int64_t role() const { return role_; }
    const std::shared_ptr<QVChannel>& channel() const { return channel_; }
    // The channel's, five zeros without one.
    QVNetworkQuality networkQuality() const { return channel_ ? channel_->networkQuality() : QVNetworkQuality{}; }

    // The channel's sends (see QVChannel). False without a channel.
    bool dgramSendMessageTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t type, uint32_t ID,
                                     QVError* error = nullptr);
    bool streamSendMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                    QVError* error = nullptr);
    bool streamWaitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) {
        return channel_ && channel_->streamWaitUntilSendQueueHoldsAtMost(count, timeout);
    }

    // QVChannelDelegate: the connect and disconnect hooks; each run to the per-message hook (for
    // each message, in order) or to the batch hook once; loss reports to the loss hook.
    void channelDidConnect(QVChannel& channel) override;
    void channelDidDisconnect(QVChannel& channel) override;
    void channelDgramDidReceiveMessagesType(QVChannel& channel, QVReceivedMessages messages, uint8_t type) override;
    void channelStreamDidReceiveMessagesType(QVChannel& channel, QVReceivedMessages messages, uint8_t type) override;
    void channelDgramDidLoseMessagesWithIDCountType(QVChannel& channel, const uint32_t* IDs, uint64_t count,
                                                    uint8_t type) override;

    // Hooks; the connect hooks are empty in the base.
    virtual void didConnect() {}
    virtual void didDisconnect() {}
    // The base logs "%@ unhandled %d dgram messages of type: %d" (throttled: the peer sets the rate).
    virtual void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type);
    // The base logs "%@ unhandled %d stream messages of type: %d" (throttled).
    virtual void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type);
    // The base logs "%@ LOST %d messages of type: %d" (throttled).
    virtual void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type);

    // Per-message hooks, used instead of the batch hooks when the matching handlesSingle… is true.
    virtual bool handlesSingleDgramMessages() const { return false; }
    virtual bool handlesSingleStreamMessages() const { return false; }
    virtual void dgramDidReceiveMessageType(QVReadData& /*message*/, uint8_t /*type*/) {}
    virtual void streamDidReceiveMessageType(QVReadData& /*message*/, uint8_t /*type*/) {}

    // The class name in log lines.
    virtual const char* className() const { return "QVService"; }

    // The per-message choices made at creation.
    bool dgramSingleMessageReceiver() const { return dgramSingleMessageReceiver_; }
    bool streamSingleMessageReceiver() const { return streamSingleMessageReceiver_; }

protected:
    // Keeps the channel and becomes its delegate, keeps the role, records the per-message
    // choices, and when the channel is already connected queues didConnect on the pulse thread.
    void initWithChannelRole(std::shared_ptr<QVChannel> channel, int64_t role);

private:
    bool dgramSingleMessageReceiver_ = false;
    bool streamSingleMessageReceiver_ = false;
    int64_t role_ = QVPeerRoleUnspecified;
    std::shared_ptr<QVChannel> channel_;
    QVLogThrottle unhandledLog_;
};
