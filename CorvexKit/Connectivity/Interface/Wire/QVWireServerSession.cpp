#include "QVWireServerSession.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>

#include <CorvexFoundation/QVLog.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cmath>

const char QVWireSecondaryPortKey[] = "PortII";
const char QVWireSecondaryHelloString[] = "Hello Mac, this is the second wire speaking.";
static_assert(sizeof(QVWireSecondaryHelloString) == 44 + 1);

namespace {

constexpr long wireMissingErrorCode = 1;
constexpr long refusedErrorCode = 2;
// Sets the socket's receive timeout (0: none), so a peer that starts a message and stops
// cannot hold a blocking read past the step's deadline.
void setReceiveTimeout(const QVSocket& socket, double seconds) {
    const int descriptor = socket.descriptor();
    if (descriptor < 0) return;
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

}  // namespace

std::shared_ptr<QVWireServerSession> QVWireServerSession::sessionWithDeviceIDDevicePort(int64_t deviceID,
                                                                                        uint16_t devicePort) {
    return std::make_shared<QVWireServerSession>(deviceID, devicePort);
}

QVWireServerSession::QVWireServerSession(int64_t deviceID, uint16_t devicePort)
    : QVWireSession(QVPeerRoleServer), deviceID_(deviceID), devicePort_(devicePort) {}

bool QVWireServerSession::begin() {
    if (!QVWireSession::begin()) {
        QVLogError("super -begin failed");
        return false;
    }
    detachBootstapThread();
    return true;
}

QVAccessControl& QVWireServerSession::accessControl() const {
    return accessControl_ ? *accessControl_ : QVAccessControl::sharedAccessControl();
}

void QVWireServerSession::setAccessControl(std::shared_ptr<QVAccessControl> accessControl) {
    accessControl_ = std::move(accessControl);
}

std::shared_ptr<QVSocket> QVWireServerSession::wireConnectedToDeviceIDPortError(int64_t deviceID, uint16_t port,
                                                                                QVError* error,
                                                                                const std::function<bool()>& cancelled,
                                                                                const SocketHandler& opened) {
    QVLogThrottle& log = bootstrapLog();
    auto wire = std::make_shared<QVWire>();
    if (!wire->socket()) {
        log.logError("result is nil");
        if (error) *error = errorWithCodeMessage(wireMissingErrorCode, "_wire is nil");
        return nullptr;
    }
    if (opened) opened(wire->socket());
    const auto arguments = QVWire::connectArgumentsWithDeviceIDPort(deviceID, port);
    if (!wire->sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Connect", &arguments))) {
        log.logError("cmd failed");
        return nullptr;
    }
    const auto response = wire->receiveResponseDictionaryWithTimeout(connectReplyTimeout, cancelled);
    if (!response) {
        log.logError("response is nil");
        return nullptr;
    }
    const auto type = response->find(QVUSBMessageTypeKey);
    const std::string* typeText = type != response->end() ? type->second.string() : nullptr;
    if (!typeText || *typeText != "Result") {
        log.logError("invalid msgType: %@",
                     type != response->end() ? QVSessionPeerText(type->second) : std::string("(null)"));
        wire->close();
        if (error) *error = errorWithCodeMessage(refusedErrorCode, "invalid msgType");
        return nullptr;
    }
    const auto number = response->find("Number");
    const auto value = number != response->end() ? number->second.int64Value() : std::nullopt;
    if (!value || *value != 0) {
        wire->close();
        if (error) *error = errorWithCodeMessage(refusedErrorCode, "Connection refused by the device");
        return nullptr;
    }
    // From here the daemon connection is the device stream: the socket holds its wire.
    auto socket = wire->socket();
    return std::shared_ptr<QVSocket>(wire, socket.get());
}

void QVWireServerSession::cancel() {
    QVWireSession::cancel();
    std::shared_ptr<QVSocket> opening;
    {
        std::lock_guard guard(openingLock_);
        opening = openingSocket_;
    }
    // Wakes the step that waits on it; the step closes it as it fails.
    if (opening) opening->shutdown();
}

void QVWireServerSession::setOpeningSocket(std::shared_ptr<QVSocket> socket) {
    {
        std::lock_guard guard(openingLock_);
        openingSocket_ = socket;
    }
    // A cancel that looked before the socket was set: shut it down here.
    if (socket && isCancelled()) socket->shutdown();
}

std::shared_ptr<QVSocket> QVWireServerSession::openWire(uint16_t port, QVError* error) {
    auto socket = wireConnectedToDeviceIDPortError(
        deviceID_, port, error, [this] { return bootstrapCancelled(); },
        [this](const std::shared_ptr<QVSocket>& opened) { setOpeningSocket(opened); });
    return socket;
}

bool QVWireServerSession::connect(QVError* error) {
    QVError failure;
    auto socket = openWire(devicePort_, &failure);
    if (!socket) {
        setOpeningSocket(nullptr);
        // A device without the app refuses every time: not worth a line.
        if (failure.code != refusedErrorCode || failure.domain != QVSessionErrorDomain)
            bootstrapLog().logError("main wire failed err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    socket->setName("wire-master");
    setStreamSocket(std::move(socket));
    setOpeningSocket(nullptr);
    return true;
}

bool QVWireServerSession::pair(QVError* error) {
    QVLogThrottle& log = bootstrapLog();

    QVError failure;
    auto portInfoMessage = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!portInfoMessage) {
        log.logError("recv sndPortInfoData err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    const auto portInfo = bootstrapPropertyList(*portInfoMessage);
    if (!portInfo) {
        log.logError("sndPortInfo nil err");
        if (error) *error = errorWithCodeMessage(1, "sndPortInfo is nil");
        return false;
    }
    // The port must be one a TCP connection can go to; anything else is as good as none.
    std::optional<int64_t> port;
    if (const auto* dictionary = portInfo->dictionary()) {
        const auto entry = dictionary->find(QVWireSecondaryPortKey);
        if (entry != dictionary->end()) port = entry->second.int64Value();
    }
    if (!port || *port <= 0 || *port > UINT16_MAX) {
        log.logError("portNumber is nil");
        if (error) *error = errorWithCodeMessage(2, "portNumber is nil");
        return false;
    }

    auto secondary = openWire(static_cast<uint16_t>(*port), &failure);
    if (!secondary) {
        setOpeningSocket(nullptr);
        log.logError("_secondaryWire is nil err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    secondary->setName("wire-secondary");
    setDgramSocket(secondary);
    setOpeningSocket(nullptr);

    auto hello = receiveSecondaryMessage(bootstrapReceiveTimeout, &failure);
    if (!hello) {
        log.logError("recv hello failed err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    const auto helloValue = bootstrapPropertyList(*hello);
    const auto helloText = helloValue ? helloValue->string() : nullptr;
    if (!helloText || *helloText != QVWireSecondaryHelloString) {
        log.logError("hello string doesn't match is: `%@`",
                     helloValue ? QVSessionPeerText(*helloValue) : std::string("(null)"));
        return false;
    }

    const auto secret = accessControl().secret();
    if (!secret || !sendPropertyList(Platform::Plist::Value(*secret), &failure)) {
        log.logError("send secret failed");
        if (error && secret) *error = failure;
        return false;
    }
    return true;
}

bool QVWireServerSession::setup(QVError*) { return true; }

std::shared_ptr<QVReadData> QVWireServerSession::receiveSecondaryMessage(double seconds, QVError* error) {
    auto socket = dgramSocket();
    if (!socket) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return nullptr;
    }
    setReceiveTimeout(*socket, seconds);
    auto message = socket->recvMessageWithErrorTimeout(error, seconds);
    setReceiveTimeout(*socket, 0);
    return message;
}
