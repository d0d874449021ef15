#pragma once
// One transport through which the peer reaches this process (USB, network, relay). It owns the
// sessions bootstrapping or running over it, elects at most one active session, tracks the
// connection state of its leading session, relays the pairing question and outcomes, and tells
// its delegate (the host) when it connects and disconnects.
//
// Owned through std::shared_ptr (sessions and the delegate hold it weakly). addSession may be
// called from discovery threads and the main thread; session outcomes arrive on the main run
// loop; every call to the delegate is made or queued on the main run loop, except the immediate
// answer to a pairing question the delegate does not handle. sessionsLock_ guards the session
// list and the election; it is never held while the delegate is called, but noSessions() may run
// under it (from cancelAllSessions), so overrides must not take it. activeSession() is atomic.
// Observable key: "activeSession".
//
// Pairing questions fail closed: one that no delegate takes is answered NO. They pass a
// QVPairingGate keyed by the session's peer address: one question open at a time, cool-downs
// after questions that did not end in acceptance, at most one new question a second; a question
// the gate holds back is answered NO at once, with a throttled line. A failed validation, the
// other notice a stranger can cause that the user sees, passes the same gate: it counts as a
// question that ends without acceptance when the user dismissed it; one held back is dropped
// with a throttled line. A question whose session this interface ends itself (removeSession,
// cancelAllSessions: switched off, the connection's way gone) is withdrawn and costs the peer
// nothing; one whose session ends before the question reaches the delegate is not put.
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QVInterface;

// Adopted by the host. Every method is optional; all are called on the main run loop.
class QVInterfaceDelegate {
public:
    virtual ~QVInterfaceDelegate() = default;
    // Version or identity validation failed. A stranger causes it at will, so it passes the
    // pairing gate as a question does and comes only when the gate lets one through. Return true
    // when it is shown to the user, and call dismissed once when it is gone (the gate stays shut
    // until then); false ends it at once.
    virtual bool interfaceDidFailToValidateRemoteHostError(QVInterface&, const std::shared_ptr<QVRemoteHost>&,
                                                           const QVError&, std::function<void()> /*dismissed*/) {
        return false;
    }
    virtual void interfaceDidValidateRemoteHost(QVInterface&, const std::shared_ptr<QVRemoteHost>&) {}
    // Returns false when not handled (the interface then answers NO); when it returns true,
    // completion is called once, from any thread.
    virtual bool interfacePairToRemoteHostCompletionBlock(QVInterface&, const std::shared_ptr<QVRemoteHost>&,
                                                          std::function<void(bool accept)>) {
        return false;
    }
    virtual void interfaceRemoteHostCancelledPairing(QVInterface&, const std::shared_ptr<QVRemoteHost>&) {}
    virtual void interfaceRemoteHostDeniedPairing(QVInterface&, const std::shared_ptr<QVRemoteHost>&) {}
    virtual void interfaceConnectionStateDidChange(QVInterface&, int64_t /*state*/) {}
    virtual void interfaceDidConnect(QVInterface&) {}
    virtual void interfaceDidDisconnect(QVInterface&) {}
};

class QVInterface : public QVSessionDelegate,
                    public Platform::KeyValueObservable,
                    public std::enable_shared_from_this<QVInterface> {
public:
    // Disabled, no sessions, the class name as name.
    QVInterface();
    // Logs the class name (Info) and cancels every session.
    ~QVInterface() override;

    bool isEnabled() const;
    // Same value: nothing. false: cancels all sessions. Subclasses start or stop discovery around it.
    virtual void setEnabled(bool enabled);

    // Disabled interface: logs, cancels the session, false. Otherwise becomes the session's
    // delegate, lists it and begins it; one that cannot begin is taken off the list again (listed
    // first, so an outcome that arrives before begin() returns finds it).
    bool addSession(const std::shared_ptr<QVSession>& session);
    void removeSession(const std::shared_ptr<QVSession>& session);
    // Cancels the session and takes it off the list; the active one is cleared and
    // interfaceDidDisconnect queued. noSessions() follows when this call took the last one off
    // (a session's later cancellation notice does not end the interface's sessions twice).
    void removeSessionLock(const std::shared_ptr<QVSession>& session, bool lock);
    // Hook: the last session is gone. Base: connection state 0 without a session.
    virtual void noSessions();
    size_t numberOfSessions() const;
    // The listed sessions, oldest first (the active one included).
    std::vector<std::shared_ptr<QVSession>> sessions() const;
    std::shared_ptr<QVSession> activeSession() const;
    // Hook: elects the session (all others are cancelled).
    virtual void setActiveSession(const std::shared_ptr<QVSession>& session);
    void cancelAllSessions();

    int64_t connectionState() const;
    std::shared_ptr<QVSession> connectionStateSession() const;
    void setConnectionStateForSession(int64_t state, const std::shared_ptr<QVSession>& session);

    std::string name() const;
    void setName(std::string name);
    std::shared_ptr<QVInterfaceDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVInterfaceDelegate> delegate) { delegate_.set(std::move(delegate)); }

    virtual const char* className() const { return "QVInterface"; }
    // Whether this is a network interface or a subclass of one (the host's transport type).
    virtual bool isNetInterface() const { return false; }

    // QVSessionDelegate.
    void sessionStateDidChange(QVSession& session, int64_t state) override;
    void sessionDidValidateRemoteHost(QVSession& session, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    // Main run loop. Through the gate to the delegate (see above).
    void sessionDidFailToValidateRemoteHostError(QVSession& session, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                 const QVError& error) override;
    // Bootstrap thread. Puts the question through the gate, then to the delegate on the main run
    // loop; NO at once when the gate holds it back or there is no delegate, NO later when the
    // delegate does not handle it.
    bool sessionPairToRemoteHostCompletionBlock(QVSession& session, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                std::function<void(bool accept)> completion) override;
    void sessionRemoteHostDeniedPairing(QVSession& session, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    void sessionDidFailToSetup(QVSession& session, const QVError& error) override;
    // A session whose question is still open ends it as abandoned.
    void sessionWasCancelled(QVSession& session) override;
    // Main run loop. Elects the session when none is active and it is not cancelled (else cancels
    // it), then tells the delegate interfaceDidConnect while an active session exists.
    void sessionDidSucceed(QVSession& session) override;

protected:
    // Logs the class name (Info) once: a subclass's destructor calls it first, so the line names
    // the most derived class rather than the base.
    void logDestruction();
    // Ends the gate's question with that number (a later or repeated end does nothing).
    void closePairingQuestion(uint64_t question, bool accepted);
    bool pairingQuestionIsOpen(uint64_t question);
    // The session's open question, when it has one, ends as this side's doing (the session is
    // ended here, not by its peer): its address is not cooled down, so the peer's next try asks.
    void withdrawPairingQuestion(const QVSession& session);

    mutable std::recursive_mutex sessionsLock_;

private:
    struct Private;
    std::unique_ptr<Private> d_;
    QVWeakDelegate<QVInterfaceDelegate> delegate_;
};
