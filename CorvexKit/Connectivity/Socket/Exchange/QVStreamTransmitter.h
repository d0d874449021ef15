#pragma once
// Stream lane transmitter: gathers queued messages into one batch and writes the whole batch to
// the stream from the messages' own bytes (one gathering send, no copy). A batch leaves once it exceeds sendThresholdLength bytes or holds
// 250 messages, else after waiting at most maxCoalescingWaitTime for company. Batches are sized
// by bytes to fit the send buffer, and every byte of a batch is written (or the socket failed):
// an accepted message is never dropped while the stream works. A producer's inline pass writes
// without blocking; what the stream does not take at once is finished by the consumer.
#include <CorvexKit/QVTransmitter.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/QVError.h>

#include <memory>
#include <mutex>
#include <vector>

class QVStreamTransmitter;

// Called on the thread of the send pass, one pass at a time. Optional.
class QVStreamTransmitterDelegate {
public:
    virtual ~QVStreamTransmitterDelegate() = default;
    virtual void transmitterDidFailWithError(QVStreamTransmitter&, const QVError&) {}
};

class QVStreamTransmitter final : public QVTransmitter {
public:
    static constexpr uint64_t sendThresholdLength = 2872;
    static constexpr uint64_t maxBatchMessages = 250;
    // Bytes of one batch: enough to spare system calls (sixteen 16 KiB messages a send), well
    // within the send buffer. A single larger message always fits.
    static constexpr uint64_t maxBatchBytes = 262144;

    // Starts the consumer thread.
    static std::shared_ptr<QVStreamTransmitter> transmitterWithSocketQueueCapacity(std::shared_ptr<QVSocket> socket,
                                                                                  uint64_t capacity);

    std::shared_ptr<QVStreamTransmitterDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVStreamTransmitterDelegate> delegate) { delegate_.set(std::move(delegate)); }

    const char* className() const override { return "QVStreamTransmitter"; }

    QVStreamTransmitter(std::shared_ptr<QVSocket> socket, uint64_t capacity);

protected:
    uint64_t consumeByCoalescing(bool mayWait) override;

private:
    enum class Written { all, failed, wouldBlock };
    // Writes the batch's unsent bytes from pieces_[firstPiece_] on, advancing past what went
    // out. failed: the socket failed (reported to the delegate). wouldBlock (only without
    // mayBlock): the stream's buffer is full and the rest stays for a later call.
    Written sendAll(bool mayBlock);
    // The batch is done with (written or failed): its messages are released.
    void endBatch();

    std::vector<std::shared_ptr<QVWriteData>> batch_;
    std::vector<iovec> pieces_;
    size_t firstPiece_ = 0;
    uint64_t batchBytes_ = 0;
    // Bytes of batch_ not yet written: non-zero between an inline pass the stream did not take
    // whole and the consumer's pass that finishes it.
    uint64_t unsent_ = 0;
    QVWeakDelegate<QVStreamTransmitterDelegate> delegate_;
};
