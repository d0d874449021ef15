#include "QVTesselInterface.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVTesselSession.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Thread.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>

const char QVTesselCommandKey[] = "cmd";
const char QVTesselNonceKey[] = "nouce";
const char QVTesselHelloCommand[] = "hello";
const char QVTesselHelloBackCommand[] = "hello-back";
const char QVTesselOkCommand[] = "ok";

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// Every line the relay or the peer behind it can cause.
QVLogThrottle& discoveryLog() {
    static QVLogThrottle* const throttle = new QVLogThrottle(5, std::chrono::seconds(10));
    return *throttle;
}

int64_t drawNonce() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, QVTesselInterface::maxNonce)(generator);
}

// Bounds every single receive call on the socket (0: no bound).
void setReceiveLimit(QVSocket& socket, double seconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    limit.tv_usec = static_cast<suseconds_t>((seconds - double(limit.tv_sec)) * 1e6);
    ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool sendCommand(QVSocket& socket, Dictionary dictionary, QVError* error) {
    auto message = QVWriteData::writeDataWithPropertyList(Value(std::move(dictionary)));
    if (!message) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidTypeError, "message is nil");
        return false;
    }
    return socket.sendMessageError(message, error);
}

const std::string* commandOf(const Dictionary& dictionary) {
    auto found = dictionary.find(QVTesselCommandKey);
    return found == dictionary.end() ? nullptr : found->second.string();
}

std::optional<int64_t> nonceOf(const Dictionary& dictionary) {
    auto found = dictionary.find(QVTesselNonceKey);
    if (found == dictionary.end() || !found->second.isInteger()) return std::nullopt;
    return found->second.int64Value();
}

std::string describe(const std::optional<Dictionary>& dictionary) {
    return dictionary ? QVSessionPeerText(Value(*dictionary)) : std::string("(null)");
}

bool isTimeout(const QVError& error) { return error.domain == "QVSocket" && error.code == QVSocketTimeoutError; }

bool serverHelloExchange(QVSocket& socket, const std::function<bool()>& cancelled) {
    QVLogThrottle& log = discoveryLog();
    for (;;) {
        if (cancelled()) return false;
        const int64_t nonce = drawNonce();
        QVError failure;
        if (!sendCommand(socket, Dictionary{{QVTesselCommandKey, Value(QVTesselHelloCommand)}, {QVTesselNonceKey, Value(nonce)}},
                         &failure)) {
            log.logError("send hello failed: %@", failure);
            return false;
        }
        auto message = socket.recvMessageWithErrorTimeout(&failure, QVTesselInterface::serverHelloTimeout);
        if (!message) {
            if (isTimeout(failure)) continue;  // no client has joined yet
            return false;
        }
        auto reply = QVTesselInterface::relayDictionary(*message);
        const std::string* command = reply ? commandOf(*reply) : nullptr;
        if (!command || *command != QVTesselHelloBackCommand) {
            log.logError("Invalid response %@", describe(reply));
            return false;
        }
        const auto answer = nonceOf(*reply);
        if (!answer || *answer != nonce + 1) {
            log.logError("Invalid nouce %d, expected:%d", answer.value_or(-1), nonce + 1);
            return false;
        }
        if (!sendCommand(socket, Dictionary{{QVTesselCommandKey, Value(QVTesselOkCommand)}}, &failure)) {
            log.logError("okCmdData send failed: %@", failure);
            return false;
        }
        return true;
    }
}

bool clientHelloExchange(QVSocket& socket) {
    QVLogThrottle& log = discoveryLog();
    QVError failure;
    auto message = socket.recvMessageWithErrorTimeout(&failure, QVTesselInterface::clientHelloTimeout);
    if (!message) {
        log.logError("recv hello failed: %@", failure);
        return false;
    }
    auto hello = QVTesselInterface::relayDictionary(*message);
    const std::string* command = hello ? commandOf(*hello) : nullptr;
    const auto received = hello ? nonceOf(*hello) : std::nullopt;
    // The number is the server's, from 0 to 9999; anything else is no hello of ours.
    const int64_t nonce = received.value_or(-1);
    if (!command || *command != QVTesselHelloCommand || nonce < 0 || nonce > QVTesselInterface::maxNonce) {
        log.logError("unexpected value (waiting for hello): %@", describe(hello));
        return false;
    }
    if (!sendCommand(socket,
                     Dictionary{{QVTesselCommandKey, Value(QVTesselHelloBackCommand)}, {QVTesselNonceKey, Value(nonce + 1)}},
                     &failure)) {
        log.logError("helloBack send failed: %@", failure);
        return false;
    }
    message = socket.recvMessageWithErrorTimeout(&failure, QVTesselInterface::clientOkTimeout);
    if (!message) {
        log.logError("recv okMsg failed: %@", failure);
        return false;
    }
    auto ok = QVTesselInterface::relayDictionary(*message);
    command = ok ? commandOf(*ok) : nullptr;
    if (!command || *command != QVTesselOkCommand) {
        log.logError("expected OK, given %@", describe(ok));
        return false;
    }
    return true;
}

}  // namespace

std::optional<Dictionary> QVTesselInterface::relayDictionary(const QVReadData& message) {
    if (message.messageInfo().channel != QVChannelRoot || message.messageInfo().type != 0) return std::nullopt;
    auto plist = message.propertyList();
    if (!plist || !plist->isDictionary()) return std::nullopt;
    return *plist->dictionary();
}

std::shared_ptr<QVSocket> QVTesselInterface::helloExchange(const std::shared_ptr<QVSocket>& socket, int64_t role,
                                                           const std::function<bool()>& cancelled) {
    if (!socket || (role != QVPeerRoleServer && role != QVPeerRoleClient)) return nullptr;
    // A message begun is finished within the limit; the session's bootstrap bounds its own.
    setReceiveLimit(*socket, exchangeReceiveLimit);
    const bool done = role == QVPeerRoleServer ? serverHelloExchange(*socket, cancelled) : clientHelloExchange(*socket);
    setReceiveLimit(*socket, 0);
    return done ? socket : nullptr;
}

// One discovery thread and what it shares with the interface.
struct QVTesselInterface::Discovery : std::enable_shared_from_this<Discovery> {
    std::weak_ptr<QVTesselInterface> owner;
    int64_t role = 0;
    std::shared_ptr<QVTesselCom> tesselCom;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::mutex lock;
    std::condition_variable wake;
    std::shared_ptr<QVSocket> socket;  // the relay connection being tried
    std::thread thread;

    void cancel() {
        std::shared_ptr<QVSocket> current;
        {
            std::lock_guard guard(lock);
            cancelled.store(true);
            current = socket;
        }
        wake.notify_all();
        if (current) current->shutdown();
    }
    // False when cancelled meanwhile.
    bool sleep(double seconds) {
        std::unique_lock guard(lock);
        return !wake.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return cancelled.load(); });
    }
    void setSocket(std::shared_ptr<QVSocket> current) {
        std::lock_guard guard(lock);
        socket = std::move(current);
        if (cancelled.load() && socket) socket->shutdown();
    }
    std::shared_ptr<QVSocket> connect();
    void run();
    void loop();
};

std::shared_ptr<QVSocket> QVTesselInterface::Discovery::connect() {
    for (;;) {
        if (cancelled.load()) return nullptr;
        if (auto socket = tesselCom->streamSocketForRole(role)) return socket;
        if (!sleep(connectRetryDelay)) return nullptr;
    }
}

void QVTesselInterface::Discovery::run() {
    Platform::setCurrentThreadName("QVTesselDiscovery");
    loop();
    setSocket(nullptr);
    finished.store(true);
}

void QVTesselInterface::Discovery::loop() {
    QVLogInfo(" <==== ");
    for (;;) {
        if (cancelled.load()) return;
        std::shared_ptr<QVSocket> socket = connect();
        setSocket(socket);
        if (socket) socket = helloExchange(socket, role, [this] { return cancelled.load(); });
        if (cancelled.load()) {
            if (socket) socket->close();
            return;
        }
        if (!socket) {
            setSocket(nullptr);
            if (!sleep(attemptRetryDelay)) return;
            continue;
        }
        auto interface = owner.lock();
        if (!interface) {
            socket->close();
            return;
        }
        // Forgotten before the session is added: a session that ends at once then finds no
        // discovery and starts a new one.
        {
            std::lock_guard guard(interface->discoveryLock_);
            if (interface->discovery_.get() == this) interface->discovery_.reset();
        }
        setSocket(nullptr);
        const bool added = interface->addSession(std::make_shared<QVTesselSession>(role, socket, tesselCom));
        if (added) return;
        discoveryLog().logInfo("Failed to add/begin session");
        {
            std::lock_guard guard(interface->discoveryLock_);
            if (interface->discovery_ || cancelled.load() || !interface->isEnabled()) return;
            interface->discovery_ = shared_from_this();
        }
    }
}

std::shared_ptr<QVTesselInterface> QVTesselInterface::interfaceWithRoleTesselCom(int64_t role,
                                                                                 std::shared_ptr<QVTesselCom> tesselCom) {
    return std::make_shared<QVTesselInterface>(Passkey(), role, std::move(tesselCom));
}

QVTesselInterface::QVTesselInterface(Passkey, int64_t role, std::shared_ptr<QVTesselCom> tesselCom)
    : peerRole_(role), tesselCom_(std::move(tesselCom)) {}

QVTesselInterface::~QVTesselInterface() {
    logDestruction();
    std::vector<std::shared_ptr<Discovery>> started;
    {
        std::lock_guard guard(discoveryLock_);
        discovery_.reset();
        started.swap(started_);
    }
    for (auto& discovery : started) {
        discovery->cancel();
        // The last reference may be dropped on a discovery thread, which is then ending.
        if (discovery->thread.get_id() == std::this_thread::get_id())
            discovery->thread.detach();
        else if (discovery->thread.joinable())
            discovery->thread.join();
    }
}

void QVTesselInterface::setEnabled(bool enabled) {
    QVNetInterface::setEnabled(enabled);
    if (enabled)
        startDiscovery();
    else
        stopDiscovery();
}

void QVTesselInterface::noSessions() {
    QVNetInterface::noSessions();
    if (isEnabled()) startDiscovery();
}

void QVTesselInterface::networkDidBecomeReachable() {
    if (!activeSession()) noSessions();
}

void QVTesselInterface::networkDidBecomeUnreachable() {
    QVNetInterface::networkDidBecomeUnreachable();
    stopDiscovery();
}

std::shared_ptr<Platform::Net::Reachability> QVTesselInterface::systemReachability() {
    const auto relay = tesselCom();
    return Platform::Net::Reachability::reachabilityWithHostName(relay ? relay->hostname() : std::string());
}

std::shared_ptr<QVTesselCom> QVTesselInterface::tesselCom() const {
    std::lock_guard guard(tesselComLock_);
    return tesselCom_;
}

void QVTesselInterface::setTesselCom(std::shared_ptr<QVTesselCom> tesselCom) {
    std::lock_guard guard(tesselComLock_);
    tesselCom_ = std::move(tesselCom);
}

bool QVTesselInterface::isDiscovering() const {
    std::lock_guard guard(discoveryLock_);
    return discovery_ != nullptr;
}

void QVTesselInterface::startDiscovery() {
    auto endpoint = tesselCom();
    std::lock_guard guard(discoveryLock_);
    if (discovery_ || !endpoint) return;
    // Threads that have ended are joined here (at once) rather than kept.
    std::erase_if(started_, [](const std::shared_ptr<Discovery>& discovery) {
        if (!discovery->finished.load() || discovery->thread.get_id() == std::this_thread::get_id()) return false;
        discovery->thread.join();
        return true;
    });
    auto discovery = std::make_shared<Discovery>();
    discovery->owner = std::static_pointer_cast<QVTesselInterface>(shared_from_this());
    discovery->role = peerRole_;
    discovery->tesselCom = std::move(endpoint);
    discovery->thread = std::thread([discovery] { discovery->run(); });
    discovery_ = discovery;
    started_.push_back(std::move(discovery));
}

void QVTesselInterface::stopDiscovery() {
    std::shared_ptr<Discovery> discovery;
    {
        std::lock_guard guard(discoveryLock_);
        discovery = std::move(discovery_);
    }
    if (discovery) discovery->cancel();
}
