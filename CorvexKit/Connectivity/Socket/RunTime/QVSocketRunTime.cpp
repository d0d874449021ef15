#include "QVSocketRunTime.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVDgramSocketRunTime.h>
#include <CorvexKit/QVMessageDeliveryLock.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVStreamSocketRunTime.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <sys/socket.h>

#include <cmath>

namespace {

constexpr double kReceiveErrorWindow = 1.1;  // seconds

double seconds(Platform::Clock::TimePoint::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::shared_ptr<QVSocketRunTime> QVSocketRunTime::runTimeForSocketRole(std::shared_ptr<QVSocket> socket,
                                                                       int64_t role) {
    if (!socket) {
        QVLogError("socket is nil");
        return nullptr;
    }
    std::shared_ptr<QVSocketRunTime> runTime;
    switch (socket->type()) {
    case SOCK_STREAM: runTime = QVStreamSocketRunTime::runTimeWithSocketRole(std::move(socket), role); break;
    case SOCK_DGRAM: runTime = QVDgramSocketRunTime::runTimeWithSocketRole(std::move(socket), role); break;
    default: QVLogError("Unknown socket type: %d", socket->type()); break;
    }
    return runTime;
}

QVSocketRunTime::QVSocketRunTime(std::shared_ptr<QVSocket> socket, int64_t role)
    : socket_(std::move(socket)),
      role_(role),
      monotonicBase_(Platform::Clock::shared()->now()),
      wallBase_(Platform::Clock::shared()->absoluteTime()) {}

QVSocketRunTime::~QVSocketRunTime() {
    receiveThread_.finish();
}

void QVSocketRunTime::shutDownThreads() {
    if (!closed_.load()) close();
    receiveThread_.finish();
}

QV_HOT double QVSocketRunTime::wireTime() const {
    return wallBase_ + seconds(Platform::Clock::shared()->now() - monotonicBase_);
}

// --- Receivers and delivery ---

bool QVSocketRunTime::setReceiverTargetForChannelReceiveSelectorLossSelector(std::weak_ptr<void> target,
                                                                             uint8_t channel,
                                                                             QVReceiveOperation receive,
                                                                             QVLossOperation loss) {
    if (channel == QVChannelRoot) {
        QVLogError("Channel zero is reserved");
        return false;
    }
    if (channel >= QVNumberOfChannels) {
        QVLogError("%@ invalid channel %d", className(), channel);
        return false;
    }
    auto info = std::make_shared<const ReceiverInfo>(ReceiverInfo{std::move(target), std::move(receive), std::move(loss)});
    std::lock_guard<std::mutex> guard(receiversLock_);
    receiversInfo_[channel] = std::move(info);
    return true;
}

std::shared_ptr<const QVSocketRunTime::ReceiverInfo> QVSocketRunTime::receiverInfo(uint8_t channel) const {
    std::lock_guard<std::mutex> guard(receiversLock_);
    return receiversInfo_[channel];
}

QV_HOT void QVSocketRunTime::postMessages(const std::shared_ptr<QVReadData>* messages, uint64_t count) {
    // Taken before the first run that reaches a channel's receiver and held to the end of the batch.
    // The root channel is the run time's own: a batch of pulses alone (both lanes get one at the
    // same moment) calls no receiver and takes no lock, so the lanes do not queue for it each tick.
    std::unique_lock<QVMessageDeliveryLock> delivery(QVMessageDeliveryLock::sharedLock(), std::defer_lock);
    uint64_t start = 0;
    while (start < count) {
        const uint8_t channel = messages[start]->messageInfo().channel;
        const uint8_t type = messages[start]->messageInfo().type;
        uint64_t end = start + 1;
        while (end < count && messages[end]->messageInfo().channel == channel &&
               messages[end]->messageInfo().type == type)
            ++end;
        QVReceivedMessages run(messages + start, static_cast<size_t>(end - start));
        if (channel == QVChannelRoot) {
            handleRootMessages(run, type);
        } else if (channel >= QVNumberOfChannels) {
            deliveryLog_.logError("%@ invalid channel %d", className(), channel);
        } else {
            if (!delivery.owns_lock()) delivery.lock();
            auto info = receiverInfo(channel);
            std::shared_ptr<void> target = info ? info->target.lock() : nullptr;
            if (!target || !info->receive) {
                deliveryLog_.logError("No receiver for channel:%d recv messages #:%d", channel, run.size());
            } else {
                info->receive(*this, run, channel, type);
            }
        }
        start = end;
    }
}

void QVSocketRunTime::didLoseMessagesCountChannelType(const uint32_t* IDs, uint64_t count, uint8_t channel,
                                                      uint8_t type) {
    if (channel == QVChannelRoot || channel >= QVNumberOfChannels || count == 0) return;
    auto info = receiverInfo(channel);
    if (!info || !info->loss) return;
    // Loss operations are handlers too: never at the same time as another lane's.
    auto& deliveryLock = QVMessageDeliveryLock::sharedLock();
    std::unique_lock<QVMessageDeliveryLock> delivery(deliveryLock, std::defer_lock);
    if (!deliveryLock.isHeldByCurrentThread()) delivery.lock();
    std::shared_ptr<void> target = info->target.lock();
    if (!target) {
        QVLogError("No receiver for channel:%d lost messages #:%d", channel, count);
        return;
    }
    info->loss(*this, IDs, count, channel, type);
}

// --- Sending ---

bool QVSocketRunTime::sendMessageChannelTypeIDError(const std::shared_ptr<QVWriteData>&, uint8_t, uint8_t, uint32_t,
                                                    QVError*) {
    QVLogError("abstract");
    return false;
}

QV_HOT bool QVSocketRunTime::sendRootMessageTypeError(const std::shared_ptr<QVWriteData>& message, uint8_t type,
                                               QVError* error) {
    uint32_t ID = QVSocketRunTimeRootMessageIDBase + rootMessageID_.fetch_add(1) + 1;
    return sendMessageChannelTypeIDError(message, QVChannelRoot, type, ID, error);
}

void QVSocketRunTime::reportSendFailure(const QVError& error) {
    if (auto d = delegate()) d->socketRunTimeSendFailedWithError(*this, error);
}

// --- Lifecycle ---

void QVSocketRunTime::startWithPulse(bool pulse) {
    std::lock_guard<std::mutex> guard(closeLock_);
    startWithPulseLocked(pulse);
}

void QVSocketRunTime::startWithPulseLocked(bool pulse) {
    if (closed_.load()) {
        QVLogError("runtime has been closed");
        return;
    }
    if (receiveThreadStarted_.load()) {
        QVLogError("_receiverThread was started already! bailing out");
        return;
    }
    if (!socket_->setSocketReceiveBufferSize(socketBufferSize)) QVLogError("_dgramSocket setopz (RECV_BUFFER) failed");
    if (!socket_->setSocketSendBufferSize(socketBufferSize)) QVLogError("_streamSocket setopz (SEND_BUFFER) failed");

    receiveThreadStarted_.store(true);
    // The thread keeps the run time alive until it ends: the owners' handles close it when they
    // are all released (ownerHandle), which ends the thread, so the run time is destroyed on a
    // thread that waits for nobody.
    std::shared_ptr<QVSocketRunTime> self = shared_from_this();
    receiveThread_.start([this, self](const QVWorkerThread::Alive& alive) mutable {
        receiveThreadMain(alive);
        self.reset();
    });

    if (pulse && role_ == QVPeerRoleServer) startPulseTimer();
    startKeepAliveTimer();
}

namespace {
// Set on every lane's receive thread: two lanes failing together may each close the other.
thread_local bool tlsOnReceiveThread = false;
}  // namespace

QV_HOT void QVSocketRunTime::receiveThreadMain(const QVWorkerThread::Alive& alive) {
    tlsOnReceiveThread = true;
    Platform::setCurrentThreadName(
        QVStringWithFormat("%@-%@-%@", className(), QVStringFromSocketType(socket_->type()), socket_->name()));
    while (!cancelled_.load() && alive->load()) {
        Batch batch = receiveBatch();
        if (batch.accepted) markAcceptedReceiveNow();
        if (batch.ok) {
            if (batch.count > 0) postMessages(batch.messages, batch.count);
            endBatch();
        } else if (!cancelled_.load()) {
            receiveSessionDidReceiveError(batch.error);
        }
    }
}

void QVSocketRunTime::close() {
    {
        std::lock_guard<std::mutex> guard(closeLock_);
        if (closed_.load()) {
            QVLogError("Runtime (%p) already closed", static_cast<const void*>(this));
            return;
        }
        closeLocked();
    }
    // A closed lane takes no more sends, whichever thread waits for its consumer.
    stopTransmitter(false);
    // Outside the close lock: a thread being joined may itself be trying to close. Waiting for the
    // lane's threads is handed to a thread of its own wherever it could stall or deadlock: on the
    // main thread (a receive thread may still be delivering what it read, for as long as its
    // handlers take), in a handler (the other lanes' threads may wait for the delivery lock), on
    // the pulse thread (the lanes' threads may wait for work there) and on a receive thread (the
    // one being joined may be closing this lane). The descriptor is closed once they have ended.
    const bool mayWaitHere = !Platform::isMainThread() && !QVMessageDeliveryLock::sharedLock().isHeldByCurrentThread() &&
                             !isPulseThread() && !tlsOnReceiveThread;
    if (mayWaitHere) {
        finishClose();
        return;
    }
    // The closing thread holds the run time until it is done with it. None when the run time is
    // being destroyed: its destructor waits for its threads.
    std::shared_ptr<QVSocketRunTime> self = weak_from_this().lock();
    if (!self) return;
    std::thread([self = std::move(self)] {
        Platform::setCurrentThreadName(closeThreadName);
        self->finishClose();
    }).detach();
}

void QVSocketRunTime::finishClose() {
    const bool receiveEnded = !receiveThreadStarted_.load() || receiveThread_.join();
    const bool transmitterEnded = stopTransmitter(true);
    if (receiveEnded && transmitterEnded) socket_->close();
}

void QVSocketRunTime::closeLocked() {
    stopKeepAliveTimer();
    if (role_ == QVPeerRoleServer) stopPulseTimer();
    {
        std::lock_guard<std::mutex> guard(receiversLock_);
        for (auto& info : receiversInfo_) info.reset();
    }
    cancelled_.store(true);
    {
        std::lock_guard<std::mutex> guard(errorLock_);
        errorPauseWake_.notify_all();
    }
    socket_->shutdown();
    closed_.store(true);
}

void QVSocketRunTime::setIdle(bool idle) {
    std::lock_guard<std::mutex> guard(closeLock_);
    setIdleLocked(idle);
}

void QVSocketRunTime::setIdleLocked(bool idle) {
    if (closed_.load()) {
        QVLogInfo("runtime is closed, no need to set on idle (setIdle:%d)", idle ? 1 : 0);
        return;
    }
    idle_.store(idle);
    const bool hasRole = role_ == QVPeerRoleServer || role_ == QVPeerRoleClient;
    if (!hasRole) QVLogError("No role specified. Weird.");
    if (idle) {
        stopKeepAliveTimer();
        if (role_ == QVPeerRoleServer) stopPulseTimer();
    } else {
        startKeepAliveTimer();
        if (role_ == QVPeerRoleServer) startPulseTimer();
    }
}

// --- Keep-alive ---

void QVSocketRunTime::startKeepAliveTimer() {
    if (!keepAliveTimerEnabled_.load() || idle_.load()) return;
    std::lock_guard<std::mutex> guard(timersLock_);
    if (keepAliveTimer_ && keepAliveTimer_->isValid()) return;
    socket_->setSendRecvTimestampToNow();
    markAcceptedReceiveNow();
    keepAliveTimer_ = scheduleTimerFor(Platform::RunLoop::current(), keepAliveInterval, &QVSocketRunTime::keepAliveTick);
}

QV_HOT void QVSocketRunTime::markAcceptedReceiveNow() {
    lastAcceptedReceive_.store(Platform::Clock::shared()->now());
}

void QVSocketRunTime::stopTimer(std::mutex& lock, std::shared_ptr<Platform::Timer>& timer) {
    std::lock_guard<std::mutex> guard(lock);
    if (timer) timer->invalidate();
    timer.reset();
}

void QVSocketRunTime::stopKeepAliveTimer() {
    stopTimer(timersLock_, keepAliveTimer_);
}

void QVSocketRunTime::keepAliveTick(Platform::Timer& timer) {
    if (idle_.load() || closed_.load()) {
        timer.invalidate();
        return;
    }
    if (socket_->descriptor() < 0) {
        QVLogError("socket descriptor is not valid, we should never get here");
        timer.invalidate();
        return;
    }
    double silence = seconds(Platform::Clock::shared()->now() - lastAcceptedReceiveTime());
    if (silence > keepAliveTimeout) {
        QVLogError("Keep alive timer: Recv Timeout");
        receiveSessionDidReceiveError(errorWithCodeMessage(QVSocketRunTimeRecvTimeoutErrorCode, "KeepAlive timeout"));
    }
}

// --- Receive errors ---

void QVSocketRunTime::receiveSessionDidReceiveError(const QVError& error) {
    if (auto d = delegate()) d->socketRunTimeRecvFailedWithError(*this, error);
    const auto now = Platform::Clock::shared()->now();
    std::unique_lock<std::mutex> lock(errorLock_);
    const bool burst = lastReceiveErrorTime_ && seconds(now - *lastReceiveErrorTime_) < kReceiveErrorWindow;
    lastReceiveErrorTime_ = now;
    // Only the receive thread pauses: it is the loop that would otherwise spin on a failing
    // socket. Other reporters (the keep-alive on the main thread) must not block.
    if (burst && receiveThread_.isCurrent()) {
        receiveErrorPauseCount_.fetch_add(1);
        errorPauseWake_.wait_for(lock, std::chrono::nanoseconds(receiveErrorPause_.load()),
                                 [this] { return cancelled_.load(); });
    }
}

// --- Pulses ---

namespace {
std::atomic<Platform::RunLoop*> pulseLoop{nullptr};
}

bool QVSocketRunTime::isPulseThread() {
    Platform::RunLoop* loop = pulseLoop.load();
    return loop && loop->isCurrent();
}

Platform::RunLoopThread& QVSocketRunTime::pulseThreadRequestedBy(const char* className) {
    static Platform::RunLoopThread* thread = [className] {
        // Lives for the process: pulse timers of run times released at exit may still fire.
        auto* t = new Platform::RunLoopThread(QVStringWithFormat("Pulse (%@)", className));
        pulseLoop.store(&t->runLoop());
        static std::shared_ptr<Platform::Timer> keepRunning = t->runLoop().scheduleTimer(
            std::chrono::seconds(8640000), true, [](Platform::Timer&) { QVLogInfo(""); });
        return t;
    }();
    return *thread;
}

void QVSocketRunTime::startPulseTimer() {
    if (idle_.load()) return;
    std::lock_guard<std::mutex> guard(timersLock_);
    if (pulseTimer_ && pulseTimer_->isValid()) return;
    pulseTimer_ = scheduleTimerFor(pulseThreadRequestedBy(className()).runLoop(), pulseInterval, &QVSocketRunTime::pulseTick);
}

void QVSocketRunTime::stopPulseTimer() {
    stopTimer(timersLock_, pulseTimer_);
}

QV_HOT void QVSocketRunTime::pulseTick(Platform::Timer& timer) {
    if (idle_.load() || closed_.load()) {
        timer.invalidate();
        return;
    }
    auto pulse = QVRootMessages::newRootMessage();
    if (pulse) appendServerPulseChildren(*pulse);
    QVError error;
    if (!sendRootMessageTypeError(pulse, QVRootMessagePulse, &error)) QVLogError("Send Pulse failed: %@", error.descriptionText());
}

QV_HOT void QVSocketRunTime::appendServerPulseChildren(QVWriteData& pulse) {
    QVRootMessages::appendDoubles(pulse, QVPulseInfoMessage,
                                  {wireTime(), estimator_.RTT(), estimator_.throughput(), estimator_.signalRTT()});
}

QV_HOT void QVSocketRunTime::applyRootStep(const QVRootChannel::Step& step, double now) {
    if (step.adopt) estimator_.adoptPeerValues(step.adopt->RTT, step.adopt->throughput, step.adopt->signalRTT);
    // The echo first: it sets the pulse interval the delivered bytes are divided by.
    if (step.echoedTimestamp) {
        const auto rtt = estimator_.stepPulseTimestamp(*step.echoedTimestamp, now);
        // A loaded machine or a busy link: worth a note, not a fault of the program.
        if (rtt.jumped) rttLog_.logInfo("localRTT jumped 100x is %d", static_cast<int>(std::lround(rtt.sample * 1000)));
        if (rtt.high) rttLog_.logInfo("High RTT:%2.0f", estimator_.RTT() * 1000);
    }
    if (step.deliveredBytes) estimator_.stepDeliveredBytes(*step.deliveredBytes);
    didStepRootChannel(step);
    if (!step.sendPulseBack) return;
    auto pulseBack = QVRootMessages::newRootMessage();
    if (pulseBack) {
        for (const auto& reply : step.replies())
            QVRootMessages::appendChild(*pulseBack, reply.type, reply.bytes.data(), reply.length);
        appendClientPulseBackChildren(*pulseBack);
    }
    QVError error;
    if (!sendRootMessageTypeError(pulseBack, QVRootMessagePulseBack, &error))
        QVLogError("Failed to send PulseBack message err: %@", error.descriptionText());
}

QV_HOT void QVSocketRunTime::handleRootMessages(QVReceivedMessages messages, uint8_t type) {
    for (const auto& message : messages) {
        const double now = wireTime();
        applyRootStep(rootChannel().receive(*message, type, now), now);
    }
}
