#pragma once
// The send side of one lane: any thread queues a message (header added, bounded ring, never
// blocks on the network); send passes take messages out in queue order and write them to the
// socket. Passes run one at a time, usually on the consumer thread; a root-channel message put
// into an empty queue while no pass runs is sent by a pass on the producing thread itself, with
// non-blocking writes and no wait for company, so a lone pulse wakes no other thread. Subclasses
// pack the queue into datagram packets or stream batches.
// Owned through std::shared_ptr (made by the subclasses' factories, which start the consumer).
// stop() may be called from any thread, including the callbacks of a pass on the consumer or on
// a producer (a consumer waiting for that pass ends at once, so joining it there is safe); the
// consumer is joined when the transmitter is destroyed (detached if that happens on the consumer
// itself).
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWorkerThread.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Conversion of monotonic clock ticks to nanoseconds: ticks × numer ÷ denom.
struct QVTimebaseInfo {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

extern "C" {
// The monotonic clock in ticks (nanoseconds on Linux, whose timebase is 1/1).
uint64_t QVMonotonicTicks(void);
// Nanoseconds from the tick reading start to now: the difference of two monotonic readings,
// converted with the timebase (a denominator of 0 counts as 1). 0 when start lies ahead.
uint64_t __nanosec_mach_time_diff(uint64_t start, QVTimebaseInfo timebase);
}

class QVTransmitter : public std::enable_shared_from_this<QVTransmitter> {
public:
    static constexpr uint64_t defaultMaxCoalescingWaitTime = 500000;  // ns
    // Largest message accepted, header included: its length + 4 must stay below 65,535.
    static constexpr uint64_t maxMessageLength = 65530;

    virtual ~QVTransmitter();
    QVTransmitter(const QVTransmitter&) = delete;
    QVTransmitter& operator=(const QVTransmitter&) = delete;

    // Any thread. Claims the message (its scheduled mark, atomically), wraps it for the channel
    // and type and queues it; true means the transmitter now owns it. Refused (logged): consumer
    // not running, channel 1, a message claimed before (also by a concurrent call: exactly one
    // of two racing sends wins, and only the winner prepends a header), a failed header, a
    // message too long, a full queue. Only a refusal before any header was added releases the
    // claim, so the caller may send that message again. An accepted root-channel message may
    // have been written (and the delegate told) on this thread before this returns.
    bool sendMessageChannelTypeID(const std::shared_ptr<QVWriteData>& message, uint8_t channel, uint8_t type,
                                  uint32_t ID);
    // Wait for company before a part-filled packet or batch leaves (below 10 s).
    void setMaxCoalescingWaitTime(uint64_t nanoseconds);
    uint64_t maxCoalescingWaitTime() const { return maxCoalescingWaitTime_.load(); }
    // Clock on which the coalescing wait is measured: a real clock of its own unless a test
    // injects one (a frozen virtual clock then holds part-filled packets until it advances).
    void setClock(std::shared_ptr<const Platform::Clock> clock);
    std::shared_ptr<const Platform::Clock> clock() const;
    // Ends the consumer (it logs "exit"); later sends are refused. Messages still queued are
    // never sent.
    void stop();
    // Waits for a pass running on another thread (a producer's never blocks), then joins the
    // stopped consumer; true once it has ended and no pass runs, so that no thread writes to the
    // socket any more. False on the consumer or inside a pass of the calling thread.
    bool joinConsumer();
    uint64_t queueCount() const;
    // Any thread but the consumer: blocks until at most count messages are queued, the
    // transmitter stops or timeout passes; true when the queue got there. A producer with more
    // to send than it wants in flight waits here rather than polling: it is woken once, when the
    // consumer takes the queue down to its level.
    bool waitUntilQueuedAtMost(uint64_t count, std::chrono::nanoseconds timeout);
    // Passes run by the consumer thread and by producers of a root-channel message (diagnostics).
    uint64_t consumerPassCount() const { return consumerPasses_.load(std::memory_order_relaxed); }
    uint64_t inlinePassCount() const { return inlinePasses_.load(std::memory_order_relaxed); }
    // Tests: a message the hook returns true for is refused as a full queue refuses it (after
    // its header was added, so it is spent). Null removes the hook. Runs on the sending thread.
    using RefuseHook = std::function<bool(const QVWriteData& message)>;
    void setRefuseHookForTesting(RefuseHook hook);
    bool isRunning() const { return running_.load(); }
    const std::shared_ptr<QVSocket>& socket() const { return socket_; }
    virtual const char* className() const = 0;

protected:
    QVTransmitter(std::shared_ptr<QVSocket> socket, uint64_t capacity);
    // Called by the subclass factories once the object is owned by a shared_ptr.
    void startConsumerThread();
    // One send pass; never two at once. The consumer's pass (mayWait) may wait for company and
    // block on the socket. A producer's inline pass does neither: it writes what the queue holds
    // now without blocking and returns what it left for the consumer (queued, taken or unsent),
    // which it may leave in the subclass's state for the consumer's next pass to finish first.
    // The consumer's pass returns the number of messages still queued.
    virtual uint64_t consumeByCoalescing(bool mayWait) = 0;

    // Oldest queued message, or null; *left receives the count still queued.
    std::shared_ptr<QVWriteData> popMessage(uint64_t* left = nullptr);
    // Pops up to maxCount messages in order while their total stays within maxBytes; adds their
    // lengths to *bytes. Returns the number popped.
    uint64_t popMessages(std::vector<std::shared_ptr<QVWriteData>>& out, uint64_t maxCount, uint64_t maxBytes,
                         uint64_t* bytes);
    // Between coalescing passes: sleeps until a message reaches the empty queue, the transmitter
    // stops or the pass's wait (measured on clock from start) is over, whichever comes first. A
    // lone message thus costs one wake-up, not one per pause, and company is packed at once.
    void waitForCompany(const Platform::Clock& clock, Platform::Clock::TimePoint start, std::chrono::nanoseconds wait);
    // A wrapped message of the root channel (pulses, pulse backs, backup pulses). Such a message
    // with nothing queued behind it leaves without waiting for company: the wait would be added
    // to every round trip the pulses measure, and on an idle link no company comes.
    static bool isRootChannelMessage(const QVWriteData& message);
    bool isCancelled() const { return cancelled_.load(); }

    const std::shared_ptr<QVSocket> socket_;
    // A failing socket fails every packet or batch: its lines are bounded.
    QVLogThrottle sendErrorLog_;

private:
    bool refusedByHook(const QVWriteData& message) const;
    // A pass on the calling thread for the message it has just put into the empty queue; signals
    // the consumer when the pass left something or messages came meanwhile.
    void runInlinePass();
    // Under lock_: the calling thread takes or gives up the one pass.
    void startPass();
    void endPass();
    // Under lock_: true (and disarmed) when a producer waits for a level the queue has reached.
    bool tookQueueToRoomLevel();

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<QVWriteData>> messageRing_;
    const uint64_t capacity_;
    uint64_t startIndex_ = 0;
    uint64_t count_ = 0;
    // count_ as last published under lock_: senders polling for room take no lock.
    std::atomic<uint64_t> queued_{0};
    // Producers waiting for room: woken when count_ falls to roomLevel_, the highest level any
    // of them waits for (each re-arms it when it wakes short of its own).
    std::condition_variable roomChanged_;
    bool roomWaited_ = false;
    uint64_t roomLevel_ = 0;
    // Set under lock_ when a message reaches the empty queue (or on stop); the consumer clears it
    // when it wakes. A flag, not a count: signals that arrive during a pass merge into one.
    std::condition_variable messageArrived_;
    bool signalled_ = false;
    // Under lock_: a send pass runs (the consumer's or a producer's). Taken only with the queue
    // lock held, so a producer never waits for it: while it is set, messages are queued and the
    // consumer signalled as usual, and the consumer starts its pass once it is clear.
    bool passRunning_ = false;
    std::thread::id passThread_;
    std::condition_variable passEnded_;
    std::atomic<uint64_t> consumerPasses_{0};
    std::atomic<uint64_t> inlinePasses_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> maxCoalescingWaitTime_{defaultMaxCoalescingWaitTime};
    mutable std::mutex clockLock_;
    std::shared_ptr<const Platform::Clock> clock_;
    QVWorkerThread consumerThread_;
    // A burst against a full queue refuses every message: its lines are bounded.
    QVLogThrottle queueFullLog_;
    mutable std::mutex refuseHookLock_;
    std::atomic<bool> hasRefuseHook_{false};  // spares the lock per message when none is set
    RefuseHook refuseHook_;
};
