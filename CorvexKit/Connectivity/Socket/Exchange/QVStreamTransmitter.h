#pragma once
// Stream lane transmitter: gathers queued messages into one batch and writes the whole batch to
// the stream from the messages' own bytes (one gathering send, no copy). A batch leaves once it exceeds sendThresholdLength bytes or holds
// 250 messages, else after waiting at most maxCoalescingWaitTime for company. Batches are sized
// by bytes to fit the send buffer, and every byte of a batch is written (or the socket failed):
// an accepted message is never dropped while the stream works.
#include <CorvexKit/QVTransmitter.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/QVError.h>

#include <memory>
#include <mutex>
#include <vector>

class QVStreamTransmitter;

// Called on the consumer thread. Optional.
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
    uint64_t consumeByCoalescing() override;

private:
    // Writes every byte of the pieces (advancing them past what went out); false when the
    // socket failed (reported to the delegate).
    bool sendAll(uint64_t total);

    std::vector<std::shared_ptr<QVWriteData>> batch_;
    std::vector<iovec> pieces_;
    QVWeakDelegate<QVStreamTransmitterDelegate> delegate_;
};
