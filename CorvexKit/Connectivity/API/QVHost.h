#pragma once
// One endpoint of the link with the peer. It owns the interfaces (transports, in priority order),
// the fourteen channels and the connectivity service on channel 10; it elects the primary
// interface (the first with an active session), binds every connecting session's run times to
// the channels, tells the channels' services and its delegate when the link comes up and goes
// down, holds a system activity while connected, and restarts the interfaces after an abort.
//
// Made by hostWithInterfacesRole (a std::shared_ptr: interfaces hold it weakly as their
// delegate). Every decision runs on the main run loop: the interfaces call it there and the
// application calls setInterfaces, sleep, wake, disconnect and channelForNumber there. The cached
// super socket and run times are also read from other threads (sends through the channels): a
// reader takes its own reference under a small lock, so a replacement never frees a run time in
// use. Channels' and services' connect and disconnect run on the pulse thread.
// Observable keys: "primaryInterface", "transportType".
//
// Sleep and wake nest: the outermost sleep remembers the interfaces' enabled states, every sleep
// switches them all off, and only the wake that matches the outermost sleep restores them.
//
// Pairing fails closed: a pairing question that the delegate does not answer (no delegate, or
// one that does not handle it) is refused.
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVConnectivityService.h>
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Posted with no object on the main thread: synchronously right after the delegate's
// hostDidConnect / hostDidDisconnect; queued on the main loop at every change of the primary
// interface's super socket / at every interface change.
extern const char QVHostDidConnectNotification[];                 // "QVHostDidConnectNotification"
extern const char QVHostDidDisconnectNotification[];              // "QVHostDidDisconnectNotification"
extern const char QVHostPrimaryInterfaceDidChangeNotification[];  // "QVHostPrimaryInterfaceDidChangeNotification"
extern const char QVHostInterfaceStateDidChangeNotification[];    // "QVHostInterfaceStateDidChangeNotification"

// Options of the system activity the host holds while connected.
enum QVActivityOptions : uint64_t {
    QVActivityIdleDisplaySleepDisabled = 1ULL << 40,
    QVActivityIdleSystemSleepDisabled = 1ULL << 20,
    QVActivitySuddenTerminationDisabled = 1ULL << 14,
    QVActivityAutomaticTerminationDisabled = 1ULL << 15,
    QVActivityUserInitiated = 0x00FFFFFFULL | QVActivityIdleSystemSleepDisabled,
    QVActivityUserInitiatedAllowingIdleSystemSleep = QVActivityUserInitiated & ~QVActivityIdleSystemSleepDisabled,
    QVActivityLatencyCritical = 0xFF00000000ULL,
};

// The activity held while connected. Linux has no idle-sleep or app-throttling assertions for
// this process to take: the token records why and how it was begun and logs its begin and end.
struct QVSystemActivity {
    std::string reason;
    uint64_t options = 0;
};

class QVHost;

// The application's delegate. Called on the main thread. Every method is optional; the pairing
// question returns whether it is handled.
class QVHostDelegate {
public:
    virtual ~QVHostDelegate() = default;
    // A session validated the peer's version and identity; its pairing step comes next.
    virtual void hostWillConnectToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>&) {}
    // Version or identity validation failed (domain "QVSession", 666666, 777777 or 888888). It
    // passes the interface's pairing gate: return true when shown to the user and call dismissed
    // once it is gone; false ends it at once.
    virtual bool hostDidFailToValidateRemoteHostError(QVHost&, const std::shared_ptr<QVRemoteHost>&, const QVError&,
                                                      std::function<void()> /*dismissed*/) {
        return false;
    }
    // A peer not yet paired asks to pair. Return true and call completion once (YES pairs) to
    // handle it; false leaves the host's answer: NO.
    virtual bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                                     std::function<void(bool accept)>) {
        return false;
    }
    virtual void hostRemoteHostCancelledPairing(QVHost&, const std::shared_ptr<QVRemoteHost>&) {}
    virtual void hostRemoteHostDeniedPairingOnInterface(QVHost&, const std::shared_ptr<QVRemoteHost>&, QVInterface&) {}
    // Client role: a network interface has been pairing for 1.0 s.
    virtual void hostPendingPairingToRemoteHost(QVHost&, const std::shared_ptr<QVRemoteHost>&) {}
    // After the channels' connect was queued, before QVHostDidConnectNotification.
    virtual void hostDidConnect(QVHost&) {}
    // After the channels' disconnect was queued, before QVHostDidDisconnectNotification.
    virtual void hostDidDisconnect(QVHost&) {}
};

class QVHost final : public QVInterfaceDelegate,
                     public Platform::KeyValueObservable,
                     public std::enable_shared_from_this<QVHost> {
public:
    static constexpr std::chrono::milliseconds abortRestartDelay{1000};
    static constexpr std::chrono::milliseconds netPairingPendingDelay{1000};

    // Becomes every interface's delegate, builds channels 1 to 14 over one shared driver, makes
    // the connectivity service on channel 10 (which takes the interface list and restores the
    // last session where its role has one) and observes connectivity aborts. Switches nothing on.
    static std::shared_ptr<QVHost> hostWithInterfacesRole(std::vector<std::shared_ptr<QVInterface>> interfaces,
                                                          int64_t role);
    ~QVHost() override;
    QVHost(const QVHost&) = delete;
    QVHost& operator=(const QVHost&) = delete;

    // 1 to 14: the channel. 0 logs "Channel zero is reserved", 15 and above "Channel number %d
    // doesn't exist"; both null.
    std::shared_ptr<QVChannel> channelForNumber(uint8_t number) const;
    // Channels 1 to 14 in number order.
    std::vector<std::shared_ptr<QVChannel>> channels() const;
    // The first interface, in list order, with an active session.
    std::shared_ptr<QVInterface> primaryInterface() const;

    std::vector<std::shared_ptr<QVInterface>> interfaces() const { return interfaces_; }
    // Interfaces taken out lose the host as delegate and are switched off (their sessions
    // cancelled); the new ones get the host, then the change is processed, and the host
    // disconnects when no interface left is primary. The connectivity service keeps the list it
    // was given at creation.
    void setInterfaces(std::vector<std::shared_ptr<QVInterface>> interfaces);

    bool isConnected() const { return connected_.load(); }
    // 0 no primary interface, 1 a network (or relay) interface, 2 any other (USB).
    int64_t transportType() const { return transportType_.load(); }
    int64_t role() const { return role_; }
    std::shared_ptr<QVHostDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVHostDelegate> delegate) { delegate_.set(std::move(delegate)); }
    const std::shared_ptr<QVConnectivityService>& connectivityService() const { return connectivityService_; }

    // Switches off every enabled interface.
    void disconnect();
    // See the nesting rule above.
    void sleep();
    void wake();
    bool isAsleep() const { return sleepDepth_ > 0; }
    // Client role: with no primary interface, asks the connectivity service to restore the last
    // network connection.
    void restorePreviousSessionIfNeeded();

    // The activity held while connected, if any.
    std::optional<QVSystemActivity> systemActivity() const;
    bool isAbortInProgress() const { return abortInProgress_; }

    // The primary interface's super socket and its run times (null without one). Any thread.
    std::shared_ptr<QVSuperSocket> cachedSuperSocket() const;
    std::shared_ptr<QVSocketRunTime> cachedDgramRunTime() const;
    std::shared_ptr<QVSocketRunTime> cachedStreamRunTime() const;

    // QVInterfaceDelegate (main thread).
    void interfaceDidValidateRemoteHost(QVInterface& interface, const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    bool interfaceDidFailToValidateRemoteHostError(QVInterface& interface,
                                                   const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                   const QVError& error, std::function<void()> dismissed) override;
    bool interfacePairToRemoteHostCompletionBlock(QVInterface& interface,
                                                  const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                  std::function<void(bool accept)> completion) override;
    void interfaceRemoteHostCancelledPairing(QVInterface& interface,
                                             const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    void interfaceRemoteHostDeniedPairing(QVInterface& interface,
                                          const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    void interfaceConnectionStateDidChange(QVInterface& interface, int64_t state) override;
    void interfaceDidConnect(QVInterface& interface) override;
    void interfaceDidDisconnect(QVInterface& interface) override;

private:
    struct Token {
        explicit Token() = default;
    };

public:
    // Use hostWithInterfacesRole.
    QVHost(Token, std::vector<std::shared_ptr<QVInterface>> interfaces, int64_t role);

private:
    struct Cache {
        std::shared_ptr<QVSuperSocket> superSocket;
        std::shared_ptr<QVSocketRunTime> dgramRunTime;
        std::shared_ptr<QVSocketRunTime> streamRunTime;
    };

    void setUp();
    void channelsSetup(QVSuperSocket& superSocket);
    void channelsPerform(void (QVChannel::*operation)());
    void channelsDidConnect();
    void channelsDidDisconnect();
    void interfacesDidChange();
    // Connected with no primary interface left: the disconnect steps.
    void disconnectIfNoPrimaryInterface();
    // Whether the cached super socket changed (always, without a primary interface).
    bool updateCacheSuperSocket(const std::shared_ptr<QVInterface>& primary);
    std::vector<std::shared_ptr<QVInterface>> secondaryInterfaces(const std::shared_ptr<QVInterface>& primary) const;
    void hostDidConnect();
    void hostDidDisconnect();
    void disableSystemSleep();
    void enableSystemSleep();
    std::vector<bool> disableInterfaces();
    void enableInterfaces(const std::optional<std::vector<bool>>& states);
    void connectivityAbort();
    void netPairingIsPending(const std::shared_ptr<QVInterface>& interface);
    static void checkMainThread();

    std::vector<std::shared_ptr<QVInterface>> interfaces_;
    std::atomic<bool> connected_{false};
    std::array<std::shared_ptr<QVChannel>, 15> channels_{};
    std::optional<QVSystemActivity> processInfoActivity_;
    mutable std::mutex activityLock_;
    // Remembered by the outermost sleep; sleepDepth_ counts the sleeps not yet woken.
    std::optional<std::vector<bool>> interfacesStateOnSleep_;
    uint64_t sleepDepth_ = 0;
    std::shared_ptr<QVConnectivityService> connectivityService_;
    bool abortInProgress_ = false;
    // The states recorded by the pending abort, restored by its restart.
    std::optional<std::vector<bool>> interfacesStateOnAbort_;
    mutable std::mutex cacheLock_;
    Cache cache_;
    const int64_t role_;
    QVWeakDelegate<QVHostDelegate> delegate_;
    std::atomic<int64_t> transportType_{0};
    uint64_t abortObserverToken_ = 0;
    // Aborts follow the peer's bytes.
    QVLogThrottle abortLog_;
};
