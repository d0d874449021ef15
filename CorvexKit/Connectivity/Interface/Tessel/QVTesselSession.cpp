#include "QVTesselSession.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVMessageInfo.h>

#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVLog.h>

#include <Platform/PropertyList/PlistValue.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

const char QVTesselSessionErrorDomain[] = "QVTesselSession";
const char QVTesselProbeNumberKey[] = "n";

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

constexpr uint64_t packetHeaderLength = 4;
// Probes are read whole into this; anything longer is no probe.
constexpr uint64_t probeBufferLength = QVSocketMaxDgramLength + 1;
// How often a wait for probes looks at the cancel flag.
constexpr double probeWaitSlice = 0.1;

int64_t drawProbeNumber() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, 9999)(generator);
}

}  // namespace

QVTesselSession::QVTesselSession(int64_t role, std::shared_ptr<QVSocket> socket, std::shared_ptr<QVTesselCom> tesselCom)
    : QVNetSession(role), socket_(std::move(socket)), tesselCom_(std::move(tesselCom)) {}

bool QVTesselSession::begin() {
    if (!QVNetSession::begin()) return false;
    detachBootstapThread();
    return true;
}

bool QVTesselSession::connect(QVError* error) {
    if (!socket_) {
        QVLogError("invalid socket");
        if (error) *error = QVError{QVTesselSessionErrorDomain, 1, ""};
        return false;
    }
    socket_->setName(role() == QVPeerRoleServer ? "tessel-stream-master" : "tessel-stream-slave");
    setStreamSocket(socket_);
    return true;
}

bool QVTesselSession::shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost) {
    if (role() == QVPeerRoleServer) return askDelegateToPairToRemoteHost(remoteHost);
    return true;
}

bool QVTesselSession::setup(QVError*) {
    QVLogThrottle& log = bootstrapLog();
    const int64_t probeNumber = drawProbeNumber();
    auto dgram = tesselCom_ ? tesselCom_->dgramSocketForRole(role()) : nullptr;
    if (dgram) {
        dgram->setName(role() == QVPeerRoleServer ? "tessel-dgram-master" : "tessel-dgram-slave");
        // makePacket numbers from the counter plus one.
        dgram->packetSequenceNumber().store(static_cast<int32_t>(firstProbeNumber - 1u));
    }
    for (int i = 0; i < probeSendCount; ++i) {
        QVError failure;
        auto probe = QVWriteData::writeDataWithPropertyList(Value(Dictionary{{QVTesselProbeNumberKey, Value(probeNumber)}}));
        if (!dgram || !probe || !dgram->sendPacketError(probe, &failure)) {
            if (!dgram) failure = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
            log.logError("failed to send nouce, err: %@", failure);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(probeSendPause));
        if (bootstrapCancelled()) return false;
    }

    bool received = false;
    std::vector<uint8_t> buffer(probeBufferLength);
    for (int attempt = 0; attempt < probeReceiveTries; ++attempt) {
        // The wait is cut into slices so that a cancel is seen quickly.
        QVError failure;
        bool readable = false;
        for (double waited = 0; waited < probeReceiveTimeout && !bootstrapCancelled(); waited += probeWaitSlice) {
            readable = dgram->selectReadWithTimeoutError(probeWaitSlice, &failure);
            if (readable || failure.domain != "QVSocket" || failure.code != QVSocketTimeoutError) break;
        }
        if (bootstrapCancelled()) return false;
        if (!readable && failure.domain == "QVSocket" && failure.code == QVSocketTimeoutError) break;
        if (readable && dgram->recvLengthFlagsError(buffer.data(), buffer.size(), 0, &failure) >= 0) received = true;
    }
    if (received) setDgramSocket(dgram);
    return true;
}

void QVTesselSession::superSocketWillStart() {
    if (auto dgram = dgramSocket()) discardWaitingProbes(*dgram);
}

bool QVTesselSession::isProbeDatagram(const uint8_t* bytes, uint64_t length) {
    if (length <= packetHeaderLength || length > QVSocketMaxDgramLength) return false;
    auto payload = QVDecompress(std::span<const uint8_t>(bytes + packetHeaderLength, length - packetHeaderLength));
    if (!payload) return false;
    auto plist = Platform::Plist::readBinary(*payload);
    if (!plist || !plist->isDictionary() || plist->dictionary()->size() != 1) return false;
    const Value* number = plist->find(QVTesselProbeNumberKey);
    return number && number->isInteger();
}

uint64_t QVTesselSession::discardWaitingProbes(QVSocket& socket) {
    std::vector<uint8_t> buffer(probeBufferLength);
    uint64_t discarded = 0;
    for (;;) {
        // Plain receives: what is read away here is no traffic of the lane's.
        const ssize_t length = ::recv(socket.descriptor(), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
        if (length < 0 || !isProbeDatagram(buffer.data(), uint64_t(length))) return discarded;
        if (::recv(socket.descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT) < 0) return discarded;
        ++discarded;
    }
}
