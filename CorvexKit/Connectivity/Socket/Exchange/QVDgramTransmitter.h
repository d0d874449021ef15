#pragma once
// Datagram lane transmitter: packs queued messages into numbered packets (1, 2, 3 … per
// transmitter) of at most packetLength bytes, cutting long messages into channel-1 segments. A
// packet leaves as soon as it holds sendThresholdLength bytes of messages, a part-filled one
// after waiting at most maxCoalescingWaitTime for company. The delegate hears of every packet
// on the thread of the send pass (the consumer, or a producer of a root-channel message), before
// (willSend) and after the socket sees it; passes never overlap.
#include <CorvexKit/QVDgramPacker.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVTransmitter.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/QVError.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Domain "QVDgramTransmitter": the packet header could not be added.
inline constexpr long QVTransmitterFailedToMakePacketErrorCode = 1000;

class QVDgramTransmitter;

// Called on the thread of the send pass, one pass at a time. All optional.
class QVDgramTransmitterDelegate {
public:
    virtual ~QVDgramTransmitterDelegate() = default;
    virtual void transmitterWillSendPacketWithMessages(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>&,
                                                       const std::vector<std::shared_ptr<QVWriteData>>&) {}
    virtual void transmitterDidSendPacketWithMessages(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>&,
                                                      const std::vector<std::shared_ptr<QVWriteData>>&) {}
    virtual void transmitterFailedToSendPacketWithMessagesError(QVDgramTransmitter&,
                                                                const std::shared_ptr<QVWriteData>&,
                                                                const std::vector<std::shared_ptr<QVWriteData>>&,
                                                                const QVError&) {}
};

class QVDgramTransmitter final : public QVTransmitter {
public:
    // Decides whether a numbered packet is lost on purpose (tests): it is then recorded by the
    // delegate as sent but never written to the socket. Runs on the thread of the send pass.
    using DropFilter =
        std::function<bool(const QVWriteData& packet, const std::vector<std::shared_ptr<QVWriteData>>& messages)>;

    // Starts the consumer thread.
    static std::shared_ptr<QVDgramTransmitter> transmitterWithSocketPacketLengthQueueCapacity(
        std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t capacity);

    uint64_t maxPacketLength() const { return maxPacketLength_; }
    uint64_t maxPacketPayloadLength() const { return maxPacketLength_ - QVPacketHeaderLength; }
    uint64_t maxMessagePayloadLength() const { return maxPacketPayloadLength() - QVMessageHeaderLength; }

    std::shared_ptr<QVDgramTransmitterDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVDgramTransmitterDelegate> delegate) { delegate_.set(std::move(delegate)); }
    // Without a filter, packets carrying a message marked unitTestDrop are dropped.
    void setDropFilter(DropFilter filter);

    const char* className() const override { return "QVDgramTransmitter"; }

    QVDgramTransmitter(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t capacity);

protected:
    uint64_t consumeByCoalescing(bool mayWait) override;

private:
    // Numbers and records the packets in order, then writes those not dropped in one call; the
    // delegate hears willSend for each before the call and didSend or failed after it. Without
    // mayBlock a full socket buffer loses the packet as a network would.
    void sendPackets(std::vector<QVDgramPacket>& packets, bool mayBlock);
    void failPacket(const std::shared_ptr<QVDgramTransmitterDelegate>& delegate, QVDgramPacket& packet,
                    const QVError& error);
    bool shouldDrop(const QVDgramPacket& packet) const;
    // The packer's source: the oldest message taken, refilled from the queue a batch at a time;
    // *left: messages queued or taken and not yet handed out.
    std::shared_ptr<QVWriteData> takeMessage(uint64_t* left);
    uint64_t heldCount() const;

    const uint64_t maxPacketLength_;
    QVDgramPacker packer_;
    std::atomic<int32_t> packetSeqNumber_{0};
    std::vector<QVDgramPacket> ready_;
    // Messages taken from the queue, handed to the packer from nextTaken_ on (inside a pass).
    std::vector<std::shared_ptr<QVWriteData>> taken_;
    size_t nextTaken_ = 0;
    // The message taken last is a root-channel one: with nothing behind it, its packet leaves now.
    bool lastTakenIsRoot_ = false;
    // Scratch of sendPackets, kept between passes.
    std::vector<size_t> outgoing_;
    std::vector<bool> failed_;
    QVLogThrottle transientLog_;
    std::vector<iovec> pieces_;
    std::vector<mmsghdr> datagrams_;
    QVWeakDelegate<QVDgramTransmitterDelegate> delegate_;
    mutable std::mutex dropFilterLock_;
    std::atomic<bool> hasDropFilter_{false};  // spares the lock per packet when none is set
    DropFilter dropFilter_;
};
