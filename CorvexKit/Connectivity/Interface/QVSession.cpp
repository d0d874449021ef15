#include "QVSession.h"

#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <CorvexFoundation/QVDevice.h>
#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

const char QVSessionErrorDomain[] = "QVSession";
const char QVConnectivityVersionKey[] = "QVConnectivityVersion";
const char QVBinaryDateKey[] = "QVBinaryDate";
const char QVBinaryTimeKey[] = "QVBinaryTime";
const char QVHostNameKey[] = "QVHostName";
const char QVDevicePlatformStringKey[] = "QVDevicePlatformString";

namespace {

constexpr char sameVersionKey[] = "QVConnectivitySameVersion";
constexpr char versionDoneCommand[] = "QVConnectivityVersionDone";
// The traffic class of interactive video.
constexpr int interactiveVideoTrafficClass = 700;
// Real time a bootstrap receive sleeps between looks at the shared clock and the cancel flag.
constexpr auto receiveSlice = std::chrono::milliseconds(20);

// Lines a peer can trigger, shared by every session so that many connections cannot flood the log.
QVLogThrottle& peerLog() {
    static QVLogThrottle* const throttle = new QVLogThrottle(20, std::chrono::seconds(1));
    return *throttle;
}


}  // namespace

std::string QVSessionPeerText(const Platform::Plist::Value& value) {
    return QVPeerLogText(value.description(), QVConnectivityIdentity::peerTextLogLimit);
}

std::optional<std::string> QVSessionPeerString(const Platform::Plist::Value* value) {
    if (!value || !value->string()) return std::nullopt;
    return Platform::threadNameCut(*value->string(), QVConnectivityIdentity::peerTextLogLimit);
}

std::string QVSession::peerAddressOfSocket(const QVSocket& socket) {
    if (socket.remoteAddressLength() == 0) return {};
    const sockaddr_storage& address = *socket.remoteAddress();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) ? text : "";
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        // An IPv4 peer on a dual-stack socket counts as that IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            return ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text) ? text : "";
        return ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) ? text : "";
    }
    return {};
}

std::string QVSession::peerAddress() const {
    auto socket = streamSocket();
    return socket ? peerAddressOfSocket(*socket) : std::string();
}

std::string QVStringFromSessionState(int64_t state) {
    switch (state) {
        case QVSessionZeroState: return "QVSessionZeroState";
        case QVSessionResovingState: return "QVSessionResovingState";
        case QVSessionConnectingState: return "QVSessionConnectingState";
        case QVSessionPairingState: return "QVSessionPairingState";
        case QVSessionSettingUpState: return "QVSessionSettingUpState";
        case QVSessionCancelledState: return "QVSessionCancelledState";
        case QVSessionEstablishedState: return "QVSessionEstablishedState";
        default: return QVStringWithFormat("UnknownState:%d", state);
    }
}

struct QVSession::Private {
    // Guards the thread's start.
    std::mutex monitor;
    std::thread bootstrapThread;
    std::atomic<std::thread::id> bootstrapThreadId{};
    // True from the thread's start until its bootstrap returned (under closedLock): meanwhile
    // another thread that cancels only shuts the sockets down, and the bootstrap thread closes
    // them as it ends, so no descriptor is closed under a receive that is using it.
    bool bootstrapRunning = false;
    std::atomic<bool> didBegun{false};
    std::atomic<bool> cancelNoticeSent{false};

    // The closed lock: the cancel flag's transition and every socket reference, so a socket set
    // after a cancel is closed at once rather than left open.
    mutable std::mutex closedLock;
    std::shared_ptr<QVSocket> streamSocket;
    std::shared_ptr<QVSocket> dgramSocket;
    std::shared_ptr<QVSuperSocket> superSocket;
    std::shared_ptr<QVRemoteHost> remoteHost;
    std::function<void(bool)> completionBlock;
    std::optional<QVError> failure;

    // A stream message in the making (bootstrap thread only): kept across receives, so a wait
    // that ends mid-message loses nothing.
    uint8_t header[QVMessageHeaderLength] = {};
    size_t headerFilled = 0;
    std::vector<uint8_t> payload;
    size_t payloadFilled = 0;
    bool hasPendingBytes() const { return headerFilled > 0; }
};

QVSession::QVSession(int64_t role) : d_(std::make_unique<Private>()), role_(role) {}

QVSession::~QVSession() {
    cancelNotifying(false);
    // The bootstrap thread holds the session while it runs, so when another thread gets here the
    // thread has let go and is ending; on the thread itself it ends right after.
    std::lock_guard<std::mutex> guard(d_->monitor);
    if (d_->bootstrapThread.joinable()) {
        if (d_->bootstrapThread.get_id() == std::this_thread::get_id()) d_->bootstrapThread.detach();
        else d_->bootstrapThread.join();
    }
}

bool QVSession::begin() {
    if (d_->didBegun.exchange(true)) {
        QVLogError("Session is already begun");
        return false;
    }
    return true;
}

void QVSession::detachBootstapThread() {
    std::lock_guard<std::mutex> guard(d_->monitor);
    if (d_->bootstrapThread.joinable()) {
        QVLogError("_bootstrapThread was already started!");
        return;
    }
    {
        std::lock_guard<std::mutex> closedGuard(d_->closedLock);
        d_->bootstrapRunning = true;
    }
    d_->bootstrapThread = std::thread([self = shared_from_this()]() mutable {
        self->bootstrapThreadMain();
        {
            // Done: the session may live on long after (the established one does), and a thread
            // nobody joins would keep its stack until then.
            std::lock_guard<std::mutex> guard(self->d_->monitor);
            if (self->d_->bootstrapThread.get_id() == std::this_thread::get_id()) self->d_->bootstrapThread.detach();
        }
        // Let go before the thread ends: the destructor may run here.
        self.reset();
    });
}

bool QVSession::holdsBootstrapThread() const {
    std::lock_guard<std::mutex> guard(d_->monitor);
    return d_->bootstrapThread.joinable();
}

void QVSession::joinBootstrapThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(d_->monitor);
        if (!d_->bootstrapThread.joinable() || d_->bootstrapThread.get_id() == std::this_thread::get_id()) return;
        thread = std::move(d_->bootstrapThread);
    }
    thread.join();
}

void QVSession::bootstrapThreadMain() {
    d_->bootstrapThreadId.store(std::this_thread::get_id());
    Platform::setCurrentThreadName(className());
    bool result = false;
    try {
        result = bootstrap();
    } catch (const std::exception& exception) {
        QVLogError("Session bootstrapping exception:%@", exception.what());
        cancel();
        result = false;
    } catch (...) {
        QVLogError("Session bootstrapping exception:%@", "unknown");
        cancel();
        result = false;
    }
    std::function<void(bool)> completion;
    bool closeSockets;
    {
        std::lock_guard<std::mutex> guard(d_->closedLock);
        completion = d_->completionBlock;
        d_->bootstrapRunning = false;
        closeSockets = cancelled_.load();
    }
    // A cancel from another thread while the bootstrap ran left the closing to this thread.
    if (closeSockets) closeSocketsNow();
    if (completion) {
        Platform::RunLoop::main().post([self = shared_from_this(), completion, result] { completion(result); });
    }
}

void QVSession::cancel() { cancelNotifying(true); }

void QVSession::cancelNotifying(bool notify) {
    bool bootstrapBusy;
    {
        std::lock_guard<std::mutex> guard(d_->closedLock);
        cancelled_.store(true);
        bootstrapBusy = d_->bootstrapRunning && d_->bootstrapThreadId.load() != std::this_thread::get_id();
    }
    if (bootstrapBusy && !superSocket()) {
        // Wakes the bootstrap's receive without closing the descriptor under it; the bootstrap
        // thread closes the sockets as it ends.
        if (auto socket = streamSocket()) socket->shutdown();
        if (auto socket = dgramSocket()) socket->shutdown();
    } else {
        closeSocketsNow();
    }
    if (!notify) {
        // Destruction: nobody is left to hear of it.
        state_.store(QVSessionCancelledState);
        return;
    }
    // The state change reaches the delegate synchronously: no lock of ours is held around it.
    setState(QVSessionCancelledState);
    auto self = weak_from_this().lock();
    if (!self || d_->cancelNoticeSent.exchange(true)) return;
    Platform::RunLoop::main().post([self] {
        if (auto delegate = self->delegate()) delegate->sessionWasCancelled(*self);
    });
}

void QVSession::closeSocketsNow() {
    // Closed outside the lock: closing a run time may wait for its thread, which may itself be
    // cancelling this session from a failure report. Once the super socket exists its run times
    // own the sockets: they shut them down now and close them when their threads have ended (a
    // descriptor closed under a running lane could be reused by another socket).
    if (auto socket = superSocket()) {
        socket->close();
        return;
    }
    if (auto socket = streamSocket()) socket->close();
    if (auto socket = dgramSocket()) socket->close();
}

bool QVSession::idle() const {
    auto socket = superSocket();
    return socket ? socket->idle() : false;
}

void QVSession::setIdle(bool idle) {
    if (auto socket = superSocket()) socket->setIdle(idle);
}

void QVSession::setState(int64_t state) {
    int64_t current = state_.load();
    for (;;) {
        if (state == current) return;
        // Cancelled is final: a late success must not revive a session its interface dropped.
        if (current == QVSessionCancelledState) return;
        if (state != QVSessionCancelledState && state < current) {
            QVLogAssertText(false, "state > _state", "going from %@ to %@, invalid progress",
                            QVStringFromSessionState(current), QVStringFromSessionState(state));
            return;
        }
        if (state_.compare_exchange_weak(current, state)) break;
    }
    if (auto delegate = this->delegate()) delegate->sessionStateDidChange(*this, state);
}

std::shared_ptr<QVSuperSocket> QVSession::superSocket() const {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    return d_->superSocket;
}

std::shared_ptr<QVSocket> QVSession::streamSocket() const {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    return d_->streamSocket;
}

std::shared_ptr<QVSocket> QVSession::dgramSocket() const {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    return d_->dgramSocket;
}

void QVSession::setStreamSocket(std::shared_ptr<QVSocket> socket) {
    {
        std::lock_guard<std::mutex> guard(d_->closedLock);
        d_->streamSocket = socket;
        if (!cancelled_.load()) return;
    }
    if (socket) socket->close();
}

void QVSession::setDgramSocket(std::shared_ptr<QVSocket> socket) {
    {
        std::lock_guard<std::mutex> guard(d_->closedLock);
        d_->dgramSocket = socket;
        if (!cancelled_.load()) return;
    }
    if (socket) socket->close();
}

void QVSession::setSuperSocket(std::shared_ptr<QVSuperSocket> socket) {
    {
        std::lock_guard<std::mutex> guard(d_->closedLock);
        d_->superSocket = socket;
        if (!cancelled_.load()) return;
    }
    if (socket) socket->close();
}

std::shared_ptr<QVRemoteHost> QVSession::remoteHost() const {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    return d_->remoteHost;
}

void QVSession::setRemoteHost(std::shared_ptr<QVRemoteHost> remoteHost) {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    d_->remoteHost = std::move(remoteHost);
}

std::optional<QVError> QVSession::bootstrapError() const {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    return d_->failure;
}

void QVSession::recordFailure(const QVError& error) {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    d_->failure = error;
}

void QVSession::setCompletionBlock(std::function<void(bool)> completion) {
    std::lock_guard<std::mutex> guard(d_->closedLock);
    d_->completionBlock = std::move(completion);
}

QVError QVSession::errorWithCodeMessage(long code, std::string message) {
    return QVError{QVSessionErrorDomain, code, std::move(message)};
}

std::string QVSession::description() const {
    auto stream = streamSocket();
    auto dgram = dgramSocket();
    return QVStringWithFormat("<%@:%p %@ %@>", className(), static_cast<const void*>(this),
                              stream ? stream->shortDescription() : std::string("(null)"),
                              dgram ? dgram->shortDescription() : std::string("(null)"));
}

const Platform::Plist::Dictionary& QVSession::infoDictionary() {
    static const Platform::Plist::Dictionary* const info = [] {
        auto* dictionary = new Platform::Plist::Dictionary(Platform::Bundle::main().infoDictionary());
        if (dictionary->empty()) QVLogError("infoDictionary is nil. weird unless is a test binary");
        (*dictionary)[QVConnectivityVersionKey] = Platform::Plist::Value(QVConnectivityVersionNumber);
        (*dictionary)[QVBinaryDateKey] = Platform::Plist::Value(__DATE__);
        (*dictionary)[QVBinaryTimeKey] = Platform::Plist::Value(__TIME__);
        if (auto hostName = QVHostName()) (*dictionary)[QVHostNameKey] = Platform::Plist::Value(*hostName);
        const auto& platform = QVDevice::sharedDevice()->platformString();
        if (platform && !platform->empty()) (*dictionary)[QVDevicePlatformStringKey] = Platform::Plist::Value(*platform);
        return dictionary;
    }();
    return *info;
}

namespace {
constexpr char handshakeText[] = "Both ends of this link speak the same session protocol, so frames may now flow either way.";
static_assert(sizeof handshakeText - 1 == 90, "the handshake sentence is 90 characters");
}  // namespace

const std::string& QVSession::handshakeSentence() {
    static const std::string* const sentence = new std::string(handshakeText);
    return *sentence;
}

bool QVSession::connect(QVError*) { return false; }
bool QVSession::setTransportOptions(QVError*) { return true; }
bool QVSession::pair(QVError*) { return true; }
bool QVSession::setup(QVError*) { return false; }

void QVSession::tell(std::function<void(QVSessionDelegate&, QVSession&)> notice) {
    Platform::RunLoop::main().post([self = shared_from_this(), notice = std::move(notice)] {
        if (auto delegate = self->delegate()) notice(*delegate, *self);
    });
}

bool QVSession::bootstrap() {
    if (bootstrapCancelled()) return false;
    setRemoteHost(std::make_shared<QVRemoteHost>());

    if (!streamSocket()) {
        setState(QVSessionConnectingState);
        tell([](QVSessionDelegate& d, QVSession& s) { d.sessionWillConnect(s); });
        QVError error;
        if (!connect(&error)) {
            recordFailure(error);
            tell([error](QVSessionDelegate& d, QVSession& s) { d.sessionDidFailToConnect(s, error); });
            cancel();
            return false;
        }
        tell([](QVSessionDelegate& d, QVSession& s) { d.sessionDidConnect(s); });
    }

    if (bootstrapCancelled()) return false;
    {
        QVError error;
        if (!setTransportOptions(&error)) {
            recordFailure(error);
            peerLog().logError("failed setTransportOptions: %@", error);
            cancel();
            return false;
        }
    }

    if (bootstrapCancelled()) return false;
    tell([](QVSessionDelegate& d, QVSession& s) { d.sessionWillValidateRemoteHost(s); });
    {
        QVError error;
        if (!validateVersion(&error)) {
            recordFailure(error);
            const char* codeName = nullptr;
            if (error.domain == QVSessionErrorDomain) {
                if (error.code == QVSessionVersionMissmatchLegacyErrorCode)
                    codeName = "!!!! [ QVSessionVersionMissmatchLegacyErrorCode ]";
                else if (error.code == QVSessionVersionMissmatchErrorCode)
                    codeName = "!!!! [ QVSessionVersionMissmatchErrorCode ]";
                else if (error.code == QVSessionIdentityMissmatchErrorCode)
                    codeName = "!!!! [ QVSessionIdentityMissmatchErrorCode ]";
            }
            if (codeName) {
                peerLog().logError("!!!!");
                peerLog().logError("!!!! Connectivity version missmatch:");
                peerLog().logError("%@", codeName);
                peerLog().logError("!!!!");
                auto host = remoteHost();
                tell([host, error](QVSessionDelegate& d, QVSession& s) {
                    d.sessionDidFailToValidateRemoteHostError(s, host, error);
                });
            }
            cancel();
            return false;
        }
    }
    {
        auto host = remoteHost();
        tell([host](QVSessionDelegate& d, QVSession& s) { d.sessionDidValidateRemoteHost(s, host); });
    }

    if (bootstrapCancelled()) return false;
    setState(QVSessionPairingState);
    setPairing(true);
    tell([](QVSessionDelegate& d, QVSession& s) { d.sessionWillPair(s); });
    {
        QVError error;
        if (!pair(&error)) {
            recordFailure(error);
            // pairing stays set: the interface reports the end as the peer leaving the pairing.
            tell([error](QVSessionDelegate& d, QVSession& s) { d.sessionDidFailToPair(s, error); });
            cancel();
            return false;
        }
    }
    setPairing(false);
    tell([](QVSessionDelegate& d, QVSession& s) { d.sessionDidPair(s); });
    if (bootstrapCancelled()) return false;

    setState(QVSessionSettingUpState);
    tell([](QVSessionDelegate& d, QVSession& s) { d.sessionWillSetup(s); });
    {
        QVError error;
        if (!setup(&error)) {
            recordFailure(error);
            tell([error](QVSessionDelegate& d, QVSession& s) { d.sessionDidFailToSetup(s, error); });
            cancel();
            return false;
        }
    }
    tell([](QVSessionDelegate& d, QVSession& s) { d.sessionDidSetup(s); });

    {
        QVError error;
        if (!handshake(&error)) {
            recordFailure(error);
            peerLog().logError("handshake failed");
            cancel();
            return false;
        }
    }

    if (bootstrapCancelled()) return false;
    auto stream = streamSocket();
    auto dgram = dgramSocket();
    if (stream && !stream->setTrafficClass(interactiveVideoTrafficClass))
        peerLog().logError("failed to set Traffic Class for _streamSocket");
    if (dgram && !dgram->setTrafficClass(interactiveVideoTrafficClass))
        peerLog().logError("failed to set Traffic Class for _dgramSocket");

    auto superSocket = QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(stream, dgram, role_);
    if (!superSocket) {
        recordFailure(QVError{});
        peerLog().logError("_superSocket is nil");
        cancel();
        return false;
    }
    superSocket->setDelegate(weak_from_this());
    setSuperSocket(superSocket);

    if (bootstrapCancelled()) return false;
    superSocketWillStart();

    // One task: the interface makes the session active before any run-time thread runs. A session
    // cancelled meanwhile is left to its cancellation notice.
    Platform::RunLoop::main().post([self = shared_from_this(), superSocket] {
        if (self->isCancelled()) return;
        if (auto delegate = self->delegate()) delegate->sessionDidSucceed(*self);
        if (self->isCancelled()) return;
        superSocket->start();
    });
    setState(QVSessionEstablishedState);
    return true;
}

// --- Bootstrap messaging ---

bool QVSession::sendPropertyList(const Platform::Plist::Value& value, QVError* error) {
    auto socket = streamSocket();
    if (!socket) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return false;
    }
    auto message = QVWriteData::writeDataWithPropertyList(value);
    if (!message) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidTypeError, "message is nil");
        return false;
    }
    return socket->sendMessageError(message, error);
}

std::shared_ptr<QVReadData> QVSession::receiveMessage(double seconds, QVError* error) {
    auto socket = streamSocket();
    if (!socket) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return nullptr;
    }
    const auto clock = Platform::Clock::shared();
    const auto deadline = clock->deadlineAfter(Platform::secondsDuration(seconds));
    Private& d = *d_;
    for (;;) {
        if (bootstrapCancelled()) {
            if (error) *error = QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
            return nullptr;
        }
        // Read whatever is waiting without blocking: the header first, then the payload it announces.
        uint8_t* into;
        size_t wanted;
        if (d.headerFilled < sizeof d.header) {
            into = d.header + d.headerFilled;
            wanted = sizeof d.header - d.headerFilled;
        } else {
            into = d.payload.data() + d.payloadFilled;
            wanted = d.payload.size() - d.payloadFilled;
        }
        QVError failure;
        const int64_t received = socket->recvLengthFlagsError(into, wanted, MSG_DONTWAIT, &failure);
        if (received == 0) {
            if (error) *error = QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
            return nullptr;
        }
        if (received > 0) {
            if (d.headerFilled < sizeof d.header) {
                d.headerFilled += size_t(received);
                if (d.headerFilled < sizeof d.header) continue;
                QVMessageInfo info;
                QVReadData::getMessageInfoFromBytesLength(&info, d.header, sizeof d.header);
                if (info.payloadHeaderLength == 0) {
                    if (error) *error = QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
                    return nullptr;
                }
                // The length field is 16 bits: the payload is bounded by the framing.
                d.payload.assign(info.payloadHeaderLength, 0);
                d.payloadFilled = 0;
                continue;
            }
            d.payloadFilled += size_t(received);
            if (d.payloadFilled < d.payload.size()) continue;
            QVMessageInfo info;
            QVReadData::getMessageInfoFromBytesLength(&info, d.header, sizeof d.header);
            void* bytes = std::malloc(d.payload.size());
            if (!bytes) {
                QVLogError("malloc failed, this is bad");
                if (error) *error = QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
                return nullptr;
            }
            std::copy(d.payload.begin(), d.payload.end(), static_cast<uint8_t*>(bytes));
            const uint64_t length = d.payload.size();
            d.headerFilled = 0;
            d.payload.clear();
            d.payloadFilled = 0;
            return QVReadData::messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(
                bytes, length, true, 0, info.channel, info.type);
        }
        if (failure.code != EAGAIN && failure.code != EWOULDBLOCK) {
            if (error) *error = failure;
            return nullptr;
        }
        if (!deadline || clock->now() >= *deadline) {
            if (error) *error = QVSocket::errorWithCodeMessage(QVSocketTimeoutError, "timeout");
            return nullptr;
        }
        // Sleep until data comes or a short real-time slice passes, then look at the shared clock
        // again: a virtual clock's advance ends the wait as well as real time does.
        if (!waitReadableSlice(*socket)) {
            if (error) *error = QVSocket::errorFromErrno();
            return nullptr;
        }
    }
}

bool QVSession::waitReadableSlice(const QVSocket& socket) {
    const int descriptor = socket.descriptor();
    if (descriptor < 0) {
        errno = EBADF;
        return false;
    }
    pollfd entry{descriptor, POLLIN, 0};
    const int result = ::poll(&entry, 1, int(receiveSlice.count()));
    return result >= 0 || errno == EINTR;
}

bool QVSession::waitUntilReadable(double seconds, QVError* error) {
    auto socket = streamSocket();
    if (!socket) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return false;
    }
    if (d_->hasPendingBytes()) return true;
    const auto clock = Platform::Clock::shared();
    const auto deadline = clock->deadlineAfter(Platform::secondsDuration(seconds));
    for (;;) {
        if (bootstrapCancelled()) {
            if (error) *error = QVSocket::errorWithCodeMessage(QVSocketStreamDownError, "stream is down");
            return false;
        }
        const int descriptor = socket->descriptor();
        pollfd entry{descriptor, POLLIN, 0};
        const int result = descriptor < 0 ? -1 : ::poll(&entry, 1, 0);
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) {
            if (error) *error = QVSocket::errorFromErrno();
            return false;
        }
        if (!deadline || clock->now() >= *deadline) {
            if (error) *error = QVSocket::errorWithCodeMessage(QVSocketTimeoutError, "timeout");
            return false;
        }
        if (!waitReadableSlice(*socket)) {
            if (error) *error = QVSocket::errorFromErrno();
            return false;
        }
    }
}

bool QVSession::hasPartialMessage() const { return d_->hasPendingBytes(); }

std::optional<Platform::Plist::Value> QVSession::bootstrapPropertyList(const QVReadData& message) {
    // Bootstrap messages are channel 0, type 0; anything else is not one of them.
    if (message.messageInfo().channel != QVChannelRoot || message.messageInfo().type != 0) return std::nullopt;
    return message.propertyList();
}

QVLogThrottle& QVSession::bootstrapLog() { return peerLog(); }

// --- Version exchange ---

bool QVSession::validateVersion(QVError* error) {
    QVError failure;
    if (!sendPropertyList(Platform::Plist::Value(infoDictionary()), &failure)) {
        peerLog().logError("send versionData err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!message) {
        peerLog().logError("recv versionData err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    auto plist = bootstrapPropertyList(*message);
    if (!plist || !plist->isDictionary()) {
        peerLog().logError("remoteInfoDict is not a dict is: %@",
                           plist ? QVSessionPeerText(*plist) : std::string("(null)"));
        if (error) *error = errorWithCodeMessage(2000, "remote version dict is not valid");
        return false;
    }
    const Platform::Plist::Dictionary& remoteInfo = *plist->dictionary();
    const Platform::Plist::Value* version = plist->find(QVConnectivityVersionKey);
    if (!version) {
        if (error) *error = errorWithCodeMessage(2000, "Cant find QVConnectivityVersionKey");
        return false;
    }
    auto host = remoteHost();
    host->setName(QVSessionPeerString(plist->find(QVHostNameKey)));
    host->setInfoDictionary(remoteInfo);

    // A version that is not a number counts as the oldest.
    const int64_t remoteVersion = version->int64Value().value_or(0);
    if (remoteVersion <= 4) {
        peerLog().logError("Version Missmatch: Legacy behaviour");
        if (error) *error = errorWithCodeMessage(QVSessionVersionMissmatchLegacyErrorCode,
                                                 "Connectivity version missmatch (legacy)");
        return false;
    }
    if (!QVConnectivityIdentity::sharedIdentity().validateRemotePeerInfoPlist(remoteInfo)) {
        if (error) *error = errorWithCodeMessage(QVSessionIdentityMissmatchErrorCode, "Invalid info.plist identity");
        return false;
    }
    const bool sameVersion = *version == Platform::Plist::Value(QVConnectivityVersionNumber);
    if (role_ == QVPeerRoleServer) return serverPingPong(sameVersion, error);
    if (role_ == QVPeerRoleClient) return clientPingPong(sameVersion, error);
    QVLogError("No role set, bail out");
    return false;
}

bool QVSession::serverPingPong(bool sameVersion, QVError* error) {
    const Platform::Plist::Value ping(Platform::Plist::Dictionary{{sameVersionKey, Platform::Plist::Value(sameVersion)}});
    QVError failure;
    if (!sendPropertyList(ping, &failure)) {
        peerLog().logError("failed to send msg0:%@", failure);
        if (error) *error = failure;
        return false;
    }
    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!message) {
        peerLog().logError("failed to send clientPong");
        return false;
    }
    auto pong = bootstrapPropertyList(*message);
    if (!pong || !(*pong == ping)) {
        peerLog().logError("pongDict != serverPing");
        return false;
    }
    if (!sendPropertyList(Platform::Plist::Value(versionDoneCommand), &failure)) {
        peerLog().logError("failed to send serverDone");
        if (error) *error = failure;
        return false;
    }
    if (!sameVersion) {
        if (error) *error = errorWithCodeMessage(QVSessionVersionMissmatchErrorCode, "Invalid Client Connectivity Version");
        return false;
    }
    return true;
}

bool QVSession::clientPingPong(bool sameVersion, QVError* error) {
    peerLog().logInfo("QVPeerRoleClient | sameVersion:%d", int(sameVersion));
    QVError failure;
    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    auto ping = message ? bootstrapPropertyList(*message) : std::nullopt;
    const Platform::Plist::Value* verdict = ping ? ping->find(sameVersionKey) : nullptr;
    const std::optional<bool> serverHasSame = verdict ? verdict->boolValue() : std::nullopt;
    if (!serverHasSame) {
        peerLog().logError("clientPingDict invalid format");
        if (error) *error = errorWithCodeMessage(3001, "msgODict bad");
        return false;
    }
    if (sameVersion != *serverHasSame) {
        peerLog().logError("client's SameVersion != serverHasSame");
        if (error) *error = errorWithCodeMessage(3002, "sanity check failed (sameVersion != serverHasSame)");
        return false;
    }
    if (!sendPropertyList(*ping, &failure)) {
        peerLog().logError("failed to send clientPong");
        if (error) *error = failure;
        return false;
    }
    message = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!*serverHasSame) {
        if (error) *error = errorWithCodeMessage(QVSessionVersionMissmatchErrorCode, "Invalid Server Connectivity Version");
        return false;
    }
    if (!message) {
        peerLog().logError("serverHasSame but recv DONE cmd failed");
        if (error) *error = failure;
        return false;
    }
    auto done = bootstrapPropertyList(*message);
    if (!done || !done->string()) {
        peerLog().logError("clientDoneString invalid");
        if (error) *error = errorWithCodeMessage(3003, "clientDoneString invalid");
        return false;
    }
    if (*done->string() != versionDoneCommand) {
        peerLog().logError("Expected QVConnectivityVersionDoneCommand given: %@", QVSessionPeerText(*done));
        if (error) *error = errorWithCodeMessage(3004, "Expected QVConnectivityVersionDoneCommand");
        return false;
    }
    return true;
}

// --- Handshake ---

bool QVSession::handshake(QVError* error) {
    QVError failure;
    if (!sendPropertyList(Platform::Plist::Value(handshakeSentence()), &failure)) {
        peerLog().logError("streamSocket send `hello` failed: %@", failure);
        if (error) *error = failure;
        return false;
    }
    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!message) {
        peerLog().logError("streamSocket recv `hello` failed: %@", failure);
        if (error) *error = failure;
        return false;
    }
    auto helloBack = bootstrapPropertyList(*message);
    if (!helloBack) {
        peerLog().logError("helloBackString is nil");
        if (error) *error = errorWithCodeMessage(1000, "helloBackString is nil");
        return false;
    }
    if (!helloBack->string()) {
        peerLog().logError("helloBackString is not a NSString");
        if (error) *error = errorWithCodeMessage(1001, "helloBackString is not a NSString");
        return false;
    }
    if (*helloBack->string() != handshakeSentence()) {
        peerLog().logError("hello strings do not match, received: %@", QVSessionPeerText(*helloBack));
        if (error) *error = errorWithCodeMessage(1002, "helloBack doesnt match");
        return false;
    }
    return true;
}

// --- Super socket reports ---

void QVSession::superSocketDgramSendFailedWithError(QVSuperSocket&, const QVError& error) {
    peerLog().logError("Cancelling session because of dgram send err: %@", error);
    cancel();
}

void QVSession::superSocketStreamSendFailedWithError(QVSuperSocket&, const QVError& error) {
    peerLog().logError("Cancelling session because of stream send err: %@", error);
    cancel();
}

void QVSession::superSocketDgramRecvFailedWithError(QVSuperSocket&, const QVError& error) {
    peerLog().logError("Cancelling session because of dgram recv err: %@", error);
    cancel();
}

void QVSession::superSocketStreamRecvFailedWithError(QVSuperSocket&, const QVError& error) {
    // A receive that timed out (this system's number for it) leaves the session running.
    if (error.domain == "QVSocket" && error.code == ETIMEDOUT) return;
    peerLog().logError("Cancelling session because of stream recv err: %@", error);
    cancel();
}
