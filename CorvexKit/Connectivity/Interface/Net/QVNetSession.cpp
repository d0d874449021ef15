#include "QVNetSession.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVSocket.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Clock.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

const char QVNetSessionCommandKey[] = "Command";
const char QVNetSessionCommandHello[] = "Hello";
const char QVNetSessionNameKey[] = "Name";
const char QVNetSessionSecretKey[] = "Secret";
const char QVNetSessionResultKey[] = "Result";
const char QVNetSessionSuccessResult[] = "QVNetSessionSuccessResult";
const char QVNetSessionFailureResult[] = "QVNetSessionFailureResult";
const char QVNetDgramPortKey[] = "QVNetDgramPortKey";

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// Keep-alive off; the idle time is what the socket layer accepts at most anyway.
constexpr int keepAliveOffSeconds = 1'000'000;

// Compares secrets without letting the time taken tell how much of a guess was right.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A pairing reply: {"Result": the success or the failure value}, with the secret in the server's.
bool isDecision(const Value& plist) {
    const Value* result = plist.isDictionary() ? plist.find(QVNetSessionResultKey) : nullptr;
    const std::string* text = result ? result->string() : nullptr;
    return text && (*text == QVNetSessionSuccessResult || *text == QVNetSessionFailureResult);
}

// How often the pairing question looks for the user's answer, a cancel and the peer's traffic.
constexpr double pairingPollSeconds = 0.5;

// The answer to one pairing question: written by the callback (any thread), polled by the
// bootstrap thread. The answer is stored before the flag that publishes it.
struct PairingAnswer {
    std::atomic<bool> answer{false};
    std::atomic<bool> answered{false};
};

}  // namespace

QVAccessControl& QVNetSession::accessControl() const {
    return accessControl_ ? *accessControl_ : QVAccessControl::sharedAccessControl();
}

void QVNetSession::setAccessControl(std::shared_ptr<QVAccessControl> accessControl) {
    accessControl_ = std::move(accessControl);
}

bool QVNetSession::setTransportOptions(QVError* error) {
    if (!QVSession::setTransportOptions(error)) return false;
    auto socket = streamSocket();
    QVError failure;
    if (!socket || !socket->setKeepAliveSecondsError(false, keepAliveOffSeconds, &failure)) {
        if (!socket) failure = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        bootstrapLog().logError("failed to set keepAlive: %@", failure);
        if (error) *error = failure;
        return false;
    }
    return true;
}

Dictionary QVNetSession::pairHelloDictionary() {
    Dictionary hello{{QVNetSessionCommandKey, Value(QVNetSessionCommandHello)}};
    if (auto name = QVHostName()) hello[QVNetSessionNameKey] = Value(*name);
    return hello;
}

bool QVNetSession::pair(QVError* error) {
    QVLogThrottle& log = bootstrapLog();
    const bool server = role() == QVPeerRoleServer;
    Dictionary hello = pairHelloDictionary();
    if (!server) {
        if (auto secret = accessControl().remoteHostSecret()) hello[QVNetSessionSecretKey] = Value(*secret);
    }
    QVError failure;
    if (!sendPropertyList(Value(hello), &failure)) {
        log.logError("send helloData err: %@", failure);
        if (error) *error = failure;
        return false;
    }
    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    if (!message) {
        log.logError("helloRecvData is nil err:%@", failure);
        if (error) *error = failure;
        return false;
    }
    auto peerHello = bootstrapPropertyList(*message);
    if (!peerHello || !peerHello->isDictionary()) {
        log.logError("helloRecvDict is not a valid dict: %@", peerHello ? QVSessionPeerText(*peerHello) : "(null)");
        return false;
    }
    const Value* command = peerHello->find(QVNetSessionCommandKey);
    if (!command || !command->string() || *command->string() != QVNetSessionCommandHello) {
        log.logError("helloRecvDict has no Hello command");
        return false;
    }
    auto host = remoteHost();
    host->setName(QVSessionPeerString(peerHello->find(QVNetSessionNameKey)));

    // Only the Mac trusts a presented secret; a server's hello carries none that matters.
    std::optional<std::string> ownSecret;
    bool accept = false;
    if (server) {
        ownSecret = accessControl().secret();
        const Value* presented = peerHello->find(QVNetSessionSecretKey);
        accept = ownSecret && presented && presented->string() && sameSecret(*presented->string(), *ownSecret);
        peerStanding_.store(accept ? PeerStanding::Trusted : PeerStanding::Stranger);
    }
    if (!accept) {
        accept = shouldPairToRemoteHost(host);
        if (accept && server) peerStanding_.store(PeerStanding::Trusted);
    }

    Dictionary reply{{QVNetSessionResultKey, Value(accept ? QVNetSessionSuccessResult : QVNetSessionFailureResult)}};
    if (accept && server && ownSecret) reply[QVNetSessionSecretKey] = Value(*ownSecret);
    if (!sendPropertyList(Value(reply), &failure)) {
        // The reply's secret stays out of the line.
        log.logError("send finalResponse (%@) err: %@", accept ? QVNetSessionSuccessResult : QVNetSessionFailureResult,
                     failure);
        if (error) *error = failure;
        return false;
    }
    if (!accept) {
        if (error) *error = errorWithCodeMessage(500, "pairing denied by delegate");
        return false;
    }

    // A peer that decided while the question was open has sent its reply already.
    std::optional<Value> decision = std::exchange(earlyDecision_, std::nullopt);
    if (!decision) {
        message = receiveMessage(pairingDecisionTimeout, &failure);
        if (!message) {
            log.logError("recvDecisionData is nil, err: %@", failure);
            if (error) *error = failure;
            return false;
        }
        decision = bootstrapPropertyList(*message);
    }
    if (!decision || !decision->isDictionary()) {
        log.logError("recvDecisionDict is not valid dict it's: %@", decision ? QVSessionPeerText(*decision) : "(null)");
        return false;
    }
    const Value* result = decision->find(QVNetSessionResultKey);
    const std::string* resultText = result ? result->string() : nullptr;
    if (resultText && *resultText == QVNetSessionFailureResult) {
        log.logError("pairing refused by peer");
        if (auto delegate = this->delegate()) delegate->sessionRemoteHostDeniedPairing(*this, host);
        return false;
    }
    if (resultText && *resultText == QVNetSessionSuccessResult) {
        if (!server) {
            // The Mac's secret, presented on the next connection; a reply without one stores nothing.
            const Value* secret = decision->find(QVNetSessionSecretKey);
            if (secret && secret->string() && !secret->string()->empty())
                accessControl().setRemoteHostSecret(*secret->string());
        }
        return true;
    }
    // The Result value is peer text: the description is cut, and a secret sent in its place is
    // not one of ours, so it is no secret of this side either.
    log.logError("recvDecision is not a success: %@", result ? QVSessionPeerText(*result) : "(null)");
    return false;
}

bool QVNetSession::shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>&) {
    QVError failure;
    if (!waitUntilReadable(pairingDecisionTimeout, &failure)) {
        bootstrapLog().logError("select read err: %@", failure);
        return false;
    }
    return true;
}

bool QVNetSession::setup(QVError* error) {
    QVLogThrottle& log = bootstrapLog();
    auto stream = streamSocket();
    if (!stream) {
        if (error) *error = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        return false;
    }
    auto dgram = QVSocket::dgramSocketWithDomain(stream->domain());
    QVError failure;
    if (!dgram || !dgram->bindToSameAddressAsPortError(*stream, 0, &failure)) {
        if (!dgram) failure = QVSocket::errorWithCodeMessage(QVSocketInvalidDescriptorError, "invalid descriptor");
        QVLogError("dgramSocket failed to bindToLocalPort:0");
        if (error) *error = failure;
        return false;
    }
    dgram->setName("net-dgram-master");
    if (!sendPropertyList(Value(Dictionary{{QVNetDgramPortKey, Value(dgram->localPort())}}), &failure)) {
        log.logError("streamSocket sendPacket failed: %@", failure);
        if (error) *error = failure;
        return false;
    }

    auto message = receiveMessage(bootstrapReceiveTimeout, &failure);
    std::optional<Value> portInfo;
    const Value* port = nullptr;
    if (!message) {
        log.logError("recv serverPortData: %@", failure);
        if (error) *error = failure;
    } else if (!(portInfo = bootstrapPropertyList(*message))) {
        log.logError("serverPortInfo is nil, serverPortData: %@", message->length());
        if (error) *error = errorWithCodeMessage(2, "serverPortInfo is nil");
    } else if (!portInfo->isDictionary()) {
        log.logError("serverPortData is not a dictionary: %@", QVSessionPeerText(*portInfo));
        if (error) *error = errorWithCodeMessage(1, "serverPortData is not a dictionary");
    } else if (!(port = portInfo->find(QVNetDgramPortKey))) {
        log.logError("dgramPort is nil");
        if (error) *error = errorWithCodeMessage(3, "dgramPort is nil");
    }
    if (!port) {
        log.logError("Failed to receive server dgram port number");
        return false;
    }
    // A UDP port: a number from 1 to 65,535; anything else names no port.
    const auto portNumber = port->int64Value();
    if (!portNumber || *portNumber < 1 || *portNumber > std::numeric_limits<uint16_t>::max()) {
        log.logError("dgramPort is nil");
        log.logError("Failed to receive server dgram port number");
        if (error) *error = errorWithCodeMessage(3, "dgramPort is nil");
        return false;
    }
    if (!dgram->connectToSameHostOfSocketPortTimeoutError(*stream, uint16_t(*portNumber), bootstrapReceiveTimeout,
                                                          &failure)) {
        log.logError("Failed to connect dgramSocket to port: %d", *portNumber);
        if (error) *error = failure;
        return false;
    }
    setDgramSocket(dgram);
    return true;
}

bool QVNetSession::askDelegateToPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost) {
    QVLogThrottle& log = bootstrapLog();
    auto delegate = this->delegate();
    auto state = std::make_shared<PairingAnswer>();
    const bool asked = delegate && delegate->sessionPairToRemoteHostCompletionBlock(*this, remoteHost, [state](bool accept) {
        state->answer.store(accept, std::memory_order_relaxed);
        state->answered.store(true, std::memory_order_release);
    });
    delegate.reset();
    if (!asked) {
        // Nobody can ask the user: a tablet that did not present the secret is not trusted.
        log.logError("Pairing question not handled, refusing");
        return false;
    }
    const auto clock = Platform::Clock::shared();
    const auto start = clock->now();
    const auto limit = std::chrono::duration_cast<Platform::Clock::TimePoint::duration>(
        std::chrono::duration<double>(pairingDecisionTimeout));
    for (;;) {
        if (state->answered.load(std::memory_order_acquire)) return state->answer.load(std::memory_order_relaxed);
        if (clock->now() - start > limit) {
            log.logError("Pairing timeout");
            return false;
        }
        if (bootstrapCancelled()) {
            log.logError("Pairing exit because session was cancelled");
            return false;
        }
        QVError failure;
        auto message = receiveMessage(pairingPollSeconds, &failure);
        if (message) {
            auto plist = bootstrapPropertyList(*message);
            // A peer that decides at once (the relay's tablet) sends its reply while the user is
            // still asked: kept for the exchange's last step. A refusal ends the question.
            if (!earlyDecision_ && plist && isDecision(*plist)) {
                const Value* result = plist->find(QVNetSessionResultKey);
                if (*result->string() == QVNetSessionFailureResult) {
                    log.logError("pairing refused by peer");
                    if (auto delegate = this->delegate()) delegate->sessionRemoteHostDeniedPairing(*this, remoteHost);
                    return false;
                }
                earlyDecision_ = std::move(plist);
                continue;
            }
            log.logError("weird we got some unexpected data: %@", plist ? QVSessionPeerText(*plist) : "(null)");
            return false;
        }
        if (failure.domain != "QVSocket" || failure.code != QVSocketTimeoutError) return false;  // the peer is gone
        // The start of a message is as unexpected as a whole one.
        if (hasPartialMessage()) {
            log.logError("weird we got some unexpected data: %@", "(partial message)");
            return false;
        }
    }
}
