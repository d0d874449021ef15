#pragma once
// One of the fourteen numbered logical lanes of a host. Sends leave through the run times its
// driver hands out; received messages and loss reports that the host binds to it in every
// session's run times go to its delegate, the service.
//
// Owned through std::shared_ptr by the host and by its service; holds the service weakly.
// Sends and isConnected from any thread; didConnect / didDisconnect on the pulse thread; the
// receive and loss entry points on a run time's receive thread under the delivery lock.
// Observable key: "connected" (announced after the delegate heard of a connect or disconnect).
//
// A session's run times deliver as soon as the host binds them, which can be before the pulse
// thread has told the service of the connection (the peer may send at once, and a datagram can
// overtake the stream). Messages from the driver's current run times that arrive while the driver
// is connected but before didConnect are held (copied, bounded) and delivered in order right
// after the delegate's didConnect; those of a run time that is no longer current by then are
// dropped.
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVNetworkQuality.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVWeakDelegate.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>

#include <CorvexKit/QVLogThrottle.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QVChannel;

// Adopted by services; every method is required. Received messages and identifiers are valid
// only during the call.
class QVChannelDelegate {
public:
    virtual ~QVChannelDelegate() = default;
    virtual void channelDidConnect(QVChannel& channel) = 0;
    virtual void channelDidDisconnect(QVChannel& channel) = 0;
    virtual void channelDgramDidReceiveMessagesType(QVChannel& channel, QVReceivedMessages messages, uint8_t type) = 0;
    virtual void channelStreamDidReceiveMessagesType(QVChannel& channel, QVReceivedMessages messages,
                                                     uint8_t type) = 0;
    virtual void channelDgramDidLoseMessagesWithIDCountType(QVChannel& channel, const uint32_t* IDs, uint64_t count,
                                                            uint8_t type) = 0;
};

class QVChannel final : public Platform::KeyValueObservable {
public:
    // Null (logged) for number 0 ("channel zero is reserved"), 15 and above ("channel %d is not
    // valid") or a missing driver ("driver is nil").
    static std::shared_ptr<QVChannel> channelWithNumberNameDriver(uint8_t number, std::string name,
                                                                  std::shared_ptr<QVChannelDriver> driver);

    uint8_t number() const { return number_; }
    const std::string& name() const { return name_; }
    const std::shared_ptr<QVChannelDriver>& driver() const { return driver_; }
    std::shared_ptr<QVChannelDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVChannelDelegate> delegate) { delegate_.set(std::move(delegate)); }

    bool isConnected() const { return driver_->isConnected(); }
    QVNetworkQuality networkQuality() const { return driver_->networkQuality(); }

    // Queue the message on the current connection's stream lane (identifier 0: the write data
    // keeps its own) or datagram lane. False, and the message is not sent, without a connection,
    // on channel 1, for write data already handed to a send, or when the lane refuses it; the
    // error out-value is left as it was.
    bool streamSendMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                    QVError* error = nullptr);
    bool dgramSendMessageTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t type, uint32_t ID,
                                     QVError* error = nullptr);
    // Waits until the current stream lane's send queue holds at most count messages (see
    // QVSocketRunTime); false at once without a connection.
    bool streamWaitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout);

    // Tell the delegate, then announce "connected" (pulse thread).
    void didConnect();
    void didDisconnect();

    // What the host registers in every run time's receiver table; with no delegate (the service
    // is gone) they do nothing.
    void dgramRunTimeDidReceiveMessagesChannelType(QVSocketRunTime& runTime, QVReceivedMessages messages,
                                                   uint8_t channel, uint8_t type);
    void streamRunTimeDidReceiveMessagesChannelType(QVSocketRunTime& runTime, QVReceivedMessages messages,
                                                    uint8_t channel, uint8_t type);
    void dgramRunTimeDidLoseMessagesWithIDCountChannelType(QVSocketRunTime& runTime, const uint32_t* IDs,
                                                           uint64_t count, uint8_t channel, uint8_t type);

    // "<QVChannel:0x… name>".
    std::string description() const;

    // Bounds on what is held before didConnect; beyond them messages are dropped (logged).
    static constexpr size_t maxHeldMessages = 1024;
    static constexpr uint64_t maxHeldBytes = 4u << 20;
    // Messages held now (tests).
    size_t heldMessageCount() const;

private:
    struct Token {
        explicit Token() = default;
    };

public:
    // Use channelWithNumberNameDriver.
    QVChannel(Token, uint8_t number, std::string name, std::shared_ptr<QVChannelDriver> driver);

private:
    void tellDelegateAndAnnounce(void (QVChannelDelegate::*tell)(QVChannel&));

    struct HeldBatch {
        bool stream;
        uint8_t type;
        std::weak_ptr<QVSocketRunTime> runTime;
        std::vector<std::shared_ptr<QVReadData>> messages;
    };
    // True when the batch was held (or dropped at the bounds) instead of being delivered now.
    bool holdBeforeConnect(bool stream, QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t type);
    void deliver(bool stream, QVReceivedMessages messages, uint8_t type);
    // Delivers what was held in arrival order, then lets deliveries through directly.
    void releaseHeld();

    const uint8_t number_;
    const std::string name_;
    const std::shared_ptr<QVChannelDriver> driver_;
    QVWeakDelegate<QVChannelDelegate> delegate_;

    std::atomic<bool> announced_{false};
    mutable std::mutex heldMutex_;
    std::vector<HeldBatch> held_;
    size_t heldMessages_ = 0;
    uint64_t heldBytes_ = 0;
    QVLogThrottle heldLog_;
};
