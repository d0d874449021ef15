#pragma once
// Run time of a stream socket (a TCP connection, or either USB connection): messages go out back
// to back through a stream transmitter and come in through the stream receiver. No packet
// numbers, books or loss reports; throughput comes from the byte counts the client reports in
// its pulse backs.
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVStreamReceiver.h>
#include <CorvexKit/QVStreamTransmitter.h>

#include <memory>

class QVStreamSocketRunTime final : public QVSocketRunTime, public QVStreamTransmitterDelegate {
public:
    static constexpr uint64_t queueCapacity = 5000;

    // Null (logged "Expected socket of type SOCK_STREAM") for another socket type.
    static std::shared_ptr<QVStreamSocketRunTime> runTimeWithSocketRole(std::shared_ptr<QVSocket> socket, int64_t role);
    ~QVStreamSocketRunTime() override;

    // A non-zero ID replaces the message's. A refusal is only logged by the transmitter.
    bool sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                       uint32_t ID, QVError* error = nullptr) override;
    bool waitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) override {
        return transmitter_->waitUntilQueuedAtMost(count, timeout);
    }

    const std::shared_ptr<QVStreamTransmitter>& transmitter() const { return transmitter_; }
    const char* className() const override { return "QVStreamSocketRunTime"; }

    // QVStreamTransmitterDelegate (the thread of a send pass: the consumer, the pulse thread or the
    // receive thread).
    void transmitterDidFailWithError(QVStreamTransmitter&, const QVError& error) override;

    QVStreamSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role);

protected:
    void didCreate() override;
    Batch receiveBatch() override;
    void endBatch() override;
    bool stopTransmitter(bool mayJoin) override;
    void appendClientPulseBackChildren(QVWriteData& pulseBack) override;
    QVRootChannel& rootChannel() override { return rootChannel_; }

private:
    QVRootChannel rootChannel_{role_, nullptr};
    std::shared_ptr<QVStreamTransmitter> transmitter_;
    QVStreamReceiver receiver_;
    uint64_t sessionID_ = 0;
    uint64_t totalBytesReceivedLast_ = 0;  // receive thread only
};
