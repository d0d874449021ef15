#pragma once
// Run time of a session's UDP socket: messages go out through a datagram transmitter (numbered
// packets of at most 1,436 bytes) and come in through a datagram receiver; the sent and received
// books travel in the pulses and turn into throughput samples and loss reports per channel. The
// client sends backup pulses while nothing arrives. The keep-alive is enabled from creation.
//
// The backup-pulse timer runs on the loop that made the lane busy. Once its tick finds the lane
// receiving, it stops and hands the watch for silence to the receive thread, whose receive then
// gives up after the backup interval: while the server's pulses flow, no timer wakes that loop.
// When the receive thread finds the interval silent it hands the watch back, and the loop sends
// the backup pulse and ticks again.
#include <CorvexKit/QVDgramBookKeeper.h>
#include <CorvexKit/QVDgramReceiver.h>
#include <CorvexKit/QVDgramTransmitter.h>
#include <CorvexKit/QVSocketRunTime.h>

#include <memory>

// Domain "QVDgramSocketRunTime": the transmitter refused a message.
inline constexpr long QVDgramSocketRunTimeSendMessageError = 3000;

class QVDgramSocketRunTime final : public QVSocketRunTime, public QVDgramTransmitterDelegate {
public:
    static constexpr uint64_t packetLength = 1436;
    static constexpr uint64_t queueCapacity = 5000;
    static constexpr std::chrono::milliseconds backupPulseInterval{100};

    // Null (logged "Expected socket of type SOCK_DGRAM") for another socket type.
    static std::shared_ptr<QVDgramSocketRunTime> runTimeWithSocketRole(std::shared_ptr<QVSocket> socket, int64_t role);
    ~QVDgramSocketRunTime() override;

    // Refusals are reported to the delegate as error 3,000; the error out-value is not set.
    bool sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                       uint32_t ID, QVError* error = nullptr) override;
    bool waitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) override {
        return transmitter_->waitUntilQueuedAtMost(count, timeout);
    }

    uint32_t currentRecvBookAck() const { return currentRecvBookAck_.load(); }
    void setCurrentRecvBookAck(uint32_t ack) { currentRecvBookAck_.store(ack); }
    uint64_t totalBytesDelivered() const { return books_.totalBytesDelivered(); }
    uint64_t numberOfPacketsDelivered() const { return books_.numberOfPacketsDelivered(); }
    uint64_t numberOfPacketsLost() const { return books_.numberOfPacketsLost(); }
    const std::shared_ptr<QVDgramTransmitter>& transmitter() const { return transmitter_; }
    QVDgramBookKeeper& books() { return books_; }
    // Whether the backup-pulse timer runs (diagnostics): not while the receive thread watches.
    bool backupPulseTimerRunning() {
        std::lock_guard<std::mutex> guard(backupTimerLock_);
        return clientBackupPulseTimer_ && clientBackupPulseTimer_->isValid();
    }

    const char* className() const override { return "QVDgramSocketRunTime"; }

    // QVDgramTransmitterDelegate (the thread of a send pass: the consumer, the pulse thread or the
    // receive thread).
    void transmitterWillSendPacketWithMessages(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>& packet,
                                               const std::vector<std::shared_ptr<QVWriteData>>& messages) override;
    void transmitterFailedToSendPacketWithMessagesError(QVDgramTransmitter&, const std::shared_ptr<QVWriteData>&,
                                                        const std::vector<std::shared_ptr<QVWriteData>>&,
                                                        const QVError& error) override;

    QVDgramSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role);

protected:
    void didCreate() override;
    Batch receiveBatch() override;
    void endBatch() override;
    void startWithPulseLocked(bool pulse) override;
    void closeLocked() override;
    void setIdleLocked(bool idle) override;
    bool stopTransmitter(bool mayJoin) override;
    void appendServerPulseChildren(QVWriteData& pulse) override;
    // Appends the received book, encoded, as child 3.
    void appendRecvBook(QVWriteData& message);
    void appendClientPulseBackChildren(QVWriteData& pulseBack) override;
    QVRootChannel& rootChannel() override { return rootChannel_; }
    void didStepRootChannel(const QVRootChannel::Step& step) override;

private:
    void startBackupPulseTimer();
    void stopBackupPulseTimer();
    void backupPulseTick(Platform::Timer& timer);
    // Under backupTimerLock_: the repeating timer on backupLoop_.
    void scheduleBackupPulseTimerLocked();
    // The tick's work: false when the timer is to stop.
    bool backupPulseCheck();
    // Receive thread: the receive gives up after the backup interval while it watches for
    // silence, and hands the watch back when the interval passed silent.
    void applyBackupWatch();
    void backupWatchAfterBatch(const Batch& batch);
    // The loop's side of a watch handed back: the timer again, and the pulse the silence calls for.
    void resumeBackupPulses();

    QVDgramBookKeeper books_;
    QVRootChannel rootChannel_{role_, &books_};
    std::shared_ptr<QVDgramTransmitter> transmitter_;
    QVDgramReceiver receiver_;
    uint64_t sessionID_ = 0;
    std::atomic<uint32_t> currentRecvBookAck_{0};
    std::mutex backupTimerLock_;
    std::shared_ptr<Platform::Timer> clientBackupPulseTimer_;
    std::weak_ptr<Platform::RunLoop> backupLoop_;  // where the timer runs
    // The receive thread watches for silence instead of the timer.
    std::atomic<bool> backupWatchOnReceiveThread_{false};
    bool receiveTimeoutSet_ = false;  // receive thread
};
