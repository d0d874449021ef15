#pragma once
// The tablet's side of a USB session for tests: the client role over a connection the USB
// multiplexing daemon delivered to the tablet's main port. Its pairing step announces a second
// port ("PortII", a loopback listener of its own), takes the Mac's connection there as the
// datagram lane, says the fixed hello on it and stores the secret the Mac sends back. A script
// can replace the announcement or the hello, to play a faulty device.
// Owned through std::shared_ptr like every session; begin() starts its bootstrap thread.
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWireServerSession.h>
#include <CorvexKit/QVWireSession.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/PropertyList/PlistValue.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct QVTestWireClientScript {
    // Sent instead of {"PortII": <the secondary listener's port>}.
    std::optional<Platform::Plist::Value> portInfo;
    std::string hello = QVWireSecondaryHelloString;
};

// A loopback TCP listener on a port the system picks; null when it cannot be made.
inline std::shared_ptr<QVSocket> QVTestLoopbackListener(const char* name) {
    auto socket = QVSocket::streamSocketIPv4();
    if (!socket) return nullptr;
    socket->setName(name);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket->bindToSockaddrError(reinterpret_cast<const sockaddr*>(&address), sizeof address) ||
        !socket->listenWithQueueCapacityError(4)) {
        socket->close();
        return nullptr;
    }
    return socket;
}

class QVTestWireClientSession : public QVWireSession {
public:
    // A secret longer than this is not one the Mac sends.
    static constexpr size_t maxSecretLength = 1024;

    QVTestWireClientSession(std::shared_ptr<QVSocket> mainSocket, QVTestWireClientScript script = {})
        : QVWireSession(QVPeerRoleClient), script_(std::move(script)) {
        if (mainSocket) mainSocket->setName("wire-master-slave");
        setStreamSocket(std::move(mainSocket));
    }

    bool begin() override {
        if (!QVWireSession::begin()) return false;
        detachBootstapThread();
        return true;
    }
    const char* className() const override { return "QVTestWireClientSession"; }

    QVAccessControl& accessControl() const {
        return accessControl_ ? *accessControl_ : QVAccessControl::sharedAccessControl();
    }
    // Before begin().
    void setAccessControl(std::shared_ptr<QVAccessControl> accessControl) { accessControl_ = std::move(accessControl); }

protected:
    bool pair(QVError* error) override {
        auto listener = QVTestLoopbackListener("wire-secondary-listener");
        if (!listener) return false;
        const Platform::Plist::Value portInfo =
            script_.portInfo ? *script_.portInfo
                             : Platform::Plist::Value(Platform::Plist::Dictionary{
                                   {QVWireSecondaryPortKey, int64_t(listener->localPort())}});
        if (!sendPropertyList(portInfo, error)) return closing(listener, false);
        auto secondary = acceptSecondary(*listener, error);
        listener->close();
        if (!secondary) return false;
        secondary->setName("wire-secondary-slave");
        setDgramSocket(secondary);
        auto hello = QVWriteData::writeDataWithPropertyList(Platform::Plist::Value(script_.hello));
        if (!hello || !secondary->sendMessageError(hello, error)) return false;
        // The only message this side takes in pairing: the Mac's secret.
        auto reply = receiveMessage(bootstrapReceiveTimeout, error);
        if (!reply) return false;
        const auto secret = bootstrapPropertyList(*reply);
        const std::string* text = secret ? secret->string() : nullptr;
        if (!text || text->empty() || text->size() > maxSecretLength) return false;
        accessControl().setRemoteHostSecret(*text);
        return true;
    }
    bool setup(QVError*) override { return true; }

private:
    // The Mac's connection to the announced port, within the receive timeout; given up at once
    // when the session is cancelled or the Mac speaks (or leaves) on the main wire first.
    std::shared_ptr<QVSocket> acceptSecondary(QVSocket& listener, QVError* error) {
        for (int slice = 0; slice < int(bootstrapReceiveTimeout / 0.02); ++slice) {
            if (bootstrapCancelled() || waitUntilReadable(0, nullptr)) return nullptr;
            if (auto accepted = listener.acceptWithTimeoutError(0.02, error)) return accepted;
        }
        return nullptr;
    }
    static bool closing(const std::shared_ptr<QVSocket>& socket, bool result) {
        socket->close();
        return result;
    }

    const QVTestWireClientScript script_;
    std::shared_ptr<QVAccessControl> accessControl_;
};
