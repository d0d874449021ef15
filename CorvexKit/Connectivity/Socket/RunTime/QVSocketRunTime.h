#pragma once
// Drives one connected socket of an established session: its receive thread hands every
// received batch, under the process-wide delivery lock, to the receivers registered per
// channel; sends go through the lane's transmitter; root channel 0 carries the pulses from
// which round-trip time and throughput are measured; a keep-alive reports a receive timeout
// after 5.0 s of silence. Abstract: QVDgramSocketRunTime and QVStreamSocketRunTime.
//
// Owned through the std::shared_ptr handles of runTimeForSocketRole: releasing the last closes the
// run time, which is destroyed once its receive thread has ended. Threads: start, idle changes and the
// keep-alive (on the calling thread's run loop, the main loop in this system) from one thread;
// pulses on the process's pulse thread; delivery and root handling on the receive thread; close
// from any thread, including a handler or a delegate callback. close() wakes the receive thread
// (socket shutdown) and returns at once on the main thread, in a handler, on the pulse thread and
// on a receive thread: a thread of its own (closeThreadName) then joins the lane's threads. On any
// other thread close() joins them itself. The descriptor is closed once every thread of the lane
// has ended. Quality values are atomics readable from any thread.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVNetworkQuality.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVRootChannel.h>
#include <CorvexKit/QVRootMessages.h>
#include <CorvexKit/QVRunTimeEstimator.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWeakDelegate.h>
#include <CorvexKit/QVWorkerThread.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/QVError.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Base/Timer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// Keep-alive: nothing received for more than 5.0 s (domain: the run time's class name).
inline constexpr long QVSocketRunTimeRecvTimeoutErrorCode = 10;

class QVSocketRunTime;

// Adopted by the super socket. Called on the thread that saw the failure.
class QVSocketRunTimeDelegate {
public:
    virtual ~QVSocketRunTimeDelegate() = default;
    virtual void socketRunTimeSendFailedWithError(QVSocketRunTime&, const QVError&) {}
    virtual void socketRunTimeRecvFailedWithError(QVSocketRunTime&, const QVError&) {}
};

// A run of consecutive received messages of one channel and type, in arrival order; valid only
// during the call.
using QVReceivedMessages = std::span<const std::shared_ptr<QVReadData>>;
using QVReceiveOperation =
    std::function<void(QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t channel, uint8_t type)>;
using QVLossOperation = std::function<void(QVSocketRunTime& runTime, const uint32_t* IDs, uint64_t count,
                                           uint8_t channel, uint8_t type)>;

class QVSocketRunTime : public std::enable_shared_from_this<QVSocketRunTime> {
public:
    static constexpr uint64_t socketBufferSize = 2072576;
    static constexpr std::chrono::milliseconds pulseInterval{50};
    static constexpr std::chrono::seconds keepAliveInterval{1};
    static constexpr double keepAliveTimeout = 5.0;  // seconds
    // The thread that waits for a closed lane's threads where the closing thread must not.
    static constexpr const char* closeThreadName = "QVRunTimeClose";

    // A stream socket gives a QVStreamSocketRunTime, a datagram socket a QVDgramSocketRunTime;
    // null (logged) otherwise. role: QVPeerRoleServer or QVPeerRoleClient.
    static std::shared_ptr<QVSocketRunTime> runTimeForSocketRole(std::shared_ptr<QVSocket> socket, int64_t role);

    virtual ~QVSocketRunTime();
    QVSocketRunTime(const QVSocketRunTime&) = delete;
    QVSocketRunTime& operator=(const QVSocketRunTime&) = delete;

    // Registers the receiver of a channel (1 to 14), replacing any earlier one; target is held
    // weakly and the operations are called only while it lives. Either operation may be empty.
    // Channel 0 is the run time's own ("Channel zero is reserved").
    bool setReceiverTargetForChannelReceiveSelectorLossSelector(std::weak_ptr<void> target, uint8_t channel,
                                                                QVReceiveOperation receive, QVLossOperation loss);

    virtual bool sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>& message, uint8_t channel,
                                               uint8_t type, uint32_t ID, QVError* error = nullptr);
    // Blocks until the lane's send queue holds at most count messages, the lane stops or timeout
    // passes; true when the queue got there. A producer with more to send waits here for room.
    virtual bool waitUntilSendQueueHoldsAtMost(uint64_t count, std::chrono::nanoseconds timeout) = 0;
    // Channel 0 with the next root message ID.
    bool sendRootMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type, QVError* error = nullptr);
    // Calls the channel's loss operation (channel 0 and channels without one: nothing).
    void didLoseMessagesCountChannelType(const uint32_t* IDs, uint64_t count, uint8_t channel, uint8_t type);

    void start() { startWithPulse(true); }
    void startWithPulse(bool pulse);
    void close();
    void setIdle(bool idle);

    bool idle() const { return idle_.load(); }
    bool isClosed() const { return closed_.load(); }
    int64_t role() const { return role_; }
    const std::shared_ptr<QVSocket>& socket() const { return socket_; }
    std::shared_ptr<QVSocketRunTimeDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVSocketRunTimeDelegate> delegate) { delegate_.set(std::move(delegate)); }
    bool keepAliveTimerEnabled() const { return keepAliveTimerEnabled_.load(); }
    void setKeepAliveTimerEnabled(bool enabled) { keepAliveTimerEnabled_.store(enabled); }
    // The receive thread exists and has not been cancelled.
    bool isRunning() const { return receiveThreadStarted_.load() && !cancelled_.load(); }

    double RTT() const { return estimator_.RTT(); }
    double lastRTT() const { return estimator_.lastRTT(); }
    double signalRTT() const { return estimator_.signalRTT(); }
    double throughput() const { return estimator_.throughput(); }
    double lastThroughput() const { return estimator_.lastThroughput(); }
    double pulseIntervalValue() const { return estimator_.pulseInterval(); }
    void setRTT(double v) { estimator_.setRTT(v); }
    void setLastRTT(double v) { estimator_.setLastRTT(v); }
    void setSignalRTT(double v) { estimator_.setSignalRTT(v); }
    void setThroughput(double v) { estimator_.setThroughput(v); }
    void setLastThroughput(double v) { estimator_.setLastThroughput(v); }
    QVNetworkQuality networkQuality() const { return estimator_.networkQuality(); }

    // The process's pulse thread "Pulse (<class>)", created on first use, running for the life
    // of the process. Pulse timers of every run time fire on it.
    static Platform::RunLoopThread& pulseThread() { return pulseThreadRequestedBy("QVSocketRunTime"); }

    // Reports a receive failure to the delegate. On the receive thread, failures closer than
    // 1.1 s to the previous one make it pause (1 s; cut short by close).
    void receiveSessionDidReceiveError(const QVError& error);
    // Pause after a burst of receive errors (tests shorten it).
    void setReceiveErrorPause(std::chrono::nanoseconds pause) { receiveErrorPause_.store(pause.count()); }
    uint64_t receiveErrorPauseCount() const { return receiveErrorPauseCount_.load(); }

    virtual const char* className() const = 0;

protected:
    QVSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role);
    // Wires delegates once owned by a shared_ptr.
    virtual void didCreate() {}
    // What the factories hand out: a handle sharing the run time whose release by the last owner
    // closes it. The run time's own threads hold it by other references meanwhile.
    template <class T>
    static std::shared_ptr<T> ownerHandle(std::shared_ptr<T> runTime) {
        T* object = runTime.get();
        return std::shared_ptr<T>(object, [runTime = std::move(runTime)](T*) mutable {
            if (!runTime->isClosed()) runTime->close();
            runTime.reset();
        });
    }

    // One received batch of the lane's receive loop.
    struct Batch {
        bool ok = false;
        QVError error;
        const std::shared_ptr<QVReadData>* messages = nullptr;
        uint64_t count = 0;
        // Something from the peer passed the lane's checks: the keep-alive counts it as life.
        bool accepted = false;
    };
    // Blocks for the next batch (receive thread).
    virtual Batch receiveBatch() = 0;
    // After delivery of a successful batch (receive thread).
    virtual void endBatch() = 0;

    // Called under the close lock.
    virtual void startWithPulseLocked(bool pulse);
    virtual void closeLocked();
    virtual void setIdleLocked(bool idle);
    // Stops the lane's transmitter and, when allowed, joins its consumer; true once it ended.
    virtual bool stopTransmitter(bool mayJoin) = 0;
    // Lane destructors call this first, so no thread runs into members already destroyed.
    void shutDownThreads();

    // Appends the children of a pulse (server): child 1 here; lanes append theirs.
    virtual void appendServerPulseChildren(QVWriteData& pulse);
    // Appends the lane's own children after the replies of a pulse back (client).
    virtual void appendClientPulseBackChildren(QVWriteData&) {}
    // The lane's root-channel protocol (receive thread only).
    virtual QVRootChannel& rootChannel() = 0;
    // What the lane does with a root-channel step beyond the shared measurements (receive thread).
    virtual void didStepRootChannel(const QVRootChannel::Step&) {}

    void postMessages(const std::shared_ptr<QVReadData>* messages, uint64_t count);
    // When the peer last sent something that passed the lane's checks (the keep-alive's and the
    // backup pulse's measure of silence), on the shared clock.
    Platform::Clock::TimePoint lastAcceptedReceiveTime() const { return lastAcceptedReceive_.load(); }
    void markAcceptedReceiveNow();
    // Seconds since 2001 on the monotonic clock: the pulse timestamps.
    double wireTime() const;
    void reportSendFailure(const QVError& error);
    // A repeating timer on the loop that calls tick on this run time while it lives.
    template <class T>
    std::shared_ptr<Platform::Timer> scheduleTimerFor(Platform::RunLoop& loop, std::chrono::nanoseconds interval,
                                                      void (T::*tick)(Platform::Timer&)) {
        std::weak_ptr<QVSocketRunTime> weak = weak_from_this();
        return loop.scheduleTimer(interval, true, [weak, tick](Platform::Timer& timer) {
            if (auto self = std::static_pointer_cast<T>(weak.lock())) (self.get()->*tick)(timer);
            else timer.invalidate();
        });
    }
    // Invalidates and forgets a timer guarded by lock.
    static void stopTimer(std::mutex& lock, std::shared_ptr<Platform::Timer>& timer);
    QVError errorWithCodeMessage(long code, std::string message) const {
        return QVError{className(), code, std::move(message)};
    }

    const std::shared_ptr<QVSocket> socket_;
    const int64_t role_;
    QVRunTimeEstimator estimator_;
    std::mutex closeLock_;

private:
    struct ReceiverInfo {
        std::weak_ptr<void> target;
        QVReceiveOperation receive;
        QVLossOperation loss;
    };

    void receiveThreadMain(const QVWorkerThread::Alive& alive);
    // After close: joins the receive thread and the transmitter's consumer, then closes the
    // descriptor.
    void finishClose();
    void handleRootMessages(QVReceivedMessages messages, uint8_t type);
    void applyRootStep(const QVRootChannel::Step& step, double now);
    void startKeepAliveTimer();
    void stopKeepAliveTimer();
    void keepAliveTick(Platform::Timer& timer);
    void startPulseTimer();
    void stopPulseTimer();
    void pulseTick(Platform::Timer& timer);
    std::shared_ptr<const ReceiverInfo> receiverInfo(uint8_t channel) const;
    // The thread is named after the class through which it is first requested.
    static Platform::RunLoopThread& pulseThreadRequestedBy(const char* className);
    static bool isPulseThread();

    QVWorkerThread receiveThread_;
    std::atomic<bool> receiveThreadStarted_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> idle_{false};
    std::atomic<bool> keepAliveTimerEnabled_{false};
    std::atomic<uint32_t> rootMessageID_{0};

    mutable std::mutex receiversLock_;
    std::array<std::shared_ptr<const ReceiverInfo>, 15> receiversInfo_{};

    mutable std::mutex timersLock_;
    std::shared_ptr<Platform::Timer> keepAliveTimer_;
    std::shared_ptr<Platform::Timer> pulseTimer_;

    QVWeakDelegate<QVSocketRunTimeDelegate> delegate_;

    // Messages on channels nobody handles arrive at the peer's rate: their lines are bounded.
    QVLogThrottle deliveryLog_;
    // A client echoing stale pulse times would make every pulse back log.
    QVLogThrottle rttLog_;

    // Receive error throttling.
    std::mutex errorLock_;
    std::condition_variable errorPauseWake_;
    std::optional<Platform::Clock::TimePoint> lastReceiveErrorTime_;
    std::atomic<int64_t> receiveErrorPause_{1'000'000'000};
    std::atomic<uint64_t> receiveErrorPauseCount_{0};

    std::atomic<Platform::Clock::TimePoint> lastAcceptedReceive_{Platform::Clock::TimePoint{}};

    const Platform::Clock::TimePoint monotonicBase_;
    const double wallBase_;
};
