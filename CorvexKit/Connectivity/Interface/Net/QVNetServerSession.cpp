#include "QVNetServerSession.h"

std::shared_ptr<QVNetServerSession> QVNetServerSession::sessionWithAcceptedSocket(std::shared_ptr<QVSocket> acceptedSocket) {
    return std::make_shared<QVNetServerSession>(std::move(acceptedSocket));
}

QVNetServerSession::QVNetServerSession(std::shared_ptr<QVSocket> acceptedSocket) : QVNetSession(QVPeerRoleServer) {
    if (acceptedSocket) acceptedSocket->setName("net-stream-master");
    setStreamSocket(std::move(acceptedSocket));
}

bool QVNetServerSession::begin() {
    if (!QVNetSession::begin()) return false;
    detachBootstapThread();
    return true;
}

bool QVNetServerSession::shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost) {
    return askDelegateToPairToRemoteHost(remoteHost);
}
