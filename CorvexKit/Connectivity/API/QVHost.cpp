#include "QVHost.h"

#include <CorvexKit/QVHostChannelDriver.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVStreamReceiver.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <algorithm>

const char QVHostDidConnectNotification[] = "QVHostDidConnectNotification";
const char QVHostDidDisconnectNotification[] = "QVHostDidDisconnectNotification";
const char QVHostPrimaryInterfaceDidChangeNotification[] = "QVHostPrimaryInterfaceDidChangeNotification";
const char QVHostInterfaceStateDidChangeNotification[] = "QVHostInterfaceStateDidChangeNotification";

namespace {

void postOnMainQueue(const char* name) {
    Platform::RunLoop::main().post([name] { Platform::NotificationCenter::defaultCenter().post(name); });
}

}  // namespace

std::shared_ptr<QVHost> QVHost::hostWithInterfacesRole(std::vector<std::shared_ptr<QVInterface>> interfaces,
                                                       int64_t role) {
    auto host = std::make_shared<QVHost>(Token{}, std::move(interfaces), role);
    host->setUp();
    return host;
}

QVHost::QVHost(Token, std::vector<std::shared_ptr<QVInterface>> interfaces, int64_t role)
    : interfaces_(std::move(interfaces)), role_(role) {}

void QVHost::setUp() {
    for (const auto& interface : interfaces_) interface->setDelegate(weak_from_this());
    auto driver = std::make_shared<QVHostChannelDriver>(weak_from_this());
    for (uint8_t n = 1; n < QVNumberOfChannels; ++n)
        channels_[n] = QVChannel::channelWithNumberNameDriver(n, QVNameForChannelNumber(n), driver);
    connectivityService_ =
        QVService::serviceWithChannelRole<QVConnectivityService>(channels_[QVChannelConnectivity], role_);
    connectivityService_->setInterfaces(interfaces_);
    connectivityService_->restoreNetConnectionFromLastSession();
    std::weak_ptr<QVHost> weak = weak_from_this();
    abortObserverToken_ = QVStreamReceiver::addAbortObserver([weak] {
        if (auto self = weak.lock()) self->connectivityAbort();
    });
}

QVHost::~QVHost() {
    QVStreamReceiver::removeAbortObserver(abortObserverToken_);
}

void QVHost::checkMainThread() {
    QVLogAssert(Platform::isMainThread(), "expected on mainThread");
}

std::shared_ptr<QVChannel> QVHost::channelForNumber(uint8_t number) const {
    if (number == QVChannelRoot) {
        QVLogError("Channel zero is reserved");
        return nullptr;
    }
    if (number >= QVNumberOfChannels) {
        QVLogError("Channel number %d doesn't exist", number);
        return nullptr;
    }
    return channels_[number];
}

std::vector<std::shared_ptr<QVChannel>> QVHost::channels() const {
    return {channels_.begin() + 1, channels_.end()};
}

std::shared_ptr<QVInterface> QVHost::primaryInterface() const {
    for (const auto& interface : interfaces_)
        if (interface->activeSession()) return interface;
    return nullptr;
}

void QVHost::setInterfaces(std::vector<std::shared_ptr<QVInterface>> interfaces) {
    const auto old = std::exchange(interfaces_, std::move(interfaces));
    for (const auto& interface : old) {
        if (std::find(interfaces_.begin(), interfaces_.end(), interface) != interfaces_.end()) continue;
        // Nobody would answer its pairing questions or use its sessions: it stops taking any.
        interface->setDelegate({});
        interface->setEnabled(false);
    }
    for (const auto& interface : interfaces_) interface->setDelegate(weak_from_this());
    interfacesDidChange();
    // A connection carried only by an interface taken out has ended for the host.
    disconnectIfNoPrimaryInterface();
}

std::shared_ptr<QVSuperSocket> QVHost::cachedSuperSocket() const {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return cache_.superSocket;
}

std::shared_ptr<QVSocketRunTime> QVHost::cachedDgramRunTime() const {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return cache_.dgramRunTime;
}

std::shared_ptr<QVSocketRunTime> QVHost::cachedStreamRunTime() const {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return cache_.streamRunTime;
}

std::optional<QVSystemActivity> QVHost::systemActivity() const {
    std::lock_guard<std::mutex> guard(activityLock_);
    return processInfoActivity_;
}

// Connection.

void QVHost::channelsSetup(QVSuperSocket& superSocket) {
    for (uint8_t n = 1; n < QVNumberOfChannels; ++n) {
        const auto& channel = channels_[n];
        // The run time calls these only while the channel (its weak target) lives.
        QVChannel* target = channel.get();
        superSocket.dgramRunTime()->setReceiverTargetForChannelReceiveSelectorLossSelector(
            channel, n,
            [target](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t number, uint8_t type) {
                target->dgramRunTimeDidReceiveMessagesChannelType(runTime, messages, number, type);
            },
            [target](QVSocketRunTime& runTime, const uint32_t* IDs, uint64_t count, uint8_t number, uint8_t type) {
                target->dgramRunTimeDidLoseMessagesWithIDCountChannelType(runTime, IDs, count, number, type);
            });
        superSocket.streamRunTime()->setReceiverTargetForChannelReceiveSelectorLossSelector(
            channel, n,
            [target](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t number, uint8_t type) {
                target->streamRunTimeDidReceiveMessagesChannelType(runTime, messages, number, type);
            },
            nullptr);
    }
}

void QVHost::channelsPerform(void (QVChannel::*operation)()) {
    auto& pulse = QVSocketRunTime::pulseThread().runLoop();
    for (uint8_t n = 1; n < QVNumberOfChannels; ++n)
        pulse.post([channel = channels_[n], operation] { ((*channel).*operation)(); });
}

void QVHost::channelsDidConnect() {
    channelsPerform(&QVChannel::didConnect);
}

void QVHost::channelsDidDisconnect() {
    channelsPerform(&QVChannel::didDisconnect);
}

void QVHost::interfaceDidConnect(QVInterface& interface) {
    checkMainThread();
    auto session = interface.activeSession();
    auto superSocket = session ? session->superSocket() : nullptr;
    if (superSocket) channelsSetup(*superSocket);
    else QVLogError("%@ connected without a super socket", interface.name());
    interfacesDidChange();
    if (!connected_.load()) {
        connected_.store(true);
        channelsDidConnect();
        hostDidConnect();
    }
}

void QVHost::interfaceDidDisconnect(QVInterface&) {
    checkMainThread();
    interfacesDidChange();
    disconnectIfNoPrimaryInterface();
}

void QVHost::disconnectIfNoPrimaryInterface() {
    if (connected_.load() && !primaryInterface()) {
        connected_.store(false);
        channelsDidDisconnect();
        hostDidDisconnect();
    }
}

void QVHost::hostDidConnect() {
    disableSystemSleep();
    if (auto delegate = delegate_.get()) delegate->hostDidConnect(*this);
    Platform::NotificationCenter::defaultCenter().post(QVHostDidConnectNotification);
}

void QVHost::hostDidDisconnect() {
    enableSystemSleep();
    if (auto delegate = delegate_.get()) delegate->hostDidDisconnect(*this);
    Platform::NotificationCenter::defaultCenter().post(QVHostDidDisconnectNotification);
}

bool QVHost::updateCacheSuperSocket(const std::shared_ptr<QVInterface>& primary) {
    auto session = primary ? primary->activeSession() : nullptr;
    auto superSocket = session ? session->superSocket() : nullptr;
    Cache released;  // freed outside the lock
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (!superSocket) {
        released = std::exchange(cache_, Cache{});
        return true;
    }
    if (superSocket == cache_.superSocket) return false;
    released = std::exchange(cache_, Cache{superSocket, superSocket->dgramRunTime(), superSocket->streamRunTime()});
    return true;
}

std::vector<std::shared_ptr<QVInterface>> QVHost::secondaryInterfaces(const std::shared_ptr<QVInterface>& primary) const {
    std::vector<std::shared_ptr<QVInterface>> secondary;
    for (const auto& interface : interfaces_)
        if (interface != primary) secondary.push_back(interface);
    QVLogAssert(secondary.size() < interfaces_.size(), "secondaryInterfaces.count < _interfaces.count");
    return secondary;
}

void QVHost::interfacesDidChange() {
    const auto primary = primaryInterface();
    const bool changed = updateCacheSuperSocket(primary);
    if (changed) willChangeValueForKey("primaryInterface");
    if (primary) {
        // A session cancelled meanwhile (its removal is on the way) has closed its run times.
        if (auto session = primary->activeSession(); session && !session->isCancelled()) session->setIdle(false);
        for (const auto& interface : secondaryInterfaces(primary))
            if (auto session = interface->activeSession(); session && !session->isCancelled()) session->setIdle(true);
    }
    if (changed) {
        willChangeValueForKey("transportType");
        transportType_.store(!primary ? 0 : primary->isNetInterface() ? 1 : 2);
        didChangeValueForKey("transportType");
        didChangeValueForKey("primaryInterface");
        postOnMainQueue(QVHostPrimaryInterfaceDidChangeNotification);
    }
    postOnMainQueue(QVHostInterfaceStateDidChangeNotification);
}

// System activity.

void QVHost::disableSystemSleep() {
    uint64_t options = 0;
    if (role_ == QVPeerRoleServer)
        options = QVActivityUserInitiatedAllowingIdleSystemSleep | QVActivityLatencyCritical;
    else if (role_ == QVPeerRoleClient)
        options = QVActivityUserInitiated | QVActivityLatencyCritical | QVActivityIdleDisplaySleepDisabled;
    std::lock_guard<std::mutex> guard(activityLock_);
    processInfoActivity_ = QVSystemActivity{"Host Session", options};
    QVLogInfo("Begin activity \"%@\" options: 0x%llx", processInfoActivity_->reason,
              static_cast<unsigned long long>(options));
}

void QVHost::enableSystemSleep() {
    std::lock_guard<std::mutex> guard(activityLock_);
    if (!processInfoActivity_) return;
    QVLogInfo("End activity \"%@\"", processInfoActivity_->reason);
    processInfoActivity_.reset();
}

// Interfaces on and off.

void QVHost::disconnect() {
    for (const auto& interface : interfaces_)
        if (interface->isEnabled()) interface->setEnabled(false);
}

std::vector<bool> QVHost::disableInterfaces() {
    std::vector<bool> states;
    states.reserve(interfaces_.size());
    for (const auto& interface : interfaces_) states.push_back(interface->isEnabled());
    for (const auto& interface : interfaces_) interface->setEnabled(false);
    return states;
}

void QVHost::enableInterfaces(const std::optional<std::vector<bool>>& states) {
    if (!states) {
        QVLogAssert(false, "state is nil");
        return;
    }
    // Copied: enabling may call back into the host, which may replace the list.
    const auto interfaces = interfaces_;
    for (size_t i = 0; i < interfaces.size() && i < states->size(); ++i) interfaces[i]->setEnabled((*states)[i]);
}

void QVHost::sleep() {
    if (sleepDepth_++ == 0) {
        // Asleep while an abort restart is pending: the states to come back to are the abort's,
        // not the all-off ones it left.
        auto states = disableInterfaces();
        interfacesStateOnSleep_ = abortInProgress_ && interfacesStateOnAbort_ ? *interfacesStateOnAbort_ : states;
        return;
    }
    // A nested sleep keeps what the outermost one remembered.
    disableInterfaces();
}

void QVHost::wake() {
    if (sleepDepth_ == 0) {
        QVLogAssert(false, "didnt match call to sleep");
        return;
    }
    if (--sleepDepth_ > 0) return;
    auto states = std::move(interfacesStateOnSleep_);
    interfacesStateOnSleep_.reset();
    enableInterfaces(states);
}

void QVHost::restorePreviousSessionIfNeeded() {
    QVLogAssert(role_ == QVPeerRoleClient, "client call only");
    if (!primaryInterface()) connectivityService_->restoreNetConnectionFromLastSession();
}

// Abort.

void QVHost::connectivityAbort() {
    checkMainThread();
    if (abortInProgress_) {
        abortLog_.logError("Abort procedure already in progress");
        return;
    }
    abortInProgress_ = true;
    abortLog_.logError("%@", QVConnectivityAbortNotification);
    auto states = disableInterfaces();
    // Asleep, the interfaces were off already and the wake brings back what was on: the restart
    // has nothing of its own to restore.
    interfacesStateOnAbort_ = isAsleep() ? std::nullopt : std::optional(std::move(states));
    QVLogError("Interfaces shutdown will restart in 1 sec...");
    std::weak_ptr<QVHost> weak = weak_from_this();
    Platform::RunLoop::main().postAfter(abortRestartDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto states = std::move(self->interfacesStateOnAbort_);
        self->interfacesStateOnAbort_.reset();
        // Asleep: the wake brings the interfaces back (sleep took over the abort's states).
        if (states && !self->isAsleep()) self->enableInterfaces(states);
        self->abortInProgress_ = false;
    });
}

// Pairing and validation.

void QVHost::interfaceDidValidateRemoteHost(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    if (auto delegate = delegate_.get()) delegate->hostWillConnectToRemoteHost(*this, remoteHost);
}

bool QVHost::interfaceDidFailToValidateRemoteHostError(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                       const QVError& error, std::function<void()> dismissed) {
    auto delegate = delegate_.get();
    return delegate && delegate->hostDidFailToValidateRemoteHostError(*this, remoteHost, error, std::move(dismissed));
}

bool QVHost::interfacePairToRemoteHostCompletionBlock(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                      std::function<void(bool accept)> completion) {
    checkMainThread();
    auto delegate = delegate_.get();
    if (delegate && delegate->hostPairToRemoteHostCompletionBlock(*this, remoteHost, completion)) return true;
    // Nobody to ask: an unknown peer is not let in.
    QVLogInfo("Pairing refused: no delegate answers the pairing question");
    completion(false);
    return true;
}

void QVHost::interfaceRemoteHostCancelledPairing(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    checkMainThread();
    if (auto delegate = delegate_.get()) delegate->hostRemoteHostCancelledPairing(*this, remoteHost);
}

void QVHost::interfaceRemoteHostDeniedPairing(QVInterface& interface, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    checkMainThread();
    if (auto delegate = delegate_.get()) delegate->hostRemoteHostDeniedPairingOnInterface(*this, remoteHost, interface);
}

void QVHost::interfaceConnectionStateDidChange(QVInterface& interface, int64_t state) {
    checkMainThread();
    if (state != QVSessionPairingState || role_ != QVPeerRoleClient || !interface.isNetInterface()) return;
    std::weak_ptr<QVHost> weak = weak_from_this();
    std::weak_ptr<QVInterface> weakInterface = interface.weak_from_this();
    Platform::RunLoop::main().postAfter(netPairingPendingDelay, [weak, weakInterface] {
        auto self = weak.lock();
        auto pairing = weakInterface.lock();
        if (self && pairing) self->netPairingIsPending(pairing);
    });
}

void QVHost::netPairingIsPending(const std::shared_ptr<QVInterface>& interface) {
    if (interface->connectionState() != QVSessionPairingState) return;
    QVLogInfo("!!! Pairing talking extra time, inform user !!!");
    auto session = interface->connectionStateSession();
    if (auto delegate = delegate_.get(); delegate && session)
        delegate->hostPendingPairingToRemoteHost(*this, session->remoteHost());
}
