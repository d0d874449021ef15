#include "QVInterface.h"

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVPairingGate.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <atomic>

namespace {

const char kActiveSessionKey[] = "activeSession";

}  // namespace

struct QVInterface::Private {
    std::atomic<bool> enabled{false};
    std::atomic<bool> destructionLogged{false};
    // addSession's refusals and set-up failures come at the pace of connecting peers.
    QVLogThrottle addLog;
    QVLogThrottle setupLog;
    // Questions held back come at the pace of connecting strangers.
    QVLogThrottle pairingLog;
    // Guarded by sessionsLock_.
    std::vector<std::shared_ptr<QVSession>> sessions;

    // Read without sessionsLock_ by discovery threads; written under it.
    mutable std::mutex activeLock;
    std::shared_ptr<QVSession> activeSession;

    mutable std::mutex nameLock;
    std::string name;

    // The connection state and its session change together; never nested in sessionsLock_'s
    // callers' expectations (noSessions may run with sessionsLock_ held).
    mutable std::mutex stateLock;
    int64_t connectionState = QVSessionZeroState;
    std::weak_ptr<QVSession> connectionStateSession;

    // Which questions reach the delegate, and the session whose question is open (compared only,
    // to end its question when the session ends first).
    std::mutex pairingLock;
    QVPairingGate pairingGate;
    const QVSession* pairingSession = nullptr;
    uint64_t pairingQuestion = 0;
};

QVInterface::QVInterface() : d_(std::make_unique<Private>()) { d_->name = "QVInterface"; }

QVInterface::~QVInterface() {
    logDestruction();
    d_->enabled.store(false);
    cancelAllSessions();
}

void QVInterface::logDestruction() {
    if (!d_->destructionLogged.exchange(true)) QVLogInfo("%s", className());
}

bool QVInterface::isEnabled() const { return d_->enabled.load(); }

void QVInterface::setEnabled(bool enabled) {
    if (d_->enabled.exchange(enabled) == enabled) return;
    if (!enabled) cancelAllSessions();
}

bool QVInterface::addSession(const std::shared_ptr<QVSession>& session) {
    if (!session) {
        QVLogError("session is nil");
        return false;
    }
    bool listed = false;
    {
        // Checked under the lock that disabling cancels under, so no session slips in after it.
        std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
        if (isEnabled()) {
            session->setDelegate(weak_from_this());
            // Listed before it begins: a bootstrap that ends at once may have its outcome handled
            // on the main run loop before begin() returns here, and must find the session.
            d_->sessions.push_back(session);
            listed = true;
        }
    }
    if (!listed) {
        // A peer may knock while the interface is off (before set-up, or with the network held off).
        d_->addLog.logInfo("Trying to add a session (%@) to a disabled interface", *session);
        session->cancel();
        return false;
    }
    if (!session->begin()) {
        d_->addLog.logError("Failed to start server session");
        std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
        auto& sessions = d_->sessions;
        const auto last = std::find(sessions.rbegin(), sessions.rend(), session);
        if (last != sessions.rend()) sessions.erase(std::next(last).base());
        return false;
    }
    return true;
}

void QVInterface::removeSession(const std::shared_ptr<QVSession>& session) { removeSessionLock(session, true); }

void QVInterface::removeSessionLock(const std::shared_ptr<QVSession>& session, bool lock) {
    if (!session) {
        QVLogError("session is nil");
        return;
    }
    // Ended here, not by the peer: its open question costs the peer nothing.
    withdrawPairingQuestion(*session);
    // Cancelling closes the session's run times, which may wait for their threads: done before
    // taking the lock where the caller does not hold it already.
    session->cancel();
    std::unique_lock<std::recursive_mutex> guard(sessionsLock_, std::defer_lock);
    if (lock) guard.lock();
    auto& sessions = d_->sessions;
    const auto found = std::find(sessions.begin(), sessions.end(), session);
    // A session's own cancellation notice arrives after an earlier removal (a disabled
    // interface, an election): only the removal that took it out of the list may end the
    // interface's last session, so noSessions runs once.
    const bool removed = found != sessions.end();
    if (removed) sessions.erase(found);
    if (activeSession() == session) {
        willChangeValueForKey(kActiveSessionKey);
        {
            std::lock_guard<std::mutex> activeGuard(d_->activeLock);
            d_->activeSession.reset();
        }
        didChangeValueForKey(kActiveSessionKey);
        Platform::RunLoop::main().post([weakSelf = weak_from_this()] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto delegate = self->delegate()) delegate->interfaceDidDisconnect(*self);
        });
    }
    const bool none = sessions.empty() && !activeSession();
    if (lock) guard.unlock();
    if (removed && none) noSessions();
}

void QVInterface::noSessions() { setConnectionStateForSession(QVSessionZeroState, nullptr); }

size_t QVInterface::numberOfSessions() const {
    std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
    return d_->sessions.size();
}

std::vector<std::shared_ptr<QVSession>> QVInterface::sessions() const {
    std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
    return d_->sessions;
}

std::shared_ptr<QVSession> QVInterface::activeSession() const {
    std::lock_guard<std::mutex> guard(d_->activeLock);
    return d_->activeSession;
}

void QVInterface::setActiveSession(const std::shared_ptr<QVSession>& session) {
    if (!session) {
        QVLogError("session is nil, use -removeSession instead");
        return;
    }
    std::vector<std::shared_ptr<QVSession>> others;
    {
        std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
        willChangeValueForKey(kActiveSessionKey);
        {
            std::lock_guard<std::mutex> activeGuard(d_->activeLock);
            d_->activeSession = session;
        }
        didChangeValueForKey(kActiveSessionKey);
        others = std::exchange(d_->sessions, {session});
    }
    // Their cancellation notices find them gone from the list.
    for (const auto& other : others) {
        if (other != session) other->cancel();
    }
}

void QVInterface::cancelAllSessions() {
    std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
    const auto sessions = d_->sessions;
    for (const auto& session : sessions) removeSessionLock(session, false);
}

int64_t QVInterface::connectionState() const {
    std::lock_guard<std::mutex> guard(d_->stateLock);
    return d_->connectionState;
}

std::shared_ptr<QVSession> QVInterface::connectionStateSession() const {
    std::lock_guard<std::mutex> guard(d_->stateLock);
    return d_->connectionStateSession.lock();
}

void QVInterface::setConnectionStateForSession(int64_t state, const std::shared_ptr<QVSession>& session) {
    {
        std::lock_guard<std::mutex> guard(d_->stateLock);
        if (d_->connectionState == state && d_->connectionStateSession.lock() == session) return;
        d_->connectionState = state;
        d_->connectionStateSession = session;
    }
    Platform::RunLoop::main().post([weakSelf = weak_from_this(), state] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->interfaceConnectionStateDidChange(*self, state);
    });
}

std::string QVInterface::name() const {
    std::lock_guard<std::mutex> guard(d_->nameLock);
    return d_->name;
}

void QVInterface::setName(std::string name) {
    std::lock_guard<std::mutex> guard(d_->nameLock);
    d_->name = std::move(name);
}

void QVInterface::sessionStateDidChange(QVSession& session, int64_t state) {
    // A session reporting from its destructor can no longer be referred to.
    auto reporter = session.weak_from_this().lock();
    if (!reporter) return;
    {
        std::lock_guard<std::mutex> guard(d_->stateLock);
        if (d_->connectionStateSession.lock() == reporter && state <= d_->connectionState) return;
    }
    setConnectionStateForSession(state, reporter);
}

void QVInterface::sessionDidValidateRemoteHost(QVSession&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    if (auto delegate = this->delegate()) delegate->interfaceDidValidateRemoteHost(*this, remoteHost);
}

void QVInterface::sessionDidFailToValidateRemoteHostError(QVSession& session,
                                                          const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                          const QVError& error) {
    const auto delegate = this->delegate();
    if (!delegate) return;
    // A question not tied to the session (which ends now): it lasts while the notice is shown.
    const std::string address = session.peerAddress();
    QVPairingGate::Decision decision;
    {
        std::lock_guard<std::mutex> guard(d_->pairingLock);
        decision = d_->pairingGate.open(address, Platform::Clock::shared()->now());
    }
    if (decision.verdict != QVPairingGate::Verdict::Ask) {
        d_->pairingLog.logError("Validation failure not shown (%@): %@", QVPairingGate::verdictName(decision.verdict),
                                address.empty() ? "(unknown)" : address);
        return;
    }
    auto dismissed = [weakSelf = weak_from_this(), question = decision.question] {
        if (auto self = weakSelf.lock()) self->closePairingQuestion(question, false);
    };
    if (!delegate->interfaceDidFailToValidateRemoteHostError(*this, remoteHost, error, dismissed)) dismissed();
}

bool QVInterface::sessionPairToRemoteHostCompletionBlock(QVSession& session,
                                                         const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                         std::function<void(bool accept)> completion) {
    if (!completion) return false;
    if (!delegate()) {
        // Nobody to ask: a peer that did not present the secret is not trusted.
        d_->pairingLog.logError("Pairing refused: %@ has no delegate to ask", name());
        completion(false);
        return true;
    }
    const std::string address = session.peerAddress();
    QVPairingGate::Decision decision;
    {
        std::lock_guard<std::mutex> guard(d_->pairingLock);
        decision = d_->pairingGate.open(address, Platform::Clock::shared()->now());
        if (decision.verdict == QVPairingGate::Verdict::Ask) {
            d_->pairingSession = &session;
            d_->pairingQuestion = decision.question;
        }
    }
    if (decision.verdict != QVPairingGate::Verdict::Ask) {
        d_->pairingLog.logError("Pairing refused without a question (%@): %@",
                                QVPairingGate::verdictName(decision.verdict), address.empty() ? "(unknown)" : address);
        completion(false);
        return true;
    }
    auto answer = [weakSelf = weak_from_this(), question = decision.question,
                   completion = std::move(completion)](bool accept) {
        if (auto self = weakSelf.lock()) self->closePairingQuestion(question, accept);
        completion(accept);
    };
    Platform::RunLoop::main().post([weakSelf = weak_from_this(), remoteHost, question = decision.question,
                                    answer = std::move(answer)] {
        auto self = weakSelf.lock();
        auto delegate = self ? self->delegate() : nullptr;
        // The question is always answered: nobody to take it means NO. One whose session ended
        // before it got here is not put to anyone.
        if (!delegate || !self->pairingQuestionIsOpen(question) ||
            !delegate->interfacePairToRemoteHostCompletionBlock(*self, remoteHost, answer))
            answer(false);
    });
    return true;
}

void QVInterface::closePairingQuestion(uint64_t question, bool accepted) {
    std::lock_guard<std::mutex> guard(d_->pairingLock);
    if (!d_->pairingGate.close(question, accepted, Platform::Clock::shared()->now())) return;
    d_->pairingSession = nullptr;
    d_->pairingQuestion = 0;
}

bool QVInterface::pairingQuestionIsOpen(uint64_t question) {
    std::lock_guard<std::mutex> guard(d_->pairingLock);
    return d_->pairingGate.isOpen(question);
}

void QVInterface::withdrawPairingQuestion(const QVSession& session) {
    std::lock_guard<std::mutex> guard(d_->pairingLock);
    if (d_->pairingSession != &session || !d_->pairingGate.withdraw(d_->pairingQuestion)) return;
    d_->pairingSession = nullptr;
    d_->pairingQuestion = 0;
}

void QVInterface::sessionRemoteHostDeniedPairing(QVSession&, const std::shared_ptr<QVRemoteHost>& remoteHost) {
    Platform::RunLoop::main().post([weakSelf = weak_from_this(), remoteHost] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->interfaceRemoteHostDeniedPairing(*self, remoteHost);
    });
}

void QVInterface::sessionDidFailToSetup(QVSession&, const QVError& error) { d_->setupLog.logError("err: %@", error); }

void QVInterface::sessionWasCancelled(QVSession& session) {
    uint64_t abandoned = 0;
    {
        std::lock_guard<std::mutex> guard(d_->pairingLock);
        if (d_->pairingSession == &session) abandoned = d_->pairingQuestion;
    }
    if (abandoned) closePairingQuestion(abandoned, false);
    if (session.isPairing()) {
        Platform::RunLoop::main().post([weakSelf = weak_from_this(), remoteHost = session.remoteHost()] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto delegate = self->delegate()) delegate->interfaceRemoteHostCancelledPairing(*self, remoteHost);
        });
    }
    if (auto shared = session.weak_from_this().lock()) removeSession(shared);
}

void QVInterface::sessionDidSucceed(QVSession& session) {
    QVLogAssert(Platform::isMainThread(), "expected on mainThread");
    auto newcomer = session.weak_from_this().lock();
    if (!newcomer) return;
    // Outcomes arrive on the main run loop one at a time, so the election needs no lock of its
    // own. A session cancelled after its bootstrap's last check (its notice is on the way) is not
    // elected: its cancellation removes it as usual.
    if (newcomer->isCancelled() || activeSession())
        newcomer->cancel();
    else
        setActiveSession(newcomer);
    // Only an interface with an active session is connected.
    if (!activeSession()) return;
    if (auto delegate = this->delegate()) delegate->interfaceDidConnect(*this);
}
