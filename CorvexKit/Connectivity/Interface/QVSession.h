#pragma once
// One transport connection with the peer, turned into an established session by a bootstrap
// that runs on a thread of its own: connect (when not handed a connected socket), transport
// options, the information exchange with version and identity checks, pairing, the datagram
// lane's set-up, the handshake, and finally the super socket, handed to the interface (the
// delegate) on the main run loop. Transport subclasses supply the steps marked "step".
//
// Owned through std::shared_ptr by its interface (begin() needs that); the bootstrap thread holds
// its own reference while it runs. cancel() may come from any thread (bootstrap, main, a run
// time's thread); it never joins: it closes the sockets, and the bootstrap thread, which looks at
// the cancel flag at least every 20 ms of real time, returns and lets go of the session. The
// destructor then joins the thread (or detaches it when it runs on that thread, which is then
// ending). A session that is never cancelled and never finishes keeps its thread: cancel every
// session before the process exits. The "was cancelled" notice goes out once.
// Every bootstrap receive is bounded by one overall deadline on Platform::Clock::shared() (a
// peer trickling bytes is cut off), so tests run the waits on a virtual clock. Every log line a
// peer can trigger goes through one throttle shared by all sessions; peer text in a line is cut
// to QVConnectivityIdentity::peerTextLogLimit characters and escaped (QVPeerLogText), and a
// remote host's name is cut to that many bytes.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/QVError.h>
#include <Platform/PropertyList/PlistValue.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QVLogThrottle;

enum QVSessionState : int64_t {
    QVSessionZeroState = 0,
    QVSessionResovingState = 1,
    QVSessionConnectingState = 2,
    QVSessionPairingState = 3,
    QVSessionSettingUpState = 4,
    QVSessionCancelledState = 5,
    QVSessionEstablishedState = 6,
};
// "QVSessionZeroState" … "QVSessionEstablishedState"; "UnknownState:%d" otherwise.
std::string QVStringFromSessionState(int64_t state);
// Peer text as it may be logged: a value's description cut to
// QVConnectivityIdentity::peerTextLogLimit characters and escaped. Peer text as it may be shown
// (a remote host's name): a string value (nullopt when it is not one) cut to that many bytes.
std::string QVSessionPeerText(const Platform::Plist::Value& value);
std::optional<std::string> QVSessionPeerString(const Platform::Plist::Value* value);

extern const char QVSessionErrorDomain[];  // "QVSession"
inline constexpr long QVSessionVersionMissmatchLegacyErrorCode = 666666;
inline constexpr long QVSessionVersionMissmatchErrorCode = 777777;
inline constexpr long QVSessionIdentityMissmatchErrorCode = 888888;

// The information dictionary's keys and the version this library speaks.
extern const char QVConnectivityVersionKey[];     // "QVConnectivityVersion"
extern const char QVBinaryDateKey[];              // "QVBinaryDate"
extern const char QVBinaryTimeKey[];              // "QVBinaryTime"
extern const char QVHostNameKey[];                // "QVHostName"
extern const char QVDevicePlatformStringKey[];    // "QVDevicePlatformString"
inline constexpr int64_t QVConnectivityVersionNumber = 1005;

class QVSession;

// Adopted by the interface. Every notice is optional (does nothing by default). Threads: the
// will/did/fail notices and sessionDidSucceed arrive on the main run loop, sessionWasCancelled
// too; sessionStateDidChange on the thread that changed the state; the pairing question and
// sessionRemoteHostDeniedPairing on the bootstrap thread. An error without a domain means the
// step failed without one.
class QVSessionDelegate {
public:
    virtual ~QVSessionDelegate() = default;
    virtual void sessionWillResolve(QVSession&) {}
    virtual void sessionDidResolve(QVSession&) {}
    virtual void sessionDidFailToResolve(QVSession&, const QVError&) {}
    virtual void sessionWillConnect(QVSession&) {}
    virtual void sessionDidConnect(QVSession&) {}
    virtual void sessionDidFailToConnect(QVSession&, const QVError&) {}
    virtual void sessionWillValidateRemoteHost(QVSession&) {}
    virtual void sessionDidValidateRemoteHost(QVSession&, const std::shared_ptr<QVRemoteHost>&) {}
    virtual void sessionDidFailToValidateRemoteHostError(QVSession&, const std::shared_ptr<QVRemoteHost>&,
                                                         const QVError&) {}
    // The pairing question. Returns false when the delegate does not handle it (a network server
    // session then refuses: nobody said yes); when it returns true, completion is called once,
    // from any thread.
    virtual bool sessionPairToRemoteHostCompletionBlock(QVSession&, const std::shared_ptr<QVRemoteHost>&,
                                                        std::function<void(bool accept)>) {
        return false;
    }
    virtual void sessionRemoteHostDeniedPairing(QVSession&, const std::shared_ptr<QVRemoteHost>&) {}
    virtual void sessionWillPair(QVSession&) {}
    virtual void sessionDidPair(QVSession&) {}
    virtual void sessionDidFailToPair(QVSession&, const QVError&) {}
    virtual void sessionWillSetup(QVSession&) {}
    virtual void sessionDidSetup(QVSession&) {}
    virtual void sessionDidFailToSetup(QVSession&, const QVError&) {}
    virtual void sessionWasCancelled(QVSession&) {}
    virtual void sessionDidSucceed(QVSession&) {}
    virtual void sessionStateDidChange(QVSession&, int64_t /*state*/) {}
};

class QVSession : public QVSuperSocketDelegate, public std::enable_shared_from_this<QVSession> {
public:
    // Every bootstrap receive waits at most this long unless a step says otherwise.
    static constexpr double bootstrapReceiveTimeout = 5.0;

    // role: QVPeerRoleServer (the Mac) or QVPeerRoleClient. State 0.
    explicit QVSession(int64_t role);
    // Cancels (without the notice: nobody is left to receive it).
    ~QVSession() override;
    QVSession(const QVSession&) = delete;
    QVSession& operator=(const QVSession&) = delete;

    // The first call marks the session begun and returns true; later calls log "Session is
    // already begun" and return false. Transport subclasses call it, then detachBootstapThread().
    virtual bool begin();
    // Starts the bootstrap thread once ("_bootstrapThread was already started!" otherwise).
    void detachBootstapThread();
    // Any thread; idempotent; the "was cancelled" notice goes out once, queued on the main run
    // loop. Sockets are closed outside any lock of the session, and the state change is reported
    // with none held, so a delegate or a run time may call back into the session. A transport
    // that holds further sockets while a step runs shuts them down in its override.
    virtual void cancel();
    // Waits until the bootstrap thread has ended (nothing when none runs, or on that thread).
    // Cancel first: a bootstrap that goes on may take its steps' whole time.
    void joinBootstrapThread();
    // True from the bootstrap thread's start until its bootstrap ended: a thread that is done lets
    // go of itself, so a session that lives on keeps no ended thread to join.
    bool holdsBootstrapThread() const;

    // Forwarded to the super socket; false / nothing before it exists.
    bool idle() const;
    void setIdle(bool idle);

    int64_t role() const { return role_; }
    int64_t state() const { return state_.load(); }
    // Stores 5 from any state; any other value only when greater (else logs "going from %@ to
    // %@, invalid progress"), and never after 5: a cancelled session stays cancelled. A stored
    // value is reported to the delegate on the calling thread.
    void setState(int64_t state);
    bool isCancelled() const { return cancelled_.load(); }
    bool isPairing() const { return pairing_.load(); }
    void setPairing(bool pairing) { pairing_.store(pairing); }
    std::shared_ptr<QVSuperSocket> superSocket() const;
    std::shared_ptr<QVSocket> streamSocket() const;
    std::shared_ptr<QVSocket> dgramSocket() const;
    // The IP address (without port) of the stream socket's peer; "" without one or for a socket
    // of another family. What per-address limits count by.
    std::string peerAddress() const;
    static std::string peerAddressOfSocket(const QVSocket& socket);

    std::shared_ptr<QVSessionDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVSessionDelegate> delegate) { delegate_.set(std::move(delegate)); }
    // A fresh one is made at the start of every bootstrap.
    std::shared_ptr<QVRemoteHost> remoteHost() const;
    void setRemoteHost(std::shared_ptr<QVRemoteHost> remoteHost);
    // Told the bootstrap's result on the main run loop.
    void setCompletionBlock(std::function<void(bool)> completion);
    // The error of the bootstrap step that failed (one without a domain when the step gave
    // none); nullopt while no step has failed. For diagnostics and tests.
    std::optional<QVError> bootstrapError() const;

    static QVError errorWithCodeMessage(long code, std::string message);
    // "<Class:0x… stream dgram>" with the sockets' short descriptions.
    std::string description() const;
    virtual const char* className() const { return "QVSession"; }

    // The information dictionary this process sends, built once (any thread).
    static const Platform::Plist::Dictionary& infoDictionary();
    // The fixed handshake sentence (90 ASCII characters).
    static const std::string& handshakeSentence();

protected:
    // Steps; each returns false on failure with *error set when there is one.
    virtual bool connect(QVError* error);               // base: fails, no error
    virtual bool setTransportOptions(QVError* error);   // base: succeeds
    virtual bool pair(QVError* error);                  // base: succeeds
    virtual bool setup(QVError* error);                 // base: fails, no error
    virtual void superSocketWillStart() {}

    void setStreamSocket(std::shared_ptr<QVSocket> socket);
    void setDgramSocket(std::shared_ptr<QVSocket> socket);
    // Bootstrap messaging on the stream socket (channel 0, type 0, one property list each).
    bool sendPropertyList(const Platform::Plist::Value& value, QVError* error);
    // One message within `seconds` overall on the shared clock, or null with the error
    // (QVSocketTimeoutError when the time ran out; the socket's error otherwise).
    std::shared_ptr<QVReadData> receiveMessage(double seconds, QVError* error);
    // True once cancel() ran (the bootstrap's "if cancelled" checks).
    bool bootstrapCancelled() const { return cancelled_.load(); }
    // Waits until the stream socket has data (or a message begun by an earlier receive), within
    // `seconds` on the shared clock; false with QVSocketTimeoutError when the time ran out.
    bool waitUntilReadable(double seconds, QVError* error);
    // Whether bytes of a message that has not fully arrived are waiting (bootstrap thread).
    bool hasPartialMessage() const;
    // The property list of a bootstrap message; nullopt when it is on another channel or type or
    // holds none.
    static std::optional<Platform::Plist::Value> bootstrapPropertyList(const QVReadData& message);
    // The throttle every bootstrap line a peer can trigger goes through (shared by all sessions).
    static QVLogThrottle& bootstrapLog();

    // Super socket reports (run-time threads).
    void superSocketDgramSendFailedWithError(QVSuperSocket&, const QVError&) override;
    void superSocketStreamSendFailedWithError(QVSuperSocket&, const QVError&) override;
    void superSocketDgramRecvFailedWithError(QVSuperSocket&, const QVError&) override;
    void superSocketStreamRecvFailedWithError(QVSuperSocket&, const QVError&) override;

private:
    void bootstrapThreadMain();
    bool bootstrap();
    // notify: false from the destructor (state stored quietly, no notice).
    void cancelNotifying(bool notify);
    // Queues a notice to the delegate on the main run loop, holding the session.
    void tell(std::function<void(QVSessionDelegate&, QVSession&)> notice);
    bool validateVersion(QVError* error);
    bool serverPingPong(bool sameVersion, QVError* error);
    bool clientPingPong(bool sameVersion, QVError* error);
    bool handshake(QVError* error);
    void setSuperSocket(std::shared_ptr<QVSuperSocket> socket);
    void closeSocketsNow();
    void recordFailure(const QVError& error);
    // One short real-time wait for the socket to become readable; false on a poll failure.
    static bool waitReadableSlice(const QVSocket& socket);

    struct Private;
    std::unique_ptr<Private> d_;
    const int64_t role_;
    std::atomic<int64_t> state_{QVSessionZeroState};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> pairing_{false};
    QVWeakDelegate<QVSessionDelegate> delegate_;
};
