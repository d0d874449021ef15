#pragma once
// The tablet's network session for tests: the client role of the network bootstrap, connecting
// out over TCP to a Mac's listener on the loopback address, then the library's own steps.
// Owned through std::shared_ptr like every session; begin() starts its bootstrap thread.
#include <CorvexKit/QVNetSession.h>
#include <CorvexKit/QVSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <memory>

class QVTestNetClientSession : public QVNetSession {
public:
    // Connects to 127.0.0.1:port when begun.
    explicit QVTestNetClientSession(uint16_t port) : QVNetSession(QVPeerRoleClient), port_(port) {}

    bool begin() override {
        if (!QVNetSession::begin()) return false;
        detachBootstapThread();
        return true;
    }
    const char* className() const override { return "QVTestNetClientSession"; }

protected:
    bool connect(QVError* error) override {
        auto socket = QVSocket::streamSocketIPv4();
        if (!socket) return false;
        socket->setName("net-stream-slave");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!socket->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                                   bootstrapReceiveTimeout, error))
            return false;
        setStreamSocket(socket);
        return true;
    }

private:
    const uint16_t port_;
};
