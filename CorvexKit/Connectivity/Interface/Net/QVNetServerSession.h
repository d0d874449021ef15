#pragma once
// The Mac's session for one accepted TCP connection of the network interface: the network steps
// (QVNetSession) in the server role, and the pairing question put to the interface.
// Made on the listener thread, then added to (and begun by) the interface.
#include <CorvexKit/QVNetSession.h>

#include <memory>

class QVNetServerSession : public QVNetSession {
public:
    // Role QVPeerRoleServer; the accepted socket becomes the stream socket "net-stream-master".
    static std::shared_ptr<QVNetServerSession> sessionWithAcceptedSocket(std::shared_ptr<QVSocket> acceptedSocket);
    explicit QVNetServerSession(std::shared_ptr<QVSocket> acceptedSocket);

    // The base begin(), then the bootstrap thread.
    bool begin() override;
    const char* className() const override { return "QVNetServerSession"; }

protected:
    // The pairing question, put to the delegate on the bootstrap thread; the answer is polled every
    // 0.5 s for up to 60 s on the shared clock. Refuses when nobody takes the question (a tablet
    // without the secret is never trusted by default), when the time runs out, when the session
    // is cancelled, when the tablet sends anything meanwhile (even part of a message) or leaves.
    bool shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost) override;
};
