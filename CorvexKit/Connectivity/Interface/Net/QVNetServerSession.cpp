#include "QVNetServerSession.h"

#include <CorvexKit/QVLogThrottle.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Clock.h>

#include <atomic>
#include <chrono>

namespace {

// How often the pairing question looks for the user's answer, a cancel and the peer's traffic.
constexpr double pairingPollSeconds = 0.5;

// The answer to one pairing question: written by the callback (any thread), polled by the
// bootstrap thread. The answer is stored before the flag that publishes it.
struct PairingAnswer {
    std::atomic<bool> answer{false};
    std::atomic<bool> answered{false};
};

}  // namespace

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
