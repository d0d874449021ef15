#include "QVNetServerInterface.h"

#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVNetServerSession.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

const char QVNetServerAboutToConnectNotification[] = "QVNetServerAboutToConnectNotification";

namespace {

constexpr int listenQueueCapacity = 5;
constexpr auto acceptRetryDelay = std::chrono::milliseconds(500);

}  // namespace

// What the listener thread uses: shared with it, so the thread may outlive the interface for as
// long as it takes to notice the stop.
struct QVNetServerInterface::Listener {
    std::shared_ptr<QVSocket> socket;
    std::weak_ptr<QVNetServerInterface> owner;
    std::string threadName;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    // Accept failures and connections turned away come at the peer's pace.
    QVLogThrottle log;

    bool isStopping() {
        std::lock_guard<std::mutex> guard(lock);
        return stopping;
    }
    void run();
    // One accepted connection: announce it, then close it or make a session of it.
    void handle(const std::shared_ptr<QVSocket>& accepted);
};

void QVNetServerInterface::Listener::run() {
    Platform::setCurrentThreadName(threadName);
    for (;;) {
        QVError error;
        auto accepted = socket->acceptWithError(&error);
        if (isStopping()) {
            if (accepted) accepted->close();
            return;
        }
        if (!accepted) {
            log.logError("accept() failed err: %@", error);
            std::unique_lock<std::mutex> guard(lock);
            wake.wait_for(guard, acceptRetryDelay, [this] { return stopping; });
            continue;
        }
        handle(accepted);
    }
}

void QVNetServerInterface::Listener::handle(const std::shared_ptr<QVSocket>& accepted) {
    Platform::RunLoop::main().post(
        [] { Platform::NotificationCenter::defaultCenter().post(QVNetServerAboutToConnectNotification); });
    auto interface = owner.lock();
    if (!interface) {
        accepted->close();
        return;
    }
    if (interface->activeSession()) {
        log.logError("We already have a valid session, closing accepted socket");
        accepted->close();
    } else if (!interface->makeRoomForSessionFrom(QVSession::peerAddressOfSocket(*accepted))) {
        log.logError("Too many sessions bootstrapping, closing accepted socket");
        accepted->close();
    } else if (!interface->addSession(QVNetServerSession::sessionWithAcceptedSocket(accepted))) {
        // addSession said why; a disabled interface is no fault.
        log.logInfo("Failed to add/begin session");
    }
    // Dropping the last reference here runs the interface's destructor on this thread; it only
    // marks the listener stopped, and the next accept ends the loop.
}

namespace {

QVNetSession::PeerStanding standingOf(const QVSession& session) {
    const auto* net = dynamic_cast<const QVNetSession*>(&session);
    return net ? net->peerStanding() : QVNetSession::PeerStanding::Unknown;
}

}  // namespace

bool QVNetServerInterface::makeRoomForSessionFrom(const std::string& address) {
    // Bootstrapping: listed, not active, not cancelled (a cancelled one is on its way out).
    const auto active = activeSession();
    std::vector<std::shared_ptr<QVSession>> bootstrapping;
    for (auto& session : sessions())
        if (session != active && !session->isCancelled()) bootstrapping.push_back(std::move(session));
    size_t total = bootstrapping.size();
    size_t fromAddress = 0;
    for (const auto& session : bootstrapping) fromAddress += session->peerAddress() == address;

    // The oldest stranger, else the oldest not yet heard from, among those from the address when
    // asked; a trusted peer is never evicted.
    auto evict = [&](bool sameAddress) {
        for (auto wanted : {QVNetSession::PeerStanding::Stranger, QVNetSession::PeerStanding::Unknown}) {
            for (auto& session : bootstrapping) {
                if (!session || (sameAddress && session->peerAddress() != address) || standingOf(*session) != wanted)
                    continue;
                listener_->log.logError("Too many sessions bootstrapping%@, closing the oldest stranger's connection",
                                        sameAddress ? " from " + address : std::string());
                session->cancel();
                if (session->peerAddress() == address) --fromAddress;
                session.reset();
                --total;
                return true;
            }
        }
        return false;
    };
    if (fromAddress >= maxBootstrappingSessionsPerAddress && !evict(true)) return false;
    if (total >= maxBootstrappingSessions && !evict(false)) return false;
    return true;
}

std::shared_ptr<QVNetServerInterface> QVNetServerInterface::create() {
    const auto& identity = QVConnectivityIdentity::sharedIdentity();
    return initWithPortServiceName(identity.netServicePort(), identity.netServiceName());
}

std::shared_ptr<QVNetServerInterface> QVNetServerInterface::initWithPortServiceName(uint16_t port,
                                                                                    const std::string& serviceName) {
    auto interface = std::make_shared<QVNetServerInterface>(Passkey());
    bool ready = false;
    syncDispatchBlockOnBonjourServerThread([&] {
        if (!interface->initListenerSocket(port)) {
            QVLogError("__initListenerSocket failed");
            return;
        }
        ready = interface->initNetService(serviceName);
        if (!ready) QVLogError("__initNetService failed");
    });
    if (!ready) {
        QVLogError("failure init on bonjourServerThread");
        return nullptr;
    }
    interface->startListenerThread();
    return interface;
}

QVNetServerInterface::QVNetServerInterface(Passkey) {}

QVNetServerInterface::~QVNetServerInterface() {
    logDestruction();
    stopListener();
    if (netService_) {
        // The service is destroyed on the thread that serves it.
        syncDispatchBlockOnBonjourServerThread([this] {
            netService_->stop();
            netService_.reset();
        });
    }
}

bool QVNetServerInterface::initListenerSocket(uint16_t port) {
    auto socket = QVSocket::streamSocketIPv4();
    if (!socket) return false;
    socket->setName("NetServer-Listener");
    socket->setCanReuseAddress(true);
    // bindToLocalPortError logs "bind failed: %@" itself.
    if (!socket->bindToLocalPortError(port)) return false;
    QVError error;
    if (!socket->listenWithQueueCapacityError(listenQueueCapacity, &error)) {
        QVLogError("listen failed err: %@", error);
        return false;
    }
    listenerSocket_ = std::move(socket);
    return true;
}

bool QVNetServerInterface::initNetService(const std::string& serviceName) {
    const auto& identity = QVConnectivityIdentity::sharedIdentity();
    auto service = std::make_unique<Platform::Net::NetService>(
        identity.netServiceDomain(), QVNetServiceType(serviceName, SOCK_STREAM), serviceName, listenerSocket_->localPort());
    // Publication reports are not acted on; they arrive on this thread, where the service dies.
    service->setDelegateRunLoop(&bonjourServerThread().runLoop());
    QVError error;
    if (!setCorvexProtocolVersion(*service, std::to_string(QVConnectivityVersionNumber), &error)) {
        QVLogError("setTXTRecordData failed: %@", error);
        return false;
    }
    netService_ = std::move(service);
    return true;
}

void QVNetServerInterface::startListenerThread() {
    listener_ = std::make_shared<Listener>();
    listener_->socket = listenerSocket_;
    listener_->owner = std::static_pointer_cast<QVNetServerInterface>(shared_from_this());
    listener_->threadName = className();
    listener_->thread = std::thread([listener = listener_] { listener->run(); });
}

void QVNetServerInterface::stopListener() {
    if (!listener_) return;
    {
        std::lock_guard<std::mutex> guard(listener_->lock);
        if (listener_->stopping) return;
        listener_->stopping = true;
    }
    listener_->wake.notify_all();
    // Wakes a blocked accept (it fails with EINVAL); the descriptor stays valid until joined.
    listenerSocket_->shutdown();
    if (listener_->thread.get_id() == std::this_thread::get_id()) {
        listener_->thread.detach();
        return;
    }
    listener_->thread.join();
    listenerSocket_->close();
}

void QVNetServerInterface::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    QVNetInterface::setEnabled(enabled);
    if (enabled)
        publishIfAllowed();
    else
        stopService();
}

void QVNetServerInterface::setOfficeMode(bool officeMode) {
    if (officeMode == this->officeMode()) return;
    QVNetInterface::setOfficeMode(officeMode);
    if (officeMode)
        stopService();
    else
        publishIfAllowed();
}

void QVNetServerInterface::setActiveSession(const std::shared_ptr<QVSession>& session) {
    QVNetInterface::setActiveSession(session);
    stopService();
}

void QVNetServerInterface::noSessions() {
    QVNetInterface::noSessions();
    publishIfAllowed();
}

void QVNetServerInterface::publishIfAllowed() {
    // A Mac with an active network session is not advertised, whichever change asks.
    if (!netService_ || !isEnabled() || officeMode() || activeSession()) return;
    netService_->publish();
}

void QVNetServerInterface::stopService() {
    if (netService_) netService_->stop();
}

Platform::RunLoopThread& QVNetServerInterface::bonjourServerThread() {
    static Platform::RunLoopThread* const thread = [] {
        // Lives for the process, like the services it serves.
        auto* t = new Platform::RunLoopThread("BonjourServer (QVNetServerInterface)");
        static const std::shared_ptr<Platform::Timer> keepRunning = t->runLoop().scheduleTimer(
            std::chrono::seconds(8640000), true, [](Platform::Timer&) { QVLogInfo(""); });
        return t;
    }();
    return *thread;
}

void QVNetServerInterface::syncDispatchBlockOnBonjourServerThread(std::function<void()> block) {
    bonjourServerThread().performAndWait(std::move(block));
}
