#pragma once
// The network steps of the bootstrap, both roles: TCP keep-alive off, the pairing exchange
// (hello, decision, reply; the server's secret handed to a newly paired client) and the UDP
// datagram lane's port exchange. Runs on the session's bootstrap thread. Each side reads only
// what its role receives: the server trusts a secret in the client's hello (compared in constant
// time), the client stores one from the server's success reply; a secret is never logged.
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVSession.h>

#include <atomic>
#include <memory>
#include <optional>

#include <Platform/PropertyList/PlistValue.h>

extern const char QVNetSessionCommandKey[];     // "Command"
extern const char QVNetSessionCommandHello[];   // "Hello"
extern const char QVNetSessionNameKey[];        // "Name"
extern const char QVNetSessionSecretKey[];      // "Secret"
extern const char QVNetSessionResultKey[];      // "Result"
extern const char QVNetSessionSuccessResult[];  // "QVNetSessionSuccessResult"
extern const char QVNetSessionFailureResult[];  // "QVNetSessionFailureResult"
extern const char QVNetDgramPortKey[];          // "QVNetDgramPortKey"

class QVNetSession : public QVSession {
public:
    // What the server knows of its peer: nothing before the peer's hello; a stranger when the
    // hello held no valid secret (until a question accepts it); trusted once it presented the
    // secret or was accepted. A client's peer stays Unknown. Any thread.
    enum class PeerStanding { Unknown, Stranger, Trusted };

    // How long a decision (the user's, or the peer's reply) is awaited.
    static constexpr double pairingDecisionTimeout = 60.0;

    using QVSession::QVSession;
    const char* className() const override { return "QVNetSession"; }

    // {"Command": "Hello", "Name": QVHostName()}.
    virtual Platform::Plist::Dictionary pairHelloDictionary();

    // The secrets the pairing exchange uses: the shared access control unless another was set
    // (before begin(); tests give each side a store of its own).
    QVAccessControl& accessControl() const;
    void setAccessControl(std::shared_ptr<QVAccessControl> accessControl);

    PeerStanding peerStanding() const { return peerStanding_.load(); }

protected:
    bool setTransportOptions(QVError* error) override;
    bool pair(QVError* error) override;
    bool setup(QVError* error) override;
    // The decision on a peer that did not present our secret. Client: waits up to 60 s for the
    // server's reply to become readable, then true.
    virtual bool shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost);
    // The Mac's decision: the question put to the delegate, answered within 60 s (false when
    // nobody handles it, on a cancel, or when the peer sends anything but its own reply
    // meanwhile; a reply that refuses ends the question).
    bool askDelegateToPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost);

private:
    std::shared_ptr<QVAccessControl> accessControl_;
    std::atomic<PeerStanding> peerStanding_{PeerStanding::Unknown};
    // The peer's reply, when it came while the question was open (bootstrap thread only).
    std::optional<Platform::Plist::Value> earlyDecision_;
};
