#pragma once
// Paces the compressed screen onto the network. Its thread ("QVMeter-N") takes encoded tiles out
// of the compressor's bounded output queue, sends each as a datagram of type 0 on the video
// channel within the budget of QVMeterCore, sleeps on the clock while a tile is held, and after
// every tile asks the rate control for the byte rate to use next. The same rate, through
// QVMeterBytesPerSecondCallback, is the tile scheduler's budget.
//
// Ownership: the video service owns the meter and the queue; the meter shares the channel and the
// rate control. The meter thread is the queue's only consumer.
// Threads: start, stop and the setters on the main thread; bytesPerSecond() and the callback from
// any thread (atomic); congestionControl is swapped under a lock.
// Teardown never hangs: stop() wakes a sleeping meter, closing the queue wakes one waiting in the
// dequeue, and destruction does both (the queue has no other consumer), joins the thread and frees
// the held tile and whatever is left in the queue.
#include <Codec/QVMeterCore.h>

#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVNetworkQuality.h>
#include <CorvexKit/QVWriteData.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/QVCompressedTile.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/QVError.h>
#include <RateControl/QVRateControl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QVMeter final : private Platform::ClockListener {
public:
    struct Options {
        // The clock the thread reads and sleeps on; none: Platform::Clock::shared() at each use.
        std::shared_ptr<Platform::Clock> clock;
        // Sends one tile's write data (datagram type 0, ID 0); none: the channel's datagram lane.
        std::function<bool(const std::shared_ptr<QVWriteData>&, QVError*)> send;
        // The link's quality for the rate step; none: the channel's (zeros without a channel).
        std::function<QVNetworkQuality()> networkQuality;
    };

    QVMeter(std::shared_ptr<QVChannel> channel, QVBoundedQueue* inputQueue,
            std::shared_ptr<QVRateControl> congestionControl, Options options = {});
    ~QVMeter() override;
    QVMeter(const QVMeter&) = delete;
    QVMeter& operator=(const QVMeter&) = delete;

    // Starts the meter thread; nothing while a thread runs.
    void start();
    // Asks the thread to end: at once when it sleeps or holds a tile, after the next tile (or the
    // queue's closing) when it waits in the dequeue. Does not wait.
    void stop();
    // Whether the meter thread runs.
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // The name the meter thread gave itself ("QVMeter-1" for the process's first); empty before.
    std::string threadName() const;

    // The rate paced at: the manual rate in rate-control mode 3, else the rate control's latest;
    // never below QVMeterCore::kMinBytesPerSecond.
    int64_t bytesPerSecond() const;
    void setBytesPerSecond(int64_t bytesPerSecond) { bytesPerSecond_.store(bytesPerSecond, std::memory_order_relaxed); }
    // Bytes per second used in mode 3; 0 until the video service sets it from its setting through
    // QVMeterCore::manualBytesPerSecond().
    int64_t manualRateControlBytesPerSecond() const { return manual_.load(std::memory_order_relaxed); }
    void setManualRateControlBytesPerSecond(int64_t value) { manual_.store(value, std::memory_order_relaxed); }

    static constexpr int64_t intervalsPerSecond() { return QVMeterCore::kIntervalsPerSecond; }
    // Milliseconds.
    static constexpr double intervalLength() { return QVMeterCore::kIntervalLength.count() / 1000.0; }
    int64_t maxBytesPerInterval() const { return QVMeterCore::maxBytesPerInterval(bytesPerSecond()); }

    std::shared_ptr<QVRateControl> congestionControl() const;
    void setCongestionControl(std::shared_ptr<QVRateControl> congestionControl);
    const std::shared_ptr<QVChannel>& channel() const { return channel_; }
    // What waits in the meter itself (any thread, a recent value): the bytes of the tiles it has
    // taken from the queue and not yet sent, plus the interval budget's overdraft still to repay.
    // Over bytesPerSecond() it is how long the meter needs before the queue's next tile can go.
    int64_t waitingBytes() const { return waitingBytes_.load(std::memory_order_relaxed); }
    // Tiles and bytes sent (or dropped by a failed send) so far.
    uint64_t sentTiles() const { return sentTiles_.load(std::memory_order_relaxed); }
    uint64_t sentBytes() const { return sentBytes_.load(std::memory_order_relaxed); }
    QVBoundedQueue* inputQueue() const { return inputQueue_; }

private:
    void meterThread();
    void sendTile(QVCompressedTile* tile);
    void rateStep(Platform::Clock& clock);
    // Sleeps on the clock until it has moved on by duration or stop() is called.
    // Until deadline on clock (nullopt: until stopped), measured from when the wait was decided.
    void sleepUntil(Platform::Clock& clock, std::optional<Platform::Clock::TimePoint> deadline);
    // A held tile's sleep until deadline, with a rate step at each of the rate control's decision
    // intervals meanwhile.
    void holdUntil(Platform::Clock& clock, std::optional<Platform::Clock::TimePoint> deadline);
    std::shared_ptr<Platform::Clock> clock() const;
    void clockDidChange() override;

    const std::shared_ptr<QVChannel> channel_;
    QVBoundedQueue* const inputQueue_;
    const Options options_;

    std::atomic<int64_t> bytesPerSecond_{QVMeterCore::kInitialBytesPerSecond};
    std::atomic<int64_t> manual_{0};
    std::atomic<int64_t> waitingBytes_{0};
    std::atomic<uint64_t> sentTiles_{0};
    std::atomic<uint64_t> sentBytes_{0};
    int64_t takenBytes_ = 0;  // meter thread: bytes taken from the queue and not sent yet

    mutable std::mutex controlMutex_;
    std::shared_ptr<QVRateControl> congestionControl_;

    // The sleep's lock; cancelled_ is also read without it.
    mutable std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> running_{false};
    std::string threadName_;  // under wakeMutex_

    // The next tile: the rest of the last batch taken, else everything waiting in the queue (up
    // to kDequeueBatch) in one dequeue, so a compressor handing over a run of tiles wakes this
    // thread once. Null once the queue is closed and empty.
    QVCompressedTile* nextTile();

    // Meter thread only (and the destructor after the join): a held tile, and the rest of the
    // batch after it, both sent before the queue's next.
    static constexpr uint32_t kDequeueBatch = 64;
    QVCompressedTile* deferredData_ = nullptr;
    void* taken_[kDequeueBatch] = {};
    uint32_t takenHead_ = 0;
    uint32_t takenCount_ = 0;

    std::mutex threadMutex_;  // start, stop and destruction
    std::thread thread_;
};

// The tile scheduler's bytes-per-second callback; context is the QVMeter. Any thread.
unsigned long QVMeterBytesPerSecondCallback(void* context);
